/*
 * Builds one row of the stretch list entirely in its constructor: a first line that is there for
 * each row, and a second line of editing controls for the selected row alone. Each control's
 * handler holds its own copy of a callback plus the row's kind and index, so a click goes straight
 * to the owner with the address of the stretch. Selection is the one callback kept as a member,
 * because the mouse handler needs it after construction. Nothing here changes a stretch.
 */
#include "review/audio_range_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "core/i18n.h"
#include "render/voice.h"
#include "ui/common.h"
#include "ui/wheel_guard.h"

namespace veilmark::review {

// Only the exact kind "voice" gets the blue; any other kind falls through to the purple of
// silence, as name() falls through to its label.
QColor AudioRangeRow::colour(const QString& kind)
{
    return kind == QLatin1String("voice") ? QColor(70, 130, 230) : QColor(150, 110, 200);
}

QString AudioRangeRow::name(const QString& kind)
{
    // Translated once, the first time a row asks, after start-up installed the language.
    static const QString mute = _("Silenced");
    static const QString voice = _("Voice");
    return kind == QLatin1String("voice") ? voice : mute;
}

AudioRangeRow::AudioRangeRow(const QString& kind, int index, int start, int end, const Timecode& timecode,
                             bool selected, KindIndex on_select, const KindIndex& on_remove, const EdgeCall& on_edge,
                             std::optional<double> seconds, std::optional<QString> mode, const ModeCall& on_mode,
                             const KindIndex& on_listen, QWidget* parent)
    : QFrame(parent), kind_(kind), index_(index), on_select_(std::move(on_select))
{
    setObjectName(QStringLiteral("audioRangeRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFrameShape(QFrame::StyledPanel);
    // Set before the row is first shown, so a style sheet rule that matches on the property
    // applies without polishing the widget again.
    if (selected) setProperty("selected", true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 5, 6, 5);
    outer->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* chip = new QLabel;
    chip->setFixedSize(10, 10);
    chip->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(colour(kind).name()));
    top->addWidget(chip);

    QString title = name(kind);
    if (kind == QLatin1String("voice")) {
        // Without a label for the mode the title stays the bare kind name.
        if (const auto label = voice::mode_label(mode)) title += QStringLiteral(" · ") + _(*label).toLower();
    }
    auto* name_label = new QLabel(title);
    name_label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    name_label->setToolTip(title);
    top->addWidget(name_label);

    const QString span = timecode(start) + QStringLiteral(" – ") + timecode(end);
    auto* time_label = new QLabel(span);
    // The Ignored policy drops the text's own width from the layout, so a long span cannot force
    // the row wider. The label takes the leftover space through its stretch of 1, and the tooltip
    // still gives the span when the text is cut.
    time_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    time_label->setToolTip(span);
    top->addWidget(time_label, 1);

    if (seconds) {
        // One decimal is kept, so 2.04 reads "2.0s". Disabling the label only greys it.
        auto* length = new QLabel(QString::number(*seconds, 'f', 1) + QLatin1Char('s'));
        length->setEnabled(false);
        length->setToolTip(span);
        top->addWidget(length);
    }

    // The handlers run after the constructor has returned, when its reference parameters may be
    // gone, so they capture values and never references.
    const QString k = kind;
    const int i = index;
    auto* remove = new QPushButton(QStringLiteral("×"));
    remove->setFixedWidth(26);
    remove->setStyleSheet(QStringLiteral("padding: 0px;"));
    remove->setToolTip(tip(_("Remove this stretch.")));
    // The remove and edge callbacks are called without a test and must not be empty. The listen
    // and tone callbacks may be empty, which leaves their control out.
    connect(remove, &QPushButton::clicked, this, [on_remove, k, i] { on_remove(k, i); });
    top->addWidget(remove);
    outer->addLayout(top);

    if (!selected) return;

    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    if (on_listen) {
        auto* play = new QPushButton(QStringLiteral("▶"));
        play->setFixedWidth(30);
        play->setStyleSheet(QStringLiteral("padding: 0px;"));
        play->setToolTip(tip(_("Hear this stretch as it will sound in the exported video.")));
        connect(play, &QPushButton::clicked, this, [on_listen, k, i] { on_listen(k, i); });
        second->addWidget(play);
    }
    auto* start_here = new QPushButton(_("Start here"));
    start_here->setToolTip(tip(_("Move this stretch's start to where the video is now.")));
    // The word passed here chooses the edge: AudioStretches::move_range_edge compares it with
    // "start" and takes anything else as the end.
    connect(start_here, &QPushButton::clicked, this, [on_edge, k, i] { on_edge(k, i, QStringLiteral("start")); });
    second->addWidget(start_here);
    auto* end_here = new QPushButton(_("End here"));
    end_here->setToolTip(tip(_("Move this stretch's end to where the video is now.")));
    connect(end_here, &QPushButton::clicked, this, [on_edge, k, i] { on_edge(k, i, QStringLiteral("end")); });
    second->addWidget(end_here);

    if (kind == QLatin1String("voice") && on_mode) {
        auto* tones = new QComboBox;
        tones->setToolTip(tip(_("Which voice this stretch is given. Different people get different ones so they can "
                                "still be told apart - a lower tone reads as more masculine, a higher one as more "
                                "feminine. Every tone is equally irreversible.")));
        // The translated label is what shows, while the untranslated key travels as item data, so
        // the tone reported later does not depend on the language.
        for (const auto& [key, label] : voice::MODE_LABELS) tones->addItem(_(label), QString::fromLatin1(key));
        if (mode) {
            // findData gives -1 for a key that is not in the table; the chooser then stays on its
            // first entry.
            const int current = tones->findData(*mode);
            if (current >= 0) tones->setCurrentIndex(current);
        }
        tones->setMaximumWidth(130);
        WheelGuard::guard(tones);
        // Connected only after the entries and the current tone are in place, since both raise
        // currentIndexChanged and would report a choice the user never made.
        connect(tones, &QComboBox::currentIndexChanged, this,
                [on_mode, k, i, tones](int) { on_mode(k, i, tones->currentData().toString()); });
        second->addWidget(tones);
    }
    second->addStretch(1);
    outer->addLayout(second);
}

void AudioRangeRow::mousePressEvent(QMouseEvent* event)
{
    // Buttons take their own presses, so removing a stretch does not select it first; a press on
    // the name or the time reaches the row. An empty callback makes the row unselectable.
    if (event->button() == Qt::LeftButton && on_select_) on_select_(kind_, index_);
    QFrame::mousePressEvent(event);
}

} // namespace veilmark::review
