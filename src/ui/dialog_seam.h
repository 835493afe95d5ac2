#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QWidget;

// Every modal question, message box, file chooser, custom dialog and pop-up menu of the
// interface runs through these functions. By default they show the Qt dialog; a test installs
// a DialogScript that answers instead, so no test runs a modal exec() of its own.
namespace veilmark::dialogs {

// Runs a dialog modally and returns its result code (QDialog::Accepted / Rejected, or the
// code a message box gives). Build the dialog as usual, call this instead of exec().
int exec(QDialog& dialog);

// Runs a menu at a global position; returns the chosen action (already triggered) or null.
QAction* exec_menu(QMenu& menu, const QPoint& global_pos);

// A message box made by the caller (texts, custom buttons...), run modally; returns the
// button pressed (box.clickedButton()), or null when none was.
QAbstractButton* ask(QMessageBox& box);

// The usual message boxes; each returns the standard button pressed (NoButton when the box
// was closed without one).
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// A question about a state that can end while it is open: work that finishes behind it, a page
// that changes. Made just before the box is asked and kept while it runs, it withdraws the box
// (closes it unanswered) when `ended` is emitted. The asker then sees withdrawn() and asks again
// in the words of the state that came, or not at all. A withdrawn box takes no answer: ask()
// gives null for it and press() refuses it.
class Withdrawal
{
public:
    template <typename Sender, typename Signal>
    Withdrawal(QDialog& dialog, const Sender* sender, Signal ended) : dialog_(dialog)
    {
        connection_ = QObject::connect(sender, ended, &dialog, [this] { withdraw(); });
    }
    ~Withdrawal();
    Withdrawal(const Withdrawal&) = delete;
    Withdrawal& operator=(const Withdrawal&) = delete;

    bool withdrawn() const { return withdrawn_; }
    // Withdraws the box now, whether it is open yet or not.
    void withdraw();

private:
    QDialog& dialog_;
    QMetaObject::Connection connection_;
    bool withdrawn_ = false;
};

// Runs `show` once no dialog is open: at once when none is, otherwise after the last open one
// was answered or withdrawn and its asker has acted on the answer, so that a summary never opens
// on top of a question it contradicts. Nothing runs once `context` is gone.
void after_questions(QObject* context, std::function<void()> show);

// File choosers. An empty answer means the user cancelled.
enum class FileKind { OpenFile, OpenFiles, SaveFile, ExistingFolder };
struct FileRequest
{
    FileKind kind = FileKind::OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString dir;            // start folder (or start file for a save)
    QString filter;         // ";;"-separated, as QFileDialog takes it; empty for folders
    QString default_suffix; // save only: added when the typed name has none (without the dot)
};
QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QStringList open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString save_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                  const QString& default_suffix = QString());
QString existing_folder(QWidget* parent, const QString& caption, const QString& dir);

// Scripted answers for tests. The dialog hook gets the dialog shown (not modal), so it can read
// and drive its widgets; it answers by clicking a button that closes it, or by returning a
// result code (the dialog is then closed with done(code)). The menu hook gets the menu popped
// up and returns the action to choose, or null. The files hook returns the chosen paths, or
// nothing for Cancel. A hook that is not set answers Rejected, no action and Cancel.
struct DialogScript
{
    std::function<int(QDialog&)> dialog;
    std::function<QAction*(QMenu&)> menu;
    std::function<QStringList(const FileRequest&)> files;
};

// Installs a script for its lifetime (the previous one, if any, comes back afterwards).
class ScopedDialogScript
{
public:
    explicit ScopedDialogScript(DialogScript script);
    ~ScopedDialogScript();
    ScopedDialogScript(const ScopedDialogScript&) = delete;
    ScopedDialogScript& operator=(const ScopedDialogScript&) = delete;

private:
    DialogScript script_;
    const DialogScript* previous_;
};

// For dialog hooks: clicks the message box's button (a standard one, or the first whose text
// is `text`) and returns the box's result code; -1 when the box has no such button or is no
// longer open (it was withdrawn).
int press(QMessageBox& box, QMessageBox::StandardButton button);
int press(QMessageBox& box, const QString& text);

} // namespace veilmark::dialogs
