#pragma once

// The least form of the review hub, which the main window needs and which is not in the tree
// yet. It is replaced by the real one as it lands; until then the window runs its whole road
// on it.

#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/review_entry.h"

namespace veilmark::review {
class ProjectSaver;
}

namespace veilmark::standin {

// The review hub's least form: one row per file with its face count and a confirm button;
// "Export all" once every file is confirmed. States given are handed back as they came; a
// file without one gets an empty state (every face blurred as a rectangle).
class ReviewHub : public QWidget
{
    Q_OBJECT
public:
    ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states = std::nullopt,
              QWidget* parent = nullptr);
    void release() {}
    bool is_tracking() const { return false; }
    // The names of the files whose work is not saved as it stands, in the review's order.
    QStringList unsaved_names() const;
    // Saves every file of the review as a project; false when nothing was started (a dialog was
    // cancelled), else `after(ok)` comes once on the GUI thread when the save ends.
    bool save_projects(std::function<void(bool ok)> after = {});
    const std::vector<ReviewEntry>& entries() const { return entries_; }
    int entry_count() const { return static_cast<int>(entries_.size()); }
    const ReviewStateMap& states() const { return states_; }
    QPushButton* confirm_button(int position) const { return confirm_[position]; }
    QPushButton* export_btn = nullptr;

Q_SIGNALS:
    void renderAllRequested(const veilmark::ReviewStateMap& states);
    void trackingActiveChanged(bool active);

private:
    void sync();
    std::vector<ReviewEntry> entries_;
    ReviewStateMap states_;
    std::vector<QPushButton*> confirm_;
    review::ProjectSaver* saver_ = nullptr;
};

} // namespace veilmark::standin
