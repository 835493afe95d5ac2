/*
 * Builds the top strip with the brand and the four step buttons, and passes clicks outward. A
 * click travels from the button through StepperBar::stepClicked to HeaderBar::stepClicked and
 * changes nothing on the way. The display moves only through set_step, which records the index and
 * has the stepper set bold type and enabled buttons anew.
 */
#include "ui/header_bar.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "core/i18n.h"
#include "ui/common.h"

namespace veilmark {

const QStringList& StepperBar::STEPS()
{
    // Built once at the first call, so the interface language must be set before then; a later
    // change does not reach these names.
    static const QStringList steps{_("Add files"), _("Find faces"), _("Review"), _("Export")};
    return steps;
}

const QString& StepperBar::DIGITS()
{
    // Each of these digits is a single QChar, which is why at(i) can pick one by step.
    static const QString digits = QString::fromUtf8("\u2460\u2461\u2462\u2463");
    return digits;
}

StepperBar::StepperBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The count of 4 must match STEPS, DIGITS and the size of buttons_.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* separator = new QLabel(QString::fromUtf8("\u2014"), this);
            separator->setEnabled(false);
            layout->addWidget(separator);
        }
        auto* b = new QPushButton(DIGITS().at(i) + QLatin1Char(' ') + STEPS().at(i), this);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [this, i] { Q_EMIT stepClicked(i); });
        layout->addWidget(b);
        buttons_[static_cast<std::size_t>(i)] = b;
    }
    set_current(0);
}

void StepperBar::set_current(int index, std::optional<int> reachable)
{
    for (int i = 0; i < 4; ++i) {
        QPushButton* b = buttons_[static_cast<std::size_t>(i)];
        QFont f = b->font();
        f.setBold(i == index);
        b->setFont(f);
        // `reachable` opens one step, not those before it: with index 0 and reachable 2, steps 0
        // and 2 are enabled while 1 stays disabled.
        b->setEnabled(i <= index || (reachable && i == *reachable));
    }
}

HeaderBar::HeaderBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(8);
    const QPixmap picture(QDir(ASSETS_DIR()).filePath(QStringLiteral("icon.png")));
    // If the picture cannot be loaded, the name stands alone without an empty label beside it.
    if (!picture.isNull()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(picture.scaledToHeight(24, Qt::SmoothTransformation));
        brand->addWidget(icon);
    }
    auto* name = new QLabel(QStringLiteral("Veilmark"), this);
    name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; font-family: 'Sora', 'Inter', sans-serif;"));
    brand->addWidget(name);
    layout->addLayout(brand);
    layout->addStretch(1);
    stepper = new StepperBar(this);
    layout->addWidget(stepper);
    // Equal stretches on both sides centre the stepper.
    layout->addStretch(1);
    connect(stepper, &StepperBar::stepClicked, this, &HeaderBar::stepClicked);
}

void HeaderBar::set_step(int index, std::optional<int> reachable)
{
    current_ = index;
    stepper->set_current(index, reachable);
}

bool HeaderBar::step_clickable(int index) const
{
    // The range is tested first because step_button throws for an index outside 0 to 3.
    return 0 <= index && index < 4 && step_button(index)->isEnabled();
}

} // namespace veilmark

// Compiled here rather than with the other generated code of the library.
#include "moc_header_bar.cpp"
