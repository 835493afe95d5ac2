/*
 * Routes dialogs, menus and file choosers either to Qt or to the installed script, depending on
 * whether active_script is null. The message box helpers go through standard_box() and ask() to
 * exec(), which counts the dialog as open while it runs; the file helpers go through choose().
 * That count decides whether after_questions() calls its function at once or queues it until the
 * count is back at zero. A Withdrawal marks its dialog with a property, which exec(), ask() and
 * press() check. The state is plain globals without locking.
 */
#include "ui/dialog_seam.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace veilmark::dialogs {
namespace {

// Not owned: points into the innermost live ScopedDialogScript, or is null when Qt should ask the
// user.
const DialogScript* active_script = nullptr;

// The dynamic property that marks a withdrawn dialog.
const char* const WITHDRAWN = "veilmarkWithdrawn";

bool is_withdrawn(const QDialog& dialog) { return dialog.property(WITHDRAWN).toBool(); }

// The dialogs running now (one inside another when a dialog opens a second one).
int open_dialogs = 0;

// What waits for the dialogs to close.
struct Waiting
{
    // Turns null by itself when the object is destroyed, which is how a queued entry gets dropped.
    QPointer<QObject> context;
    std::function<void()> show;
};
std::vector<Waiting>& waiting()
{
    static std::vector<Waiting> list;
    return list;
}

void release_waiting()
{
    std::vector<Waiting> list;
    // The queue is emptied before anything runs, because a function called below may queue more,
    // and growing the vector being looped over would invalidate the loop.
    list.swap(waiting());
    // Going back through after_questions() checks the count again: if another dialog has opened
    // since the timer was set, the entry is queued once more.
    for (Waiting& w : list)
        if (w.context) after_questions(w.context, std::move(w.show));
}

// Counts a dialog as open for its lifetime. When the last one closes, what waited runs from the
// event loop, after the asker has acted on its answer.
struct OpenDialog
{
    OpenDialog() { ++open_dialogs; }
    ~OpenDialog()
    {
        // With one dialog inside another the count goes 2, 1, 0, and only the step to 0 schedules
        // the queue.
        if (--open_dialogs == 0 && !waiting().empty()) QTimer::singleShot(0, [] { release_waiting(); });
    }
    OpenDialog(const OpenDialog&) = delete;
    OpenDialog& operator=(const OpenDialog&) = delete;
};

QStringList choose(const FileRequest& request)
{
    if (active_script) return active_script->files ? active_script->files(request) : QStringList();
    switch (request.kind) {
    case FileKind::OpenFile: {
        const QString path = QFileDialog::getOpenFileName(request.parent, request.caption, request.dir, request.filter);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    case FileKind::OpenFiles:
        return QFileDialog::getOpenFileNames(request.parent, request.caption, request.dir, request.filter);
    case FileKind::SaveFile: {
        // Built by hand because the static getSaveFileName() has no parameter for a default
        // suffix.
        QFileDialog chooser(request.parent, request.caption, request.dir, request.filter);
        chooser.setAcceptMode(QFileDialog::AcceptSave);
        chooser.setFileMode(QFileDialog::AnyFile);
        if (!request.default_suffix.isEmpty()) chooser.setDefaultSuffix(request.default_suffix);
        if (chooser.exec() != QDialog::Accepted) return {};
        return chooser.selectedFiles().mid(0, 1);
    }
    case FileKind::ExistingFolder: {
        const QString path = QFileDialog::getExistingDirectory(request.parent, request.caption, request.dir);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    }
    return {};
}

QMessageBox::StandardButton standard_box(QMessageBox::Icon kind, QWidget* parent, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button)
{
    QMessageBox box(kind, title, text, buttons, parent);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    QAbstractButton* pressed = ask(box);
    // A withdrawn box arrives here as null and so reads as NoButton.
    return pressed ? box.standardButton(pressed) : QMessageBox::NoButton;
}

} // namespace

int exec(QDialog& dialog)
{
    // The state it was about ended before it could be shown.
    if (is_withdrawn(dialog)) return dialog.result();
    // Placed after the withdrawn check, so a dialog that is not shown is not counted; it is
    // released on return, before the caller sees the result.
    const OpenDialog open;
    if (!active_script) return dialog.exec();
    dialog.show();
    const int code = active_script->dialog ? active_script->dialog(dialog) : int(QDialog::Rejected);
    // A hook that clicked a closing button has closed the dialog already.
    if (dialog.isVisible()) dialog.done(code);
    // Read from the dialog, not from the hook's code: if the hook clicks Yes and returns 0,
    // done(0) is skipped and the result is still Yes.
    return dialog.result();
}

QAction* exec_menu(QMenu& menu, const QPoint& global_pos)
{
    if (!active_script) return menu.exec(global_pos);
    menu.popup(global_pos);
    QAction* chosen = active_script->menu ? active_script->menu(menu) : nullptr;
    menu.hide();
    // QMenu::exec() triggers the chosen action itself, while popup() with a hook does not, so it
    // is done here, once the menu is hidden.
    if (chosen) chosen->trigger();
    return chosen;
}

QAbstractButton* ask(QMessageBox& box)
{
    exec(box);
    // Checked after the run, so a withdrawal while the box was open overrides whatever button it
    // reports.
    return is_withdrawn(box) ? nullptr : box.clickedButton();
}

// The connection's lambda holds this object but is tied to the dialog's lifetime; left connected,
// a later signal would reach a destroyed Withdrawal.
Withdrawal::~Withdrawal() { QObject::disconnect(connection_); }

void Withdrawal::withdraw()
{
    if (withdrawn_) return;
    withdrawn_ = true;
    // Set before done(), so the mark is in place when the dialog's loop ends and the asker looks.
    // A dialog not yet visible gets only the mark, and exec() then returns without showing it.
    dialog_.setProperty(WITHDRAWN, true);
    if (dialog_.isVisible()) dialog_.done(QDialog::Rejected);
}

// When nothing is open, `show` runs inside this call, so the caller must be ready for it to finish
// before the next statement.
void after_questions(QObject* context, std::function<void()> show)
{
    if (!context) return;
    if (open_dialogs == 0) {
        show();
        return;
    }
    waiting().push_back({context, std::move(show)});
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    return standard_box(QMessageBox::Question, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons)
{
    return standard_box(QMessageBox::Information, parent, title, text, buttons, QMessageBox::NoButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons)
{
    return standard_box(QMessageBox::Warning, parent, title, text, buttons, QMessageBox::NoButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons)
{
    return standard_box(QMessageBox::Critical, parent, title, text, buttons, QMessageBox::NoButton);
}

QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    // value(0) on an empty list gives an empty string, which is how Cancel reaches the caller.
    return choose({FileKind::OpenFile, parent, caption, dir, filter, {}}).value(0);
}

QStringList open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return choose({FileKind::OpenFiles, parent, caption, dir, filter, {}});
}

QString save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                  const QString& default_suffix)
{
    return choose({FileKind::SaveFile, parent, caption, dir, filter, default_suffix}).value(0);
}

QString existing_folder(QWidget* parent, const QString& caption, const QString& dir)
{
    return choose({FileKind::ExistingFolder, parent, caption, dir, {}, {}}).value(0);
}

// The previous script is saved before the pointer moves. Nested scopes must end in reverse order:
// an inner one points back at the outer one's script_, which has to be alive still.
ScopedDialogScript::ScopedDialogScript(DialogScript script) : script_(std::move(script)), previous_(active_script)
{
    active_script = &script_;
}

ScopedDialogScript::~ScopedDialogScript() { active_script = previous_; }

int press(QMessageBox& box, QMessageBox::StandardButton button)
{
    if (!box.isVisible() || is_withdrawn(box)) return -1;
    QAbstractButton* b = box.button(button);
    if (!b) return -1;
    // click() runs the box's handlers before it returns, so the result read next is already that
    // of this button.
    b->click();
    return box.result();
}

// The text must match exactly, including any & that marks a shortcut key.
int press(QMessageBox& box, const QString& text)
{
    if (!box.isVisible() || is_withdrawn(box)) return -1;
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) {
            b->click();
            return box.result();
        }
    return -1;
}

} // namespace veilmark::dialogs
