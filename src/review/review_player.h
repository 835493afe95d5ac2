#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/event.h"
#include "core/settings_store.h"
#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "review/audio_panel.h"
#include "review/cover_pictures.h"
#include "review/face_list_panel.h"
#include "review/playback_controller.h"
#include "review/review_preferences.h"
#include "review/review_playback.h"
#include "review/review_session.h"
#include "review/review_settings.h"
#include "review/viewer_column.h"
#include "review/face_thumbs.h"
#include "ui/relay.h"

class QLabel;
class QPushButton;
class QShortcut;
class QSlider;

class QComboBox;
class QFrame;
class QHBoxLayout;
class QIcon;
class QMenu;
class QPoint;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QVBoxLayout;

namespace veilmark {
class Switch;
class WrapLabel;
}

namespace veilmark::review {

class FaceThumbLoader;
class LookPanel;
class ReviewSession;
class TrackRow;
class TrackTimeline;
class TrackingBar;
class TrackingSession;
class VideoCanvas;
struct ReviewPlayerProbe; // tests only
struct FaceListProbe;     // tests only
struct BoxesProbe;        // tests only
struct InitialDecisions;

// The texts of the page that are translated once, on first use.
QString default_confirm_label(); // "Confirm and export"
QString voice_notice();          // canvas notice inside a voice-disguised stretch

// What the page makes its workers with; tests replace them.
struct PageServices
{
    RendererMaker make_renderer;
    SourceAudioReader read_source_audio = review::read_source_audio;
    // Opens the capture a face-picture load decodes from; empty: the video file itself.
    ThumbCaptureMaker make_thumb_capture;
};

// The review page of one file: scrub the video, decide per face whether and how it is covered,
// and see the real result on the canvas. Its definitions live in one source file per part of
// the page (review_player_viewer.cpp, review_player_boxes.cpp, ...); the viewer column, the
// Blur settings and Audio tabs are widgets of their own (ViewerColumn, LookPanel, AudioPanel) and
// the playback a part of its own (PlaybackController) that the page builds and wires.
class ReviewPlayer : public QWidget
{
    Q_OBJECT
public:
    // analysis is the review's own copy, edited in place and shared with the hub. `facts`: what
    // an earlier page worked out of its tracks as they now stand (none: scanned here).
    ReviewPlayer(const QString& input_path, std::shared_ptr<AnalysisResult> analysis,
                 std::optional<ReviewState> initial_state = std::nullopt, const QString& confirm_label = QString(),
                 std::optional<std::map<int, QPixmap>> thumbnails = std::nullopt, QWidget* parent = nullptr,
                 PageServices services = {}, std::optional<TrackFacts> facts = std::nullopt);
    ~ReviewPlayer() override;

    // Stops playback and every worker of the page, waiting a bounded time for those that hold
    // files open; the widgets and decisions stay readable. Safe to repeat.
    void release();
    // Stops playback and tells every worker of the page to stop, without waiting for the
    // preview's picture work and the face pictures' loads: they hold nothing of the page. The
    // widgets and decisions stay readable; release() still waits for them. Safe to repeat.
    void leave();
    // True once the workers that hold files open have ended.
    bool workers_ended() const;
    // A new record of the page's decisions, sharing nothing with the page; valid after release().
    ReviewState get_state() const;
    // The sizes of the picture side and the panel; an empty list leaves the split alone.
    QList<int> splitter_sizes() const;
    void set_splitter_sizes(const QList<int>& sizes);
    // A follow-tracking session is open (from drawing a Track box until it is kept, ended or discarded).
    bool is_tracking() const;
    // The scan of the analysis' tracks and the faces density while they still are what working
    // them out again would give (no edit of the tracks since), for the next page of the same
    // analysis; none otherwise.
    std::optional<TrackFacts> track_facts() const;

    const QString input_path;
    const std::shared_ptr<AnalysisResult> analysis;
    // The review's model: the decisions, the look, the undo record and the track scan.
    ReviewSession* session() const { return session_; }
    // Face thumbnails by track id: the map handed in, completed as the rows that come into view
    // have theirs loaded.
    std::map<int, QPixmap> thumbnails;
    // Every track seen has its thumbnail, or every picture asked for has been loaded (or failed).
    bool thumbnails_ready = false;

    // The viewer column, which owns its widgets: the canvas, the transport, the strip and the
    // drawing and audio-marking rows.
    ViewerColumn* viewer() const { return viewer_; }
    // The follow-tracking bar, hidden until a session owns the page, which owns its widgets.
    TrackingBar* tracking_bar() const { return tracking_bar_; }

    // The side panel's tabs; the Faces tab, which owns its widgets (the header above the tabs among them).
    QTabWidget* panel_tabs = nullptr;
    FaceListPanel* faces() const { return faces_; }
    // The Blur settings tab, which owns its widgets.
    LookPanel* look_panel() const { return look_; }
    // The Audio tab, which owns its widgets.
    AudioPanel* audio_panel() const { return audio_; }
    // The page frame.
    QPushButton* continue_btn = nullptr;
    // Above the confirm button while the file would be written with nothing covered because its
    // faces were never searched for (bare_files.h); hidden otherwise.
    QFrame* bare_banner = nullptr;
    WrapLabel* bare_note = nullptr;
    QSplitter* splitter = nullptr;

Q_SIGNALS:
    void continueRequested(veilmark::ReviewState state);
    void trackingActiveChanged(bool active);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct ReviewPlayerProbe;
    friend struct FaceListProbe;
    friend struct BoxesProbe;

    // ---- Construction (review_player_state.cpp) ----
    // The remembered look and the earlier decisions, handed to the session; returns what the
    // Audio tab starts from (the stretches).
    InitialDecisions init_settings_and_decisions(const std::optional<ReviewState>& initial_state);
    void init_working_state(std::optional<std::map<int, QPixmap>> thumbnails_in, std::optional<TrackFacts> facts);

    // ---- The viewer column's page side (review_player_viewer.cpp) ----
    // Makes the column and wires its canvas, transport and rows to the page.
    void build_viewer();
    void build_tracking_bar();

    // ---- The side panel and the page frame (review_player_panel.cpp) ----
    void build_faces_tab();
    void build_blur_tab();
    void build_audio_tab(std::vector<AudioStretch> mute, std::vector<AudioStretch> voice);
    void build_page_frame(const QString& confirm_label, const RendererMaker& make_renderer);
    void build_bare_banner();

    // ---- The face list's page side (review_player_faces.cpp) ----
    // What the Faces tab reads from the page and asks of it.
    FaceListHost face_list_host();
    // Wires the list's requests to the page; once, when the list is made.
    void connect_face_list();
    // A clicked row: playback pauses and the frame where the face is comes on screen.
    void on_row_activated(int track_id);
    // Face pictures from the loader: a batch goes to thumbnails and the rows built.
    void on_thumbnails_loaded(const std::map<int, QImage>& batch);
    void on_thumbnails_done();
    // One load for every id with a first appearance and no picture yet (the pieces of a separation).
    void load_missing_thumbnails(const std::vector<int>& ids);
    // A row was built without its picture: it is asked for once, with the others asked on the
    // same turn, in one load as soon as no load runs.
    void want_thumbnail(int track_id);
    void load_wanted_thumbnails();
    QString range_text(int track_id) const;
    // The Check badge's reason on a detected face; empty for none.
    QString face_check_reason(int track_id) const;
    // Recolours the boxes of the frame on screen from the decisions, without a new picture.
    void refresh_boxes();
    // Joins and separations on the analysis (review_player_joins.cpp).
    // Joins these faces into one; refusals come as a toast and change nothing.
    void join_pieces(std::vector<int> ids);
    // Joins face other into face keep, which keeps its id.
    void join_faces(int keep, int other);
    // Undoes every join made into each of these faces; the pieces take its decision.
    void separate_faces(const std::vector<int>& ids);
    // Rebuilds the detected rows and the views after frames moved between ids.
    void after_join_change(std::optional<int> focus = std::nullopt);
    // Asks for a picture file and checks it; none when cancelled or unreadable.
    std::optional<CoverKey> choose_cover_file();

    // ---- Hand-drawn boxes and follow tracking (review_player_boxes.cpp) ----
    void on_manual_box_created(const Box& box);
    void on_manual_box_moved(int track_id, const Box& box);
    void cancel_draw_mode();
    void on_add_face_toggled(bool on);
    void on_track_toggled(bool on);
    void delete_selected_boxes();
    // A hand-drawn row's "Remove from here".
    void on_row_remove_requested(int track_id);
    // Deletes hand-drawn boxes with an undo record (the Delete key and the row menu).
    void delete_boxes(const std::vector<int>& ids);
    void undo_delete();
    // Every trace of a track that left the analysis goes from the page.
    void drop_track_row(int track_id);
    // True while a box is being placed for the tracker: the picture then comes without covers.
    bool placing_track_box() const;

    // ---- What the follow-tracking session asks of the page (review_player_tracking.cpp) ----
    // Everything but the canvas and the bar waits while a session is open.
    void lock_for_tracking(bool active);
    // The buttons that mark sound stretches: on while `free` (no follow pass) and the file has sound.
    void sync_sound_buttons(bool free);
    // The followed box's row shows its range and badge as the box now stands.
    void show_follow_result(int track_id);
    // The closed session's box (if any) shows its new range and badge, and the views catch up.
    void after_tracking(std::optional<int> track_id);

    // ---- Leaving the page (review_player_leave.cpp) ----
    void on_continue();
    // Shows the bare-file line while nothing drawn is covered on a file whose faces were never
    // searched for.
    void sync_bare_note();
    bool left_bare() const;

    // ---- The faces density on the coverage strip (review_player_viewer.cpp) ----
    void refresh_density();

    SettingsStore settings_;
    // The remembered look over settings_: what the tabs and the face list read and write.
    ReviewPreferences preferences_{settings_};
    // The legend shown in the hint when no mode puts an instruction there.
    QString default_hint_;
    ViewerColumn* viewer_ = nullptr;
    // The Audio tab: the stretches, Listen and the source's sound (audio_panel.cpp).
    AudioPanel* audio_ = nullptr;

    // The side panel and its Faces tab.
    QWidget* panel_holder_ = nullptr;
    QVBoxLayout* panel_ = nullptr;
    FaceListPanel* faces_ = nullptr;

    // Follow tracking; a child of the page, made with its bar.
    TrackingSession* tracking_session_ = nullptr;
    TrackingBar* tracking_bar_ = nullptr;
    // The Blur settings tab (look_panel.cpp) and the cover pictures the rows and menus show.
    LookPanel* look_ = nullptr;
    CoverPictures covers_;

    // Loads the face pictures; a child of the page. The pictures rows asked for and not loaded
    // yet, and every one ever asked for (each is asked for once).
    FaceThumbLoader* thumb_loader_ = nullptr;
    std::vector<int> thumbs_wanted_;
    std::set<int> thumbs_asked_;
    bool thumbs_load_queued_ = false;

    // Playback and frame display; playback_ holds the frame on screen.
    bool is_still_ = false;
    PlaybackController* playback_ = nullptr;
    QShortcut* play_shortcut_ = nullptr;
    QShortcut* cancel_shortcut_ = nullptr;
    QShortcut* delete_shortcut_ = nullptr;
    QShortcut* undo_shortcut_ = nullptr;
    bool released_ = false;
    // How long release() waits for each worker that holds files open, in seconds.
    double release_wait_ = 3.0;

    // The decisions, the look, the undo record, the track scan and the faces density.
    ReviewSession* session_ = nullptr;
};

} // namespace veilmark::review

