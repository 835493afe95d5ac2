// The review page's viewer column: its widgets, built in the order the page shows them.
#include "review/viewer_column.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "core/pymath.h"
#include "detection/analysis_result.h"
#include "editing/track_joins.h"
#include "review/review_page_state.h"
#include "review/review_playback.h"
#include "review/review_settings.h"
#include "review/seek_slider.h"
#include "review/track_timeline.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

ViewerColumn::ViewerColumn(const AnalysisResult& analysis, QWidget* parent) : QWidget(parent), analysis_(analysis)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 8, 0);
    column_->setSpacing(8);
    build_viewer_column();
    build_drawing_rows();
}

void ViewerColumn::build_viewer_column()
{
    const QStringList legend = hint_legend_items({_("Click a box to include or exclude it."),
                                                  _("Solid red = will be blurred"), _("\u2715 green = excluded"),
                                                  _("dashed = added by you")});
    hint = new WrapLabel(legend.join(QStringLiteral("    ")));
    column_->addWidget(hint);

    canvas = new VideoCanvas;
    canvas->set_source_size(analysis_.width, analysis_.height);
    column_->addWidget(canvas, 1);
    connect(canvas, &VideoCanvas::zoomChanged, this, &ViewerColumn::on_zoom_changed);

    auto* controls = new QHBoxLayout;
    controls->addStretch(1);
    prev_btn = with_icon(new QPushButton, QStringLiteral("prev-frame"));
    prev_btn->setToolTip(_("Previous frame  (Left arrow)"));
    play_btn = with_icon(new QPushButton(_("Play")), QStringLiteral("play"));
    play_btn->setToolTip(_("Play / Pause  (Space)"));
    next_btn = with_icon(new QPushButton, QStringLiteral("next-frame"));
    next_btn->setToolTip(_("Next frame  (Right arrow)"));
    for (QPushButton* b : {prev_btn, next_btn}) {
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(300);
        b->setAutoRepeatInterval(60);
    }
    speed_btn = new QPushButton(QStringLiteral("2x"));
    speed_btn->setCheckable(true);
    speed_btn->setToolTip(
        tip(_("Play at double speed, showing every other frame. The exported video always uses every frame.")));
    speed4_btn = new QPushButton(QStringLiteral("4x"));
    speed4_btn->setCheckable(true);
    speed4_btn->setToolTip(
        tip(_("Play at four times the speed, showing one frame in four. The exported video always uses every frame.")));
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
        QFontMetrics(frame_label->font()).horizontalAdvance(widest_caption(analysis_.frame_count, analysis_.fps)) + 8);
    frame_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(frame_label);

    slider = new SeekSlider(Qt::Horizontal);
    slider->setRange(0, std::max(0, analysis_.frame_count - 1));
    slider->setPageStep(seek_page_step(analysis_.frame_count));
    slider->setToolTip(_("Drag to move through the video."));

    transport_box = new QWidget;
    auto* transport_layout = new QVBoxLayout(transport_box);
    transport_layout->setContentsMargins(0, 0, 0, 0);
    transport_layout->setSpacing(6);
    transport_layout->addLayout(controls);
    transport_layout->addWidget(slider);
    column_->addWidget(transport_box);

    timeline = new TrackTimeline(analysis_.frame_count);
    timeline->setToolTip(tip(_("Where things are hidden. Faded means a box stopped following its object: check it "
                               "there. Click to jump.")));
    timeline->set_manual_tracks(&analysis_.manual_tracks);
    column_->addWidget(timeline);
}

void ViewerColumn::build_drawing_rows()
{
    auto* draw_row = new QHBoxLayout;
    draw_row->setSpacing(6);
    add_face_btn = with_icon(new QPushButton(_("Add box")), QStringLiteral("add-face"));
    add_face_btn->setCheckable(true);
    add_face_btn->setToolTip(tip(_("Draw a box over anything that was missed. It stays where you put it.")));
    track_btn = with_icon(new QPushButton(_("Track")), QStringLiteral("track"));
    track_btn->setCheckable(true);
    track_btn->setToolTip(tip(_("Draw a box around something that moves: it follows it through the video.")));
    for (QPushButton* b : {add_face_btn, track_btn}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        draw_row->addWidget(b);
    }
    draw_row->addStretch(1);
    column_->addLayout(draw_row);

    build_zoom_overlay();

    auto* mark_row = new QHBoxLayout;
    mark_row->setSpacing(6);
    mute_btn = with_icon(new QPushButton(_("Add silence")), QStringLiteral("silence"));
    mute_btn->setToolTip(tip(_("Silence the sound from here, for a name or a number said out loud. Adjust the end in "
                               "the Audio tab.")));
    voice_range_btn = with_icon(new QPushButton(_("Add voice disguise")), QStringLiteral("disguise"));
    voice_range_btn->setToolTip(tip(_("Disguise the voice from here. Adjust the end in the Audio tab - or use Whole "
                                      "track there. Nothing marked, nothing disguised.")));
    range_hint = new QLabel;
    range_hint->setEnabled(false);
    mark_row->addWidget(mute_btn);
    mark_row->addWidget(voice_range_btn);
    mark_row->addWidget(range_hint, 1);
    column_->addLayout(mark_row);
}

void ViewerColumn::build_zoom_overlay()
{
    auto* pill = new QFrame(canvas);
    pill->setObjectName(QStringLiteral("zoomOverlay"));
    pill->setStyleSheet(QStringLiteral(
        "QFrame#zoomOverlay { background: rgba(20,20,24,160); border-radius: 8px; }"
        "QFrame#zoomOverlay QPushButton { background: rgba(255,255,255,32); color: white; border: none; "
        "border-radius: 5px; font-weight: 600; padding: 0px; }"
        "QFrame#zoomOverlay QPushButton:hover { background: rgba(255,255,255,64); }"
        "QFrame#zoomOverlay QPushButton:disabled { color: rgba(255,255,255,90); }"
        "QFrame#zoomOverlay QLabel { color: white; }"));
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);

    auto* out = new QPushButton(QStringLiteral("\u2212"), pill);
    out->setFixedSize(26, 22);
    out->setToolTip(_("Zoom out"));
    connect(out, &QPushButton::clicked, canvas, &VideoCanvas::zoom_out);
    zoom_label = new QLabel(QStringLiteral("100%"), pill);
    zoom_label->setAlignment(Qt::AlignCenter);
    zoom_label->setFixedWidth(42);
    zoom_label->setToolTip(_("Scroll to zoom, drag to move around"));
    auto* in = new QPushButton(QStringLiteral("+"), pill);
    in->setFixedSize(26, 22);
    in->setToolTip(_("Zoom in"));
    connect(in, &QPushButton::clicked, canvas, &VideoCanvas::zoom_in);
    zoom_fit_btn = new QPushButton(_("Fit"), pill);
    zoom_fit_btn->setFixedSize(36, 22);
    zoom_fit_btn->setToolTip(_("Show the whole frame"));
    connect(zoom_fit_btn, &QPushButton::clicked, canvas, &VideoCanvas::reset_view);
    row->addWidget(out);
    row->addWidget(zoom_label);
    row->addWidget(in);
    row->addWidget(zoom_fit_btn);
    zoom_fit_btn->setEnabled(false);
    zoom_fit_btn->ensurePolished();
    zoom_fit_btn->setFixedWidth(std::max(36, zoom_fit_btn->sizeHint().width() + 8));
    canvas->set_overlay(pill);
}

void ViewerColumn::on_zoom_changed(double zoom)
{
    zoom_label->setText(QStringLiteral("%1%").arg(pymath::round_int(zoom * 100)));
    zoom_fit_btn->setEnabled(zoom > ZOOM_MIN + 0.001);
}

void ViewerColumn::add_tracking_bar(QWidget* bar) { column_->insertWidget(2, bar); }

void ViewerColumn::hide_video_controls()
{
    for (QWidget* w : {transport_box, static_cast<QWidget*>(timeline), static_cast<QWidget*>(mute_btn),
                       static_cast<QWidget*>(voice_range_btn), static_cast<QWidget*>(range_hint),
                       static_cast<QWidget*>(track_btn)})
        w->hide();
}

void ViewerColumn::refresh_timeline()
{
    const QColor follow(is_dark() ? ACCENT_DARK : ACCENT_LIGHT);
    timeline->set_manual_tracks(&analysis_.manual_tracks);
    timeline->set_lanes(timeline_lanes(analysis_, follow));
    timeline->set_bridges(track_joins::bridge_spans(analysis_));
}

void ViewerColumn::show_playing(bool playing)
{
    play_btn->setText(playing ? _("Pause") : _("Play"));
    play_btn->setIcon(icon(playing ? QStringLiteral("pause") : QStringLiteral("play")));
}

} // namespace veilmark::review
