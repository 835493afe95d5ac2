// The review page's side of the viewer column (viewer_column.h): what its canvas and rows ask of
// the page, the playback that drives it (playback_controller.h), the faces density on its strip,
// and the follow-tracking bar with its session.
#include "review/review_player.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "review/review_session.h"
#include "review/track_timeline.h"
#include "review/tracking_bar.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

// Builds the viewer column and the playback that drives it, and wires both to the page. is_still_
// must be set by now, as it is copied into the host. The face list, the audio panel and the
// tracking session come later, so the callbacks look them up when called and must not run before
// then.
void ReviewPlayer::build_viewer()
{
    viewer_ = new ViewerColumn(*analysis, session_->clock());
    // Kept before anything else writes to the hint, so that it can be put back when tracking has
    // no text of its own.
    default_hint_ = viewer_->hint->text();
    VideoCanvas* canvas = viewer_->canvas;
    // The face list is made after the canvas; these reach it once it is there.
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->toggle_track(id); });
    // One click on a box runs these three in the order they are connected: the face is switched,
    // its row is brought into view, then it becomes the only one selected.
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->reveal_row(id); });
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->select_only(id); });
    connect(canvas, &VideoCanvas::emptyClicked, this, [this] { faces_->set_selection({}); });
    connect(canvas, &VideoCanvas::manualBoxCreated, this, &ReviewPlayer::on_manual_box_created);
    connect(canvas, &VideoCanvas::manualBoxMoved, this, &ReviewPlayer::on_manual_box_moved);
    connect(canvas, &VideoCanvas::createCancelled, this, &ReviewPlayer::cancel_draw_mode);

    PlaybackController::Host host;
    host.is_still = is_still_;
    host.placing_track_box = [this] { return placing_track_box(); };
    host.following = [this] { return tracking_session_->tracked_id().has_value(); };
    // The return type is spelled out because a deduced one would drop the reference and try to
    // return the panel by value.
    host.audio = [this]() -> AudioPanel& { return *audio_; };
    playback_ = new PlaybackController(*analysis, input_path, viewer_, *session_, std::move(host), this);
    // Comes after the column is made, so the strip receives the first density.
    refresh_density();

    connect(viewer_->add_face_btn, &QPushButton::toggled, this, &ReviewPlayer::on_add_face_toggled);
    connect(viewer_->track_btn, &QPushButton::toggled, this, &ReviewPlayer::on_track_toggled);
    connect(viewer_->mute_btn, &QPushButton::clicked, this, [this] { audio_->add_range(QStringLiteral("mute")); });
    connect(viewer_->voice_range_btn, &QPushButton::clicked, this,
            [this] { audio_->add_range(QStringLiteral("voice")); });
}

// Recomputes the density in the session whether or not there is a viewer, and passes it to the
// strip only when there is one.
void ReviewPlayer::refresh_density()
{
    const std::vector<int>& density = session_->refresh_density();
    if (viewer_) viewer_->timeline->set_density(density);
}

// Gives the tracking session its only way back to the page, a set of callbacks. It must follow
// build_viewer(), because the canvas is passed on directly and the default hint is read for the
// room kept below.
void ReviewPlayer::build_tracking_bar()
{
    auto* bar = new TrackingBar;
    tracking_bar_ = bar;
    TrackingSession::Page page;
    page.frame = [this] { return playback_->frame(); };
    page.show_tracked = [this](int idx, const QImage& picture) { playback_->show_tracked(idx, picture); };
    page.hold_frame = [this](int idx) { playback_->hold(idx); };
    page.redraw = [this] { playback_->redraw(); };
    page.refresh_boxes = [this] { refresh_boxes(); };
    // No text brings back the default hint, while an empty text is shown as it is and leaves the
    // line blank.
    page.hint = [this](const std::optional<QString>& text) { viewer_->hint->setText(text.value_or(default_hint_)); };
    page.lock = [this](bool active) { lock_for_tracking(active); };
    page.drop_row = [this](int track_id) { drop_track_row(track_id); };
    // Closing hands the page back, so the strip, the boxes and the picture are all refreshed, and
    // a track id is optional. A follow that merely stops updates only the result in that face's
    // row.
    page.closed = [this](std::optional<int> track_id) { after_tracking(track_id); };
    page.follow_stopped = [this](int track_id) { show_follow_result(track_id); };
    tracking_session_ = new TrackingSession(analysis, input_path, *session_, bar, viewer_->canvas, std::move(page), this);
    connect(tracking_session_, &TrackingSession::activeChanged, this, &ReviewPlayer::trackingActiveChanged);
    viewer_->add_tracking_bar(bar);
    // The hint keeps room for the longest text it can show here: a still has no Track.
    viewer_->hint->keep_room_for(is_still_ ? QStringList{default_hint_, add_box_hint()}
                                           : QStringList{default_hint_, add_box_hint(), track_box_hint()} +
                                                 TrackingSession::hints());
}

} // namespace veilmark::review
