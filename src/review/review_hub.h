#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "review/review_entry.h"
#include "review/review_player.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veilmark::review {

class ProjectSaver;

// The review phase of a whole batch: a selector of the analysed files with a counter of those
// reviewed and a button that saves the batch as projects, the review page of the one file chosen
// (rebuilt on every switch, each file's decisions, thumbnails and the split kept), and "Export
// all", which unlocks once every file has been confirmed. Confirmed files can be reopened and
// edited until the export starts. While a follow-tracking session is open in the page, nothing
// here takes the user to another file, saves or exports.
class ReviewHub : public QWidget
{
    Q_OBJECT
public:
    // `entries` in queue order, at least one; `states` the decisions to start from (none: no file
    // has decisions). Every page is built with `services` (tests hand in stand-in workers).
    explicit ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states = std::nullopt,
                       QWidget* parent = nullptr, PageServices services = {});
    // Builds the page of one file (tests that want more than other services); `facts` is what
    // the file's last page worked out of its tracks, when they have not changed since.
    using PageMaker = std::function<std::unique_ptr<ReviewPlayer>(
        const ReviewEntry& entry, const std::optional<ReviewState>& state, const QString& confirm_label,
        std::optional<std::map<int, QPixmap>> thumbnails, std::optional<TrackFacts> facts)>;
    ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states, QWidget* parent,
              PageMaker make_page);
    ~ReviewHub() override;

    // The name of every file whose work is not saved as it now stands, in list order. A file of a
    // reopened project not shown yet still holds exactly what the project holds and is left out.
    QStringList unsaved_names() const;
    // The same files' entries.
    std::vector<ReviewEntry> unsaved_entries() const;
    bool has_unsaved() const { return !unsaved_names().isEmpty(); }
    // Asks where and saves every file of the batch; false when nothing was started. `after(ok)`
    // runs once the save has ended.
    bool save_projects(std::function<void(bool ok)> after = {});
    bool is_tracking() const;
    // Marks these files (by list index) as confirmed, as if their pages had been confirmed with
    // the decisions they open with; indices of no file here are ignored.
    void mark_confirmed(const std::set<int>& indices);
    // Releases the page on screen and those still on their way out, waiting a bounded time for
    // their workers; safe to repeat.
    void release();
    // Tells the workers of every page to stop, without waiting for them: the hub is on its way
    // out. Safe to repeat; release() still waits for what remains.
    void leave();
    // True once no worker of any page holds a file open any more.
    bool workers_ended() const;

    const std::vector<ReviewEntry>& entries() const { return entries_; }
    int entry_count() const { return int(entries_.size()); }
    // The decisions kept for files not on screen (and the on-screen file's as last left).
    const ReviewStateMap& states() const { return states_; }
    // The page on screen; none only while one page is swapped for the next.
    ReviewPlayer* player() const { return player_; }
    ReviewPlayer* page() const { return player_; }
    std::optional<int> current() const { return current_; }

    QComboBox* video_combo = nullptr;
    QLabel* counter_label = nullptr;
    QPushButton* save_project_btn = nullptr;
    QPushButton* render_all_btn = nullptr;

Q_SIGNALS:
    // Every file's decisions, the file on screen read as it stands.
    void renderAllRequested(const veilmark::ReviewStateMap& states);
    void trackingActiveChanged(bool active);
    // A save started here has ended: the projects written, the failures and the files done.
    void projectSaved(const QStringList& saved, const std::vector<std::pair<QString, QString>>& failed,
                      const std::vector<int>& done);

private:
    QString fingerprint(int index, const std::optional<ReviewState>& state) const;
    QString save_label() const;
    std::map<int, std::optional<ReviewState>> all_states() const;
    void show_video(int index);
    void save_current();
    void on_combo_changed(int pos);
    void on_confirmed(const ReviewState& state);
    void confirm(int index);
    void update_progress_ui();
    void on_tracking_changed(bool active);
    void on_render_all();
    // Asks before files whose faces were never searched for go out with nothing covered; false
    // when the user goes back (to the first of them).
    bool bare_export_accepted();
    void sync_save_button();
    const ReviewEntry& entry_of(int index) const;

    std::vector<ReviewEntry> entries_;
    ReviewStateMap states_;
    std::set<int> confirmed_;
    std::map<int, std::map<int, QPixmap>> thumb_cache_;
    // Each file's track scan and faces density as its last page left them, while its tracks are
    // as they were then: the next page of the file starts from them instead of walking every
    // frame again.
    std::map<int, TrackFacts> facts_cache_;
    QList<int> splitter_sizes_;
    ReviewPlayer* player_ = nullptr;
    // Pages left for another file, still on their way out: each goes once its workers end.
    std::vector<ReviewPlayer*> retired_;
    void retire(ReviewPlayer* page);
    std::optional<int> current_;
    std::map<int, QString> baselines_;
    ProjectSaver* saver_ = nullptr;
    QVBoxLayout* player_holder_ = nullptr;
    PageMaker make_page_;
    bool saving_ = false;
    bool tracking_ = false;
};

} // namespace veilmark::review
