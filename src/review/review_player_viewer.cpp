// The review page's viewer column: the legend, the canvas, the transport, the coverage strip,
// the drawing and audio-marking rows, and the follow-tracking bar with its session.
#include "review/review_player.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "review/review_playback.h"
#include "review/review_session.h"
#include "review/seek_slider.h"
#include "review/track_timeline.h"
#include "review/tracking_bar.h"
#include "review/tracking_session.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

void ReviewPlayer::build_viewer_column()
{
    outer_ = new QHBoxLayout(this);
    outer_->setContentsMargins(16, 16, 16, 16);
    outer_->setSpacing(0);
    left_holder_ = new QWidget;
    left_ = new QVBoxLayout(left_holder_);
    left_->setContentsMargins(0, 0, 8, 0);
    left_->setSpacing(8);

    const QStringList legend = hint_legend_items({_("Click a box to include or exclude it."),
                                                  _("Solid red = will be blurred"), _("\u2715 green = excluded"),
                                                  _("dashed = added by you")});
    hint = new WrapLabel(legend.join(QStringLiteral("    ")));
    default_hint_ = hint->text();
    left_->addWidget(hint);

    canvas = new VideoCanvas;
    canvas->set_source_size(analysis->width, analysis->height);
    // The face list is made after the canvas; these reach it once it is there.
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->toggle_track(id); });
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->reveal_row(id); });
    connect(canvas, &VideoCanvas::boxClicked, this, [this](int id) { faces_->select_only(id); });
    connect(canvas, &VideoCanvas::emptyClicked, this, [this] { faces_->set_selection({}); });
    connect(canvas, &VideoCanvas::manualBoxCreated, this, &ReviewPlayer::on_manual_box_created);
    connect(canvas, &VideoCanvas::manualBoxMoved, this, &ReviewPlayer::on_manual_box_moved);
    connect(canvas, &VideoCanvas::createCancelled, this, &ReviewPlayer::cancel_draw_mode);
    left_->addWidget(canvas, 1);
    connect(canvas, &VideoCanvas::zoomChanged, this, &ReviewPlayer::on_zoom_changed);

    auto* controls = new QHBoxLayout;
    controls->addStretch(1);
    prev_btn = with_icon(new QPushButton, QStringLiteral("prev-frame"));
    prev_btn->setToolTip(_("Previous frame  (Left arrow)"));
    connect(prev_btn, &QPushButton::clicked, this, [this] { step(-1); });
    play_btn = with_icon(new QPushButton(_("Play")), QStringLiteral("play"));
    play_btn->setToolTip(_("Play / Pause  (Space)"));
    connect(play_btn, &QPushButton::clicked, this, [this] { toggle_play(); });
    next_btn = with_icon(new QPushButton, QStringLiteral("next-frame"));
    next_btn->setToolTip(_("Next frame  (Right arrow)"));
    connect(next_btn, &QPushButton::clicked, this, [this] { step(1); });
    for (QPushButton* b : {prev_btn, next_btn}) {
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(300);
        b->setAutoRepeatInterval(60);
    }
    play_step_ = 1;
    speed_btn = new QPushButton(QStringLiteral("2x"));
    speed_btn->setCheckable(true);
    speed_btn->setToolTip(
        tip(_("Play at double speed, showing every other frame. The exported video always uses every frame.")));
    connect(speed_btn, &QPushButton::toggled, this, [this](bool on) { on_speed_toggled(speed_btn, on); });
    speed4_btn = new QPushButton(QStringLiteral("4x"));
    speed4_btn->setCheckable(true);
    speed4_btn->setToolTip(
        tip(_("Play at four times the speed, showing one frame in four. The exported video always uses every frame.")));
    connect(speed4_btn, &QPushButton::toggled, this, [this](bool on) { on_speed_toggled(speed4_btn, on); });
    for (QPushButton* b : {prev_btn, next_btn, speed_btn, speed4_btn}) b->setFixedWidth(50);
    play_btn->ensurePolished();
    int widest_play = 96;
    for (const QString& text : {_("Pause"), _("Play")}) {
        play_btn->setText(text);
        widest_play = std::max(widest_play, play_btn->sizeHint().width());
    }
    play_btn->setFixedWidth(widest_play);
    for (QPushButton* b : {prev_btn, play_btn, next_btn, speed_btn, speed4_btn}) controls->addWidget(b);
    controls->addStretch(1);

    frame_label = new QLabel;
    frame_label->ensurePolished();
    frame_label->setFixedWidth(
        QFontMetrics(frame_label->font()).horizontalAdvance(widest_caption(analysis->frame_count, analysis->fps)) + 8);
    frame_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(frame_label);

    slider = new SeekSlider(Qt::Horizontal);
    slider->setRange(0, std::max(0, analysis->frame_count - 1));
    slider->setPageStep(seek_page_step(analysis->frame_count));
    slider->setToolTip(_("Drag to move through the video."));
    connect(slider, &QSlider::valueChanged, this, &ReviewPlayer::on_slider_value_changed);

    transport_box = new QWidget;
    auto* transport_layout = new QVBoxLayout(transport_box);
    transport_layout->setContentsMargins(0, 0, 0, 0);
    transport_layout->setSpacing(6);
    transport_layout->addLayout(controls);
    transport_layout->addWidget(slider);
    left_->addWidget(transport_box);

    timeline = new TrackTimeline(analysis->frame_count);
    timeline->setToolTip(tip(_("Where things are hidden. Faded means a box stopped following its object: check it "
                               "there. Click to jump.")));
    timeline->set_manual_tracks(&analysis->manual_tracks);
    refresh_density();
    connect(timeline, &TrackTimeline::seekRequested, this, &ReviewPlayer::seek);
    left_->addWidget(timeline);
}

void ReviewPlayer::build_drawing_rows()
{
    auto* draw_row = new QHBoxLayout;
    draw_row->setSpacing(6);
    add_face_btn = with_icon(new QPushButton(_("Add box")), QStringLiteral("add-face"));
    add_face_btn->setCheckable(true);
    add_face_btn->setToolTip(tip(_("Draw a box over anything that was missed. It stays where you put it.")));
    connect(add_face_btn, &QPushButton::toggled, this, &ReviewPlayer::on_add_face_toggled);
    track_btn = with_icon(new QPushButton(_("Track")), QStringLiteral("track"));
    track_btn->setCheckable(true);
    track_btn->setToolTip(tip(_("Draw a box around something that moves: it follows it through the video.")));
    connect(track_btn, &QPushButton::toggled, this, &ReviewPlayer::on_track_toggled);
    for (QPushButton* b : {add_face_btn, track_btn}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        draw_row->addWidget(b);
    }
    draw_row->addStretch(1);
    left_->addLayout(draw_row);

    build_zoom_overlay();

    auto* mark_row = new QHBoxLayout;
    mark_row->setSpacing(6);
    mute_btn = with_icon(new QPushButton(_("Add silence")), QStringLiteral("silence"));
    mute_btn->setToolTip(tip(_("Silence the sound from here, for a name or a number said out loud. Adjust the end in "
                               "the Audio tab.")));
    connect(mute_btn, &QPushButton::clicked, this, [this] { audio_->add_range(QStringLiteral("mute")); });
    voice_range_btn = with_icon(new QPushButton(_("Add voice disguise")), QStringLiteral("disguise"));
    voice_range_btn->setToolTip(tip(_("Disguise the voice from here. Adjust the end in the Audio tab - or use Whole "
                                      "track there. Nothing marked, nothing disguised.")));
    connect(voice_range_btn, &QPushButton::clicked, this, [this] { audio_->add_range(QStringLiteral("voice")); });
    range_hint = new QLabel;
    range_hint->setEnabled(false);
    mark_row->addWidget(mute_btn);
    mark_row->addWidget(voice_range_btn);
    mark_row->addWidget(range_hint, 1);
    left_->addLayout(mark_row);
}

void ReviewPlayer::build_tracking_bar()
{
    auto* bar = new TrackingBar;
    tracking_bar = bar;
    TrackingSession::Page page;
    page.frame = [this] { return frame_idx_; };
    page.show_tracked = [this](int idx, const QImage& picture) { show_tracked_frame(idx, picture); };
    page.hold_frame = [this](int idx) { hold_frame(idx); };
    page.redraw = [this] { redraw(); };
    page.refresh_boxes = [this] { refresh_boxes(); };
    page.decided = [this] {
        std::set<int> ids;
        for (const auto& [id, settings] : session_->decisions()) ids.insert(id);
        return ids;
    };
    page.hint = [this](const std::optional<QString>& text) { hint->setText(text.value_or(default_hint_)); };
    page.lock = [this](bool active) { lock_for_tracking(active); };
    page.drop_row = [this](int track_id) { drop_track_row(track_id); };
    page.closed = [this](std::optional<int> track_id) { after_tracking(track_id); };
    tracking_session_ = new TrackingSession(analysis, input_path, bar, canvas, std::move(page), this);
    connect(tracking_session_, &TrackingSession::activeChanged, this, &ReviewPlayer::trackingActiveChanged);
    tracking_label = bar->label;
    track_back_btn = bar->back_btn;
    track_fwd_btn = bar->fwd_btn;
    track_pause_btn = bar->pause_btn;
    track_exit_btn = bar->exit_btn;
    track_keep_btn = bar->keep_btn;
    track_speed_btn = bar->speed_btn;
    track_discard_btn = bar->discard_btn;
    left_->insertWidget(2, tracking_bar);
}

} // namespace veilmark::review
