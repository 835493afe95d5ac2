#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "review/review_settings.h"

class QComboBox;
class QIcon;
class QLabel;
class QMenu;
class QPoint;
class QPushButton;
class QScrollArea;
class QSize;

namespace veilmark::review {

class ReviewSession;
class TrackRow;
struct FaceListProbe; // tests only
struct BoxesProbe;    // tests only

// What the face list reads from the page it sits on and asks of it, besides the review's session.
// The data are the page's own (the analysis, the face pictures), read in place; the functions
// answer from the page's scan, follow tracking and cover pictures.
struct FaceListHost
{
    // Toasts of the list show on the page, where its other toasts show.
    QWidget* page = nullptr;
    const AnalysisResult* analysis = nullptr;
    const std::map<int, QPixmap>* thumbnails = nullptr;
    bool is_still = false;
    // The row's time range ("0:00–0:02", "…, followed to 0:03").
    std::function<QString(int track_id)> range_text;
    // The Check badge's reason on a detected face, and on a followed box; empty for none.
    std::function<QString(int track_id)> check_reason;
    std::function<QString(int track_id)> follow_check_reason;
    // A follow pass runs: rows have no menu and Separate is off.
    std::function<bool()> follow_running;
    // A picture's swatch, a picture fitted inside a size (null when it does not load), and a
    // picture file the user picks (none when cancelled or unreadable).
    std::function<QIcon(const CoverKey& key)> cover_icon;
    std::function<QPixmap(const CoverKey& key, const QSize& size)> fitted_cover;
    std::function<std::optional<CoverKey>()> choose_cover_file;
    // A row was built without its face's picture (thumbnails holds none): the page may load it
    // and hand it in through show_thumbnail. Empty: nothing is asked.
    std::function<void(int track_id)> want_thumbnail;
};

// The Faces tab of the review page: one row per face and hand-drawn box, each row built as it
// comes into view (and let go again, when many are built, once it is far out of view); the
// header line over the tabs; the Show filter; the selection; the bulk buttons (Blur all, Blur
// none, Cover), Join and Separate; the row's menu and the row's cover picture. It owns the list's
// entries (every face listed, in order, its name and Check badge), the rows built, the selection
// and the row names' numbering. It changes the
// decisions through the session's setters and shows them in its rows; edits that change the
// analysis (joins, separations, deletions) are the page's: the list asks for them through its
// signals.
class FaceListPanel : public QWidget
{
    Q_OBJECT
public:
    FaceListPanel(ReviewSession& session, FaceListHost host, QWidget* parent = nullptr);

    // The header line; the page places it above its tabs.
    QLabel* faces_label = nullptr;
    QComboBox* list_filter = nullptr;
    QPushButton* blur_all_btn = nullptr;
    QPushButton* blur_none_btn = nullptr;
    QPushButton* shape_all_btn = nullptr;
    QPushButton* join_btn = nullptr;
    QPushButton* separate_btn = nullptr;
    // Shown in place of the rows while the list has none; the bulk buttons and Join are off then.
    QLabel* empty_hint = nullptr;
    QScrollArea* rows_scroll = nullptr;

    // ---- Listing the faces ----
    // Lists every face of the scan; the rows in view are built, the others as they come into view.
    void start_building();
    // A new row for a hand-drawn box at the top of the list; the caller rewrites the header.
    void add_drawn_row(int track_id);
    // Every trace of a track's row: its place in the selection and the list, its row, its name.
    void drop_row(int track_id);
    // Takes every detected row off the list (their numbers follow time order and may all
    // shift), with the selection; hand-drawn rows stay.
    void clear_detected_rows();
    // Lists the detected faces again, after the scan has been made again.
    void rebuild_detected_rows();
    // Selects the row and, once the list has been laid out, scrolls to it.
    void focus_row(int track_id);
    // Rewrites the header, with the empty list's hint and the buttons that need a face.
    void update_count_label();

    // ---- What rows show ----
    void show_thumbnail(int track_id, const QPixmap& pixmap);
    void refresh_range_text(int track_id);
    // A followed box's row after its session: its range and Check badge.
    void show_follow_result(int track_id, const QString& range, const QString& check);
    // The user has looked at the row: its Check badge goes.
    void clear_check(int track_id);
    void refresh_all_row_covers();
    // The name the row shows, empty for a face the list does not hold.
    QString shown_name(int track_id) const;

    // ---- Decisions made from the canvas ----
    void toggle_track(int track_id);

    // ---- Selection ----
    const std::set<int>& selected() const { return selected_; }
    void reveal_row(int track_id);
    void select_only(int track_id);
    void set_selection(const std::set<int>& ids);
    // Join and Separate follow the selection and whether a follow pass runs.
    void sync_join_button();
    // A follow-tracking session holds the bulk buttons, Join and Separate off; once it ends they
    // follow the list and the selection again.
    void set_locked(bool locked);

Q_SIGNALS:
    // Cover chose one type for every face: the page keeps it as the default.
    void shapeChosenForAll(const QString& shape);
    void selectionChanged(const std::set<int>& ids);
    // A row was clicked: the page shows where the face is.
    void rowActivated(int track_id);
    // A hand-drawn row's "Remove from here".
    void removeFromHereRequested(int track_id);
    // Requests the page carries out on the analysis.
    void joinRequested(const std::vector<int>& ids);
    void joinPairRequested(int keep, int other);
    void separateRequested(const std::vector<int>& ids);
    void deleteRequested(const std::vector<int>& ids);

private:
    friend struct FaceListProbe;
    friend struct BoxesProbe;

    // A face of the list, its row built or not: its id, the name its row shows and the reason
    // of its Check badge (empty for none); `top` is where its row stands in the list, or -1
    // while the filter leaves it out.
    struct Entry
    {
        int id = 0;
        QString name;
        QString check;
        int top = -1;
    };

    // ---- Entries, rows and header (face_list_panel.cpp) ----
    // Rows in list order: (number shown in the row's name, track id).
    std::vector<std::pair<int, int>> ordered_ids() const;
    // The entry of the face numbered n (0 for a hand-drawn box), named as its row will be.
    Entry make_entry(int n, int track_id);
    const Entry* entry(int track_id) const;
    bool listed(int track_id) const { return entry(track_id) != nullptr; }
    // The track has left the scan or the decisions: its entry is dropped at the next layout.
    bool gone(int track_id) const;
    // Whether the face carries the Check badge: as its row shows it, else as its entry holds it.
    bool flagged(const Entry& e) const;
    // A new, wired row for the entry, in the rows' holder; the caller enters it in rows_.
    TrackRow* make_row(const Entry& e);
    // The face's row, built where it stands in the list when it is not; none for a face not listed.
    TrackRow* row_of(int track_id);
    TrackRow* built_row(int track_id) const;
    // Takes a built row off the list and disposes of its widget; nothing for a row not built.
    void take_row(int track_id);
    // How tall a row of this kind is ("auto", "manual", "object"), measured once.
    int row_height(const QString& kind);
    // Places every entry the filter shows one under the other, sizes the rows' holder to them and
    // the view, places the rows built, then builds those in view. Entries whose track has gone
    // are dropped on the way.
    void lay_out_rows();
    // Builds the rows in and near the view; with many built, lets go of those far out of it.
    void sync_view();
    void place_row(const Entry& e, TrackRow* row);
    // Enters every entry's place in index_, after entries_ changed.
    void reindex();
    bool eventFilter(QObject* watched, QEvent* event) override;
    QMenu* build_shape_all_menu();
    // Blur all, Blur none, Cover and Join are on only with a face to act on and no session
    // holding them; the hint shows while there is no face.
    void sync_empty_state();

    // ---- The Show filter ----
    // The Show filter's mode: "all", "check", "blurred" or "visible".
    QString filter_mode() const;
    void sync_filter_items(bool has_flagged);
    bool row_passes_filter(const Entry& e, const QString& mode) const;
    void apply_row_filter();

    // ---- Blur on and off, selection ----
    void set_all_enabled(bool enabled);
    // The rows built of these faces show their decisions as the session now holds them.
    void show_decisions(const std::vector<int>& ids);
    void on_row_toggled(int track_id, bool checked);
    // The faces a change made on this row reaches.
    std::vector<int> targets(int track_id) const;
    // Every face with a decision: what the bulk buttons change.
    std::vector<int> decided_ids() const;
    // The ids of the rows the filter shows, in list order.
    std::vector<int> visible_row_order() const;
    void on_row_select(int track_id, int mods);
    void on_row_activated(int track_id);
    void on_row_context_press(int track_id);

    // ---- Join, Separate and the row's menu (face_list_panel_menus.cpp) ----
    void on_join_clicked();
    void separate_selected();
    void open_row_menu(int track_id, const QPoint& global_pos);
    // The row's right-click menu, not shown; none on a still image or while a follow pass runs.
    QMenu* build_row_menu(int track_id);
    // The hand-drawn ids a remove from this row acts on.
    std::vector<int> boxes_for_menu(int track_id) const;
    // What the face list calls the track, also before its row is built.
    QString face_name(int track_id) const;
    // How far in time a candidate lies: "1.5 s later", "ended 3 frames before".
    QString gap_text(int frames, const QString& side) const;
    // The face Join asks about with fewer than two rows selected, or none.
    std::optional<int> join_subject() const;
    // The Join button's "Join with…" menu for that face, or none.
    QMenu* build_join_button_menu();

    // ---- A row's cover type and picture (face_list_panel_menus.cpp) ----
    void on_row_shape_changed(int track_id, const QString& shape);
    void open_cover_menu(int track_id);
    void refresh_row_cover(int track_id, TrackRow* row);
    // The bulk Cover menu's entries: one cover type for every face, or every face on the default picture.
    void apply_shape_to_all(const QString& shape);
    void clear_all_track_covers();
    // The per-face picture menu, not shown; none for a face without a decision.
    QMenu* build_cover_menu(int track_id);
    // Gives the faces the row's change reaches this picture, or none for the video default.
    void set_track_cover(int track_id, const std::optional<CoverKey>& key);
    void set_track_cover_file(int track_id);

    ReviewSession& session_;
    FaceListHost host_;
    const AnalysisResult& analysis_;
    // The session's decisions, which the list reads; it writes them through the session.
    const std::map<int, TrackSettings>& decisions_;

    QWidget* rows_holder_ = nullptr;
    // Every face listed, in list order, and where each id sits in it.
    std::vector<Entry> entries_;
    std::map<int, std::size_t> index_;
    // The entries the filter shows, in list order (indices into entries_), and how tall the
    // list of their rows is.
    std::vector<std::size_t> shown_;
    int rows_height_ = 0;
    std::map<QString, int> row_heights_;
    // The rows built, by track id.
    std::map<int, TrackRow*> rows_;
    std::set<int> selected_;
    std::optional<int> sel_anchor_;
    bool locked_ = false;
    // The last row menu built for the Join button, which shows its "Join with…" submenu.
    QMenu* join_menu_owner_ = nullptr;

    // Numbering of hand-drawn rows ("Object 1", "Box 1"); never reused on a page.
    int object_seq_ = 0;
    std::set<int> object_ids_;
    int manual_seq_ = 0;
    std::set<int> manual_ids_;
    // The kind and the name each hand-drawn box's row was given.
    std::map<int, std::pair<QString, QString>> drawn_names_;
};

} // namespace veilmark::review
