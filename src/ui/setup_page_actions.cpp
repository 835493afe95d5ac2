// The setup page's list actions: trimming, Review again, the row menu, removing and
// clearing, projects, the output folder and the record check.
#include <QMenu>

#include "ui/setup_page.h"

namespace veilmark {

void SetupPage::on_trim_clicked() {}
void SetupPage::review_again(int) {}
bool SetupPage::review_again_requested(int index) const { return item(index).review_again; }
void SetupPage::clear_review_again(int index) { queue_.at(static_cast<size_t>(index)).review_again = false; }
QMenu* SetupPage::build_queue_menu(int) { return nullptr; }
void SetupPage::on_queue_context_menu(const QPoint&) {}
void SetupPage::remove_selected() {}
void SetupPage::clear_queue() {}
void SetupPage::sync_save_project() {}
void SetupPage::on_open_project() {}
void SetupPage::on_verify_clicked() {}
void SetupPage::choose_output_dir() {}
void SetupPage::open_output_dir() {}

} // namespace veilmark
