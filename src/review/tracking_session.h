#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "detection/analysis_result.h"

namespace veilmark::tracking {
struct RealBox;
}

// The follow-tracking session of a review page: a followed box waits armed for Start, a pass of
// the tracking worker fills its track while the user watches, and keep, "Ends here" or "Discard"
// decide where the box ends and give the page back. The session owns the worker of the pass, the
// state of the session (which box, armed, running, paused or ended, moved since, where the pass
// began and how far it got, the pass number), whether the next box drawn is followed, and which
// boxes with an unfinished pass the user has looked at. It writes the followed track into the
// analysis and steers the tracking bar and the canvas; everything else of the page it reaches
// through the few calls of Page.
namespace veilmark::review {

class ReviewSession;
class TrackingBar;
class TrackingWorker;
class VideoCanvas;
struct ReviewPlayerProbe; // tests only
struct BoxesProbe;        // tests only

class TrackingSession : public QObject
{
    Q_OBJECT
public:
    // Every text the session puts in the page's hint, so the page can keep room for the longest.
    static QStringList hints();

    // What the session asks of its page.
    struct Page
    {
        // The frame on screen.
        std::function<int()> frame;
        // Puts a picture of the pass on screen as frame `idx`, with the page's boxes.
        std::function<void(int idx, const QImage& picture)> show_tracked;
        // Moves to frame `idx` while the pass is held, and asks for its picture.
        std::function<void(int idx)> hold_frame;
        // Asks for a new picture of the frame on screen.
        std::function<void()> redraw;
        // Recolours the boxes on screen from the decisions.
        std::function<void()> refresh_boxes;
        // The legend line; none: the page's own.
        std::function<void(const std::optional<QString>& text)> hint;
        // The rest of the page is locked while a session is open, and given back after.
        std::function<void(bool active)> lock;
        // Every trace of a track that left the analysis goes from the page.
        std::function<void(int track_id)> drop_row;
        // The session closed on this box (none when it had none): its row and the views catch up.
        std::function<void(std::optional<int> track_id)> closed;
        // A pass on this box ended before the box's end: its row says how far it got.
        std::function<void(int track_id)> follow_stopped;
    };

    // `analysis` is the page's, edited in place; `input_path` the file a pass decodes; `review`
    // the page's session, whose decided faces the canvas covers during a pass.
    TrackingSession(std::shared_ptr<AnalysisResult> analysis, QString input_path, const ReviewSession& review,
                    TrackingBar* bar, VideoCanvas* canvas, Page page, QObject* parent = nullptr);

    // A box was drawn to be followed: it waits on from_frame for Start.
    void arm(int track_id, int from_frame);
    // A followed box was moved on the frame on screen: the session's own box rearms, any other
    // starts a pass from there.
    void on_box_moved(int track_id);
    // The Track draw mode went on or off (`add_box_on`: the other draw mode is on).
    void on_track_toggled(bool on, bool add_box_on);
    // The next box drawn is followed.
    bool pending_follow() const { return pending_follow_; }
    void set_pending_follow(bool follow) { pending_follow_ = follow; }

    // A session is open (from drawing a Track box until it is kept, ended or discarded).
    bool is_open() const { return state_.has_value(); }
    // The box waits for Start: the picture then comes without covers.
    bool armed() const;
    // The box of the open session.
    std::optional<int> tracked_id() const { return tid_; }
    // A pass has a worker (it may be stopped or ended).
    bool has_worker() const { return worker_ != nullptr; }

    // Where a followed box's unfinished pass stopped (exclusive), when it stopped before the
    // box's end; none for every other box.
    std::optional<int> unfinished_follow(int track_id) const;
    // The Check badge's reason on a followed box whose pass stopped early and that the user has
    // not looked at yet; empty otherwise.
    QString check_reason(int track_id) const;
    // The user has looked at where the box's pass stopped.
    void mark_seen(int track_id) { follow_seen_.insert(track_id); }

    // Tells the pass to stop, without waiting.
    void request_stop();
    // Waits up to `limit` seconds for the pass's thread, then lets the worker go.
    void wait(double limit);

Q_SIGNALS:
    void activeChanged(bool active);

private:
    friend struct ReviewPlayerProbe;
    friend struct BoxesProbe;

    void rearm();
    void refresh_label();
    void start(int track_id, int from_frame);
    void arm_canvas(int track_id);
    void on_frame(int frame_idx, const tracking::RealBox& box, const QImage& image, int serial);
    void on_finished(const QString& reason, int serial);
    // The bar's buttons.
    void step(int delta);
    void on_pause();
    void on_exits_here();
    void on_keep();
    void on_speed_toggled(bool on);
    void on_discard();
    void retrack_from_current();
    void stop_worker(double wait = 0.0);
    void end();
    // A decision on the followed box closes its pass: nothing of it is left unfinished.
    void settle(std::optional<int> track_id);
    void set_ui(bool active, const std::optional<QString>& state = std::nullopt);
    QString timecode(int frame_idx) const;

    const std::shared_ptr<AnalysisResult> analysis_;
    const QString input_path_;
    const ReviewSession& review_;
    TrackingBar* bar_;
    VideoCanvas* canvas_;
    Page page_;

    bool pending_follow_ = false;
    TrackingWorker* worker_ = nullptr;
    std::optional<int> tid_;
    std::optional<QString> state_; // "armed", "running", "paused" or "ended"
    bool box_edited_ = false;
    int start_ = 0;
    int last_idx_ = 0;
    // Numbers each pass; reports of any other pass are dropped.
    int serial_ = 0;
    // Tests hand each new worker a scripted tracker and pace.
    std::function<void(TrackingWorker&)> setup_;
    // Followed boxes with an unfinished pass that the user has looked at on this page.
    std::set<int> follow_seen_;
    // Followed boxes whose last pass ended at a hard cut, until it is decided or followed again.
    std::set<int> cut_ends_;
};

} // namespace veilmark::review
