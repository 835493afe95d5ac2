#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/review_entry.h"
#include "review/review_player.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veilmark::review {

class ProjectSaver;

// The review of a whole batch: a file selector with a counter of reviewed files and a save
// button, the review page of the one file chosen, and "Export all" once every file is confirmed.
// One page exists at a time; switching files releases it and builds a new page for the file
// chosen, carrying each file's decisions, its face thumbnails and the splitter sizes across.
class ReviewHub : public QWidget
{
    Q_OBJECT
public:
    // entries in queue order, at least one; states to start from (none: no file has decisions).
    // `services` is what every page is built with (tests hand in stand-in workers).
    explicit ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states = std::nullopt,
                       QWidget* parent = nullptr, PageServices services = {});
    ~ReviewHub() override;

    // The display name of every file whose work is not saved as it now stands, in queue order.
    // A file of a reopened project not shown yet is what its project holds and is not named.
    QStringList unsaved_names() const;
    bool has_unsaved() const { return !unsaved_names().isEmpty(); }
    // Asks where and saves every file of the batch as projects. False when nothing was started;
    // otherwise `after(ok)` comes once on the GUI thread when the save ends.
    bool save_projects(std::function<void(bool ok)> after = {});
    // A follow-tracking session is open in the page on screen.
    bool is_tracking() const;
    // Releases the page on screen, which stays in place. Safe to repeat.
    void release();

    const std::vector<ReviewEntry>& entries() const { return entries_; }
    // The decisions kept for files not on screen (and the on-screen file's as last left).
    const ReviewStateMap& states() const { return states_; }
    // The page on screen; none only while one page is swapped for the next.
    ReviewPlayer* player() const { return player_; }
    std::optional<int> current() const { return current_; }

    QComboBox* video_combo = nullptr;
    QLabel* counter_label = nullptr;
    QPushButton* save_project_btn = nullptr;
    QPushButton* render_all_btn = nullptr;

Q_SIGNALS:
    // Every file's decisions, the file on screen read as it stands.
    void renderAllRequested(const veilmark::ReviewStateMap& states);
    void trackingActiveChanged(bool active);
    // A save started here has ended: the projects written, the failures, the files done.
    void projectSaved(const QStringList& saved, const std::vector<std::pair<QString, QString>>& failed,
                      const std::vector<int>& done);

private:
    QString fingerprint(int index, const std::optional<ReviewState>& state) const;
    QString save_label() const;
    // One entry per file with decisions: the file on screen read live, the others as kept.
    ReviewStateMap all_states() const;
    std::optional<ReviewState> stored_state(int index) const;
    void show_video(int index);
    void save_current();
    void on_combo_changed(int pos);
    void on_confirmed(const ReviewState& state);
    void update_progress_ui();
    void on_tracking_changed(bool active);
    void on_render_all();
    void on_save_finished(bool ok, const std::vector<int>& done, const QStringList& saved,
                          const std::vector<std::pair<QString, QString>>& failed);
    void sync_save_button();

    std::vector<ReviewEntry> entries_;
    std::map<int, ReviewEntry> by_index_;
    ReviewStateMap states_;
    std::set<int> confirmed_;
    std::map<int, std::map<int, QPixmap>> thumb_cache_;
    std::optional<QList<int>> splitter_sizes_;
    ReviewPlayer* player_ = nullptr;
    std::optional<int> current_;
    std::map<int, QString> baselines_;
    ProjectSaver* saver_ = nullptr;
    PageServices services_;
    QVBoxLayout* player_holder_ = nullptr;
    bool saving_ = false;
    bool tracking_active_ = false;
};

} // namespace veilmark::review
