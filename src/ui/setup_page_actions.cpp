// The setup page's list actions: trimming, Review again, the row menu, removing and
// clearing, projects, the output folder and the record check.
#include <QMenu>

#include "core/i18n.h"

#include "ui/setup_page.h"

namespace veilmark {

void SetupPage::on_trim_clicked() {}
void SetupPage::review_again(int) {}
bool SetupPage::review_again_requested(int index) const { return item(index).review_again; }
void SetupPage::clear_review_again(int index) { queue_.at(static_cast<size_t>(index)).review_again = false; }
QMenu* SetupPage::build_queue_menu(int) { return nullptr; }
void SetupPage::on_queue_context_menu(const QPoint&) {}
void SetupPage::remove_selected()
{
    const int row = queue_list->currentRow();
    if (row < 0 || row >= queue_count()) return;
    if (is_active_status(queue_[static_cast<size_t>(row)].status)) {
        warn(_("Cannot remove a video that is being processed."));
        return;
    }
    // The widget's row goes first, then the record: listeners of the list's removal
    // notifications defer their reading of the rows.
    delete queue_list->takeItem(row);
    queue_.erase(queue_.begin() + row);
    update_start_label();
    // The row that moved up into the removed one's place is judged by its own status.
    sync_review_again();
}

void SetupPage::clear_queue()
{
    if (any_active()) {
        warn(_("Cannot clear the list while processing."));
        return;
    }
    queue_list->clear();
    queue_.clear();
    update_start_label();
}
void SetupPage::sync_save_project() {}
void SetupPage::on_open_project() {}
void SetupPage::on_verify_clicked() {}
void SetupPage::choose_output_dir() {}
void SetupPage::open_output_dir() {}

} // namespace veilmark
