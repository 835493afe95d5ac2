#include "ui/dialog_seam.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>

namespace veilmark::dialogs {
namespace {

const DialogScript* active_script = nullptr;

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
    return pressed ? box.standardButton(pressed) : QMessageBox::NoButton;
}

} // namespace

int exec(QDialog& dialog)
{
    if (!active_script) return dialog.exec();
    dialog.show();
    const int code = active_script->dialog ? active_script->dialog(dialog) : int(QDialog::Rejected);
    // A hook that clicked a closing button has closed the dialog already.
    if (dialog.isVisible()) dialog.done(code);
    return dialog.result();
}

QAction* exec_menu(QMenu& menu, const QPoint& global_pos)
{
    if (!active_script) return menu.exec(global_pos);
    menu.popup(global_pos);
    QAction* chosen = active_script->menu ? active_script->menu(menu) : nullptr;
    menu.hide();
    if (chosen) chosen->trigger();
    return chosen;
}

QAbstractButton* ask(QMessageBox& box)
{
    exec(box);
    return box.clickedButton();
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

ScopedDialogScript::ScopedDialogScript(DialogScript script) : script_(std::move(script)), previous_(active_script)
{
    active_script = &script_;
}

ScopedDialogScript::~ScopedDialogScript() { active_script = previous_; }

int press(QMessageBox& box, QMessageBox::StandardButton button)
{
    QAbstractButton* b = box.button(button);
    if (!b) return -1;
    b->click();
    return box.result();
}

int press(QMessageBox& box, const QString& text)
{
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) {
            b->click();
            return box.result();
        }
    return -1;
}

} // namespace veilmark::dialogs
