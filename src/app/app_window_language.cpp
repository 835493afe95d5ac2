// The footer's actions: the language switch (stored for the next start, with the offer to
// restart), the About dialog and the Help dialog.
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "app/app_window.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "ui/about_dialog.h"
#include "ui/dialog_seam.h"
#include "ui/footer_bar.h"
#include "ui/help_dialog.h"

namespace veilmark {

// Stores the chosen language and updates the footer, while the running interface keeps its
// language until the next start. A restart takes the window's ordinary close: the handler sets
// restart_on_close_ and calls close(), and shut_down relaunches once closeEvent lets it through.
// The dialogs are local objects, gone when their handler returns.
QString AppWindow::system_language()
{
    return i18n::system_language(QLocale::system().uiLanguages());
}

void AppWindow::on_language_chosen(const QString& code)
{
    settings_->setValue(QLatin1String(i18n::SETTINGS_KEY), code);
    settings_->sync();
    const QString system = system_language();
    footer->set_language_state(code, system);

    // The system entry is resolved first: if it yields "de" and "de" is already running, there is
    // nothing to announce.
    const QString wanted = code == QLatin1String(i18n::SYSTEM) ? system : code;
    const QString running = i18n::current();
    if (wanted == running || running == QLatin1String(i18n::PSEUDO)) return;

    // Kept as source text because it is looked up twice, in the running language and in the chosen
    // one.
    const char* message = "Veilmark will be in {language} from the next time it starts.";
    const QString name = i18n::native_name(wanted);
    QStringList lines{fill(_(message), {{"language", name}})};
    const QString theirs = fill(i18n::translate_in(wanted, QString::fromUtf8(message)), {{"language", name}});
    if (theirs != lines.front()) lines << theirs;

    const BatchRun::Phase phase = batch_->phase();
    // Restarting now would stop this work, so only the notice is shown.
    const bool busy = phase == BatchRun::Phase::analyzing || phase == BatchRun::Phase::rendering;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(_("Language"));
    box.setText(lines.join(QStringLiteral("\n\n")));
    if (busy) {
        box.setInformativeText(_("Restart Veilmark when the current work has finished."));
        box.setStandardButtons(QMessageBox::Ok);
        dialogs::ask(box);
        return;
    }
    box.setInformativeText(_("Restart now to switch straight away. If there is unsaved work, you'll be asked what "
                             "to do with it first."));
    QPushButton* restart = box.addButton(_("Restart now"), QMessageBox::AcceptRole);
    box.addButton(_("Later"), QMessageBox::RejectRole);
    box.setDefaultButton(restart);
    if (dialogs::ask(box) != restart) return;
    // Must be set before close(), since shut_down reads it during that call; cancelling the close
    // question clears it.
    restart_on_close_ = true;
    close();
}

void AppWindow::show_about_dialog()
{
    // The update check gets the widget the dialog passes, not this window.
    AboutDialog dialog(this, [this](QWidget* parent) { check_for_updates(parent); });
    dialogs::exec(dialog);
}

void AppWindow::show_help_dialog()
{
    HelpDialog dialog(this);
    dialogs::exec(dialog);
}

} // namespace veilmark
