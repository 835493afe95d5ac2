// Starting a run from the setup page: the start button, the checks before a run, the
// locking of the list during one, and the naming of each output file.
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <cassert>

#include "core/fill.h"
#include "core/i18n.h"
#include "render/export_record.h"
#include "render/partial_files.h"
#include "ui/common.h"
#include "ui/file_list_panel.h"
#include "ui/setup_page.h"
#include "ui/switch.h"

namespace veilmark {

void SetupPage::update_start_label()
{
    if (!start_btn) return;
    if (skip_detect && skip_detect->isChecked()) {
        start_btn->setText(_("Continue to review"));
        start_btn->setToolTip(tip(_("Opens the review so you can mark the faces yourself. Nothing is saved yet.")));
        return;
    }
    const int pending = files_->pending_count();
    start_btn->setText(pending > 1 ? fill(ngettext("Find faces ({pending} file)", "Find faces ({pending} files)", pending), {{"pending", pending}})
                                   : _("Find faces"));
    start_btn->setToolTip(tip(_("Finds the faces in every file. You'll check them before anything is saved.")));
}

bool SetupPage::validate_inputs()
{
    if (files_->queue_count() == 0) {
        warn(_("Add at least one file to the list."));
        return false;
    }
    if (output_folder().isEmpty()) {
        warn(_("Choose an output folder."));
        focus_choose_folder();
        return false;
    }
    // Found now rather than after the whole analysis, when the first export would fail.
    if (const std::optional<QString> problem = renderer::folder_write_problem(output_folder())) {
        warn(*problem);
        focus_choose_folder();
        return false;
    }
    return true;
}

void SetupPage::focus_choose_folder()
{
    btn_output_dir->setFocus(Qt::OtherFocusReason);
    right_scroll->ensureWidgetVisible(btn_output_dir);
}

void SetupPage::on_start_clicked()
{
    if (validate_inputs()) Q_EMIT startRequested();
}

void SetupPage::set_controls_enabled(bool enabled)
{
    for (QPushButton* button : queue_buttons) button->setEnabled(enabled);
    start_btn->setEnabled(enabled);
    quality_combo->setEnabled(enabled);
    files_->sync_review_again();
}

QString SetupPage::build_output_path(int index)
{
    assert(0 <= index && index < files_->queue_count());
    QStringList taken;
    for (int i = 0; i < files_->queue_count(); ++i) {
        const std::optional<QString>& output = files_->item(i).output;
        if (i != index && output) taken << *output;
    }
    // With records on, a name is free only when its record's name is free as well: a.png and
    // a.webp must not share one a_blur_record.txt, nor may an export replace the record of an
    // earlier export's output.
    QStringList taken_records;
    const bool records = write_record();
    if (records)
        for (const QString& other : taken) taken_records << export_record::report_path(other);
    const QString path = output_path_for(files_->input_path(index), output_folder(), taken,
                                         [&](const QString& p) {
                                             if (QFileInfo::exists(p)) return true;
                                             if (!records) return false;
                                             return taken_records.contains(export_record::report_path(p)) ||
                                                    export_record::record_name_held(p);
                                         });
    files_->set_item_output(index, path);
    return path;
}

} // namespace veilmark
