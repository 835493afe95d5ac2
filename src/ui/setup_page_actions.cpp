// The setup page's output folder actions and the record check.
#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QUrl>

#include "core/i18n.h"
#include "ui/dialog_seam.h"
#include "ui/file_list_panel.h"
#include "ui/setup_page.h"
#include "ui/verify_record_dialog.h"

namespace veilmark {

// The dialog opens on the trimmed output folder, which may be empty, and is given the listed input
// paths before it runs, since exec returns only once it is closed.
void SetupPage::on_verify_clicked()
{
    VerifyRecordDialog dialog(this, output_folder());
    dialog.set_known_sources(files_->input_paths());
    dialogs::exec(dialog);
}

void SetupPage::choose_output_dir()
{
    const QString folder = dialogs::existing_folder(this, _("Choose output folder"), QString());
    // An empty answer means the choice was cancelled, so both the field and the stored settings
    // stay as they were.
    if (folder.isEmpty()) return;
    output_dir->setText(folder);
    save_settings();
}

void SetupPage::open_output_dir()
{
    const QString folder = output_folder();
    if (folder.isEmpty()) {
        warn(_("Choose an output folder first."));
        return;
    }
    // A path that names a plain file fails this test too, not just one that is absent.
    if (!QFileInfo(folder).isDir()) {
        warn(_("The output folder doesn't exist yet."));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace veilmark
