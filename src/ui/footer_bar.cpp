/*
 * Builds the footer's buttons and language menu and keeps the language button in line with the
 * stored choice. That choice and the system's language are the state shared here:
 * set_language_state writes them, and language_menu reads them for its marks. Since the menu is
 * built anew for each opening, its marks need no updating. Choosing an entry leaves this state
 * untouched until set_language_state is called again.
 */
#include "ui/footer_bar.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include "core/fill.h"
#include "core/i18n.h"
#include "platform/system_name.h"
#include "ui/dialog_seam.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace veilmark {

namespace {

QPushButton* flat_button(QPushButton* b)
{
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The tick and bold type are set once, and no action group keeps the entries exclusive; that
// suffices for a menu discarded after one showing.
void mark(QAction* action, bool chosen)
{
    action->setCheckable(true);
    action->setChecked(chosen);
    if (chosen) {
        QFont f = action->font();
        f.setBold(true);
        action->setFont(f);
    }
}

} // namespace

FooterBar::FooterBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
    about_btn = flat_button(with_icon(new QPushButton(_("About && Licenses"), this), QStringLiteral("about")));
    layout->addWidget(about_btn);
    language_btn = flat_button(with_icon(new QPushButton(this), QStringLiteral("language")));
    connect(language_btn, &QPushButton::clicked, this, &FooterBar::show_language_menu);
    layout->addWidget(language_btn);
    stored_language_ = QString::fromLatin1(i18n::SYSTEM);
    system_language_ = QString::fromLatin1(i18n::DEFAULT);
    // Gives the button a text from the start, before the real choice is handed in.
    set_language_state(stored_language_, system_language_);
    help_btn = flat_button(with_icon(new QPushButton(_("Help"), this), QStringLiteral("help")));
    help_btn->setVisible(false);
    layout->addWidget(help_btn);
    layout->addStretch(1);
}

void FooterBar::set_language_state(const QString& stored, const QString& system_language)
{
    const QString SYSTEM = QString::fromLatin1(i18n::SYSTEM);
    stored_language_ = stored.isEmpty() ? SYSTEM : stored;
    system_language_ = system_language;
    const bool pseudo = i18n::current() == QLatin1String(i18n::PSEUDO);
    // The pseudo language goes by the default language's name and never shows a pending change.
    const QString running = pseudo ? QString::fromLatin1(i18n::DEFAULT) : i18n::current();
    // The automatic choice is resolved before comparing. With "en" running, a stored SYSTEM shows
    // a pending change if the system's language is "de" and none if it is "en".
    const QString wanted = stored_language_ == SYSTEM ? system_language_ : stored_language_;
    if (!pseudo && wanted != running) {
        language_btn->setText(fill(_("{language} → {new} after a restart"),
                                   {{"language", i18n::native_name(running)}, {"new", i18n::native_name(wanted)}}));
        language_btn->setStyleSheet(QStringLiteral("color: ") + warning_color() + QLatin1Char(';'));
    } else {
        language_btn->setText(i18n::native_name(running));
        // Removes the warning colour a former call may have left.
        language_btn->setStyleSheet(QString());
    }
    const QString word = _("Language");
    // A translated word is followed by the English one, and an untranslated word is not shown
    // twice.
    language_btn->setToolTip(word == QLatin1String("Language") ? word : word + QStringLiteral(" / Language"));
}

QMenu* FooterBar::language_menu()
{
    auto* menu = new QMenu(this);
    const QString SYSTEM = QString::fromLatin1(i18n::SYSTEM);
    QAction* automatic = menu->addAction(
        icon(QStringLiteral("language")),
        fill(_("Automatic - as in {system} ({language})"),
             {{"system", platform::system_name()}, {"language", i18n::native_name(system_language_)}}));
    mark(automatic, stored_language_ == SYSTEM);
    connect(automatic, &QAction::triggered, this, [this, SYSTEM] { Q_EMIT languageChosen(SYSTEM); });
    menu->addSeparator();
    for (const QString& code : i18n::available()) {
        QAction* entry = menu->addAction(flag_icon(code), i18n::native_name(code));
        // Marks the stored choice, not the language now running, so a choice still waiting for a
        // restart is already ticked.
        mark(entry, stored_language_ == code);
        connect(entry, &QAction::triggered, this, [this, code] { Q_EMIT languageChosen(code); });
    }
    return menu;
}

void FooterBar::show_language_menu()
{
    QMenu* menu = language_menu();
    QPoint at = language_btn->mapToGlobal(QPoint(0, 0));
    // Opens the menu upwards: for a button at y 700 and a menu 220 high, it starts at 480.
    at.setY(at.y() - menu->sizeHint().height());
    dialogs::exec_menu(*menu, at);
    // The footer is the menu's parent, so without this each opening would leave one more menu
    // alive until the footer goes.
    menu->deleteLater();
}

} // namespace veilmark
