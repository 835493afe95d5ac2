// The review page's viewer column: its widgets, built in the order the page shows them.
#include "review/viewer_column.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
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
#include "review/tracking_bar.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

// Has no full stop, because add_box_hint adds one; track_box_prompt is built the same way. As
// functions, they look up the translation at each call.
QString add_box_prompt() { return _("Drag a box over anything you want to hide"); }

QString track_box_prompt() { return _("Drag a box around the object to follow"); }

QString add_box_hint() { return add_box_prompt() + QStringLiteral("."); }

QString track_box_hint()
{
    // The translated tail starts with the full stop and the space that join it to the prompt, so a
    // translation has to keep both.
    return track_box_prompt() + _(". The blur is off here, so the box is sized against the object itself.");
}

// The order of the calls matters: the drawing rows go into the dock layout and connect to the
// canvas, both made by build_viewer_column, and keep_room measures rows from both.
ViewerColumn::ViewerColumn(const AnalysisResult& analysis, const media::FrameClock& clock, QWidget* parent)
    : QWidget(parent), analysis_(analysis)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 8, 0);
    column_->setSpacing(8);
    build_viewer_column(clock);
    build_drawing_rows();
    keep_room();
}

void ViewerColumn::build_viewer_column(const media::FrameClock& clock)
{
    const QStringList legend = hint_legend_items({_("Click a box to include or exclude it."),
                                                  _("Solid red = will be blurred"), _("\u2715 green = excluded"),
                                                  _("dashed = added by you")});
    hint = new WrapLabel(legend.join(QStringLiteral("    ")));
    // A longer hint grows up into the kept room, so the legend sits right over the picture.
    hint->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // Names the legend and both drawing hints, the texts to keep room for, so a swap between them
    // need not shift the canvas below.
    hint->keep_room_for({hint->text(), add_box_hint(), track_box_hint()});
    column_->addWidget(hint);

    canvas = new VideoCanvas;
    canvas->set_source_size(analysis_.width, analysis_.height);
    // The canvas alone has a stretch factor and so takes the spare height; the dock below it is
    // held at a fixed height by keep_room.
    column_->addWidget(canvas, 1);
    connect(canvas, &VideoCanvas::zoomChanged, this, &ViewerColumn::on_zoom_changed);

    dock = new QWidget;
    dock_layout_ = new QVBoxLayout(dock);
    dock_layout_->setContentsMargins(0, 0, 0, 0);
    dock_layout_->setSpacing(8);
    column_->addWidget(dock);

    auto* controls = new QHBoxLayout;
    // Kept so that place_caption can move the frame caption into and out of this row.
    controls_ = controls;
    controls->addStretch(1);
    prev_btn = with_icon(new QPushButton, QStringLiteral("prev-frame"));
    prev_btn->setToolTip(_("Previous frame  (Left arrow)"));
    play_btn = with_icon(new QPushButton(_("Play")), QStringLiteral("play"));
    play_btn->setToolTip(_("Play / Pause  (Space)"));
    next_btn = with_icon(new QPushButton, QStringLiteral("next-frame"));
    next_btn->setToolTip(_("Next frame  (Right arrow)"));
    // Holding a button steps on: the first repeat comes after 300 ms and the next ones every 60
    // ms, so about twelve steps in the first second.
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
    // The style has to be applied before measuring, or the size hint could come from another font.
    // The button gets the wider of its two texts, at least 96, so it keeps its width when the text
    // changes: hints of 104 and 92 give 104. "Play" is measured last because that text stays on
    // the button.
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
    // Sized for the widest caption the video can need, plus 8 pixels, so the buttons beside it do
    // not shift as the caption changes.
    frame_label->setFixedWidth(
        QFontMetrics(frame_label->font()).horizontalAdvance(widest_caption(analysis_.frame_count, clock)) + 8);
    frame_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(frame_label);

    slider = new SeekSlider(Qt::Horizontal);
    // Frames count from 0, so 300 frames give 0 to 299. The lower bound keeps an empty video at 0
    // to 0 instead of a range that ends at -1.
    slider->setRange(0, std::max(0, analysis_.frame_count - 1));
    slider->setPageStep(seek_page_step(analysis_.frame_count));
    slider->setToolTip(_("Drag to move through the video."));

    transport_box = new QWidget;
    // A fixed vertical policy keeps this box from taking spare height in the dock, which goes to
    // the stretch under the last row.
    transport_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    transport_layout_ = new QVBoxLayout(transport_box);
    transport_layout_->setContentsMargins(0, 0, 0, 0);
    transport_layout_->setSpacing(6);
    transport_layout_->addLayout(controls);
    transport_layout_->addWidget(slider);
    dock_layout_->addWidget(transport_box);

    timeline = new TrackTimeline(analysis_.frame_count);
    timeline->setToolTip(tip(_("Where things are hidden. Faded means a box stopped following its object: check it "
                               "there. Click to jump.")));
    timeline->set_manual_tracks(&analysis_.manual_tracks);
    timeline_room = new QScrollArea;
    timeline_room->setFrameShape(QFrame::NoFrame);
    timeline_room->setWidgetResizable(true);
    timeline_room->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timeline_room->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The height depends on KEPT_LANES and not on the number of tracks, so further lanes scroll
    // and the dock stays as it is. keep_room reads this height back.
    timeline_room->setFixedHeight(KEPT_LANES * (TrackTimeline::LANE_H + TrackTimeline::LANE_GAP) + 2);
    timeline_room->viewport()->setAutoFillBackground(false);
    timeline_room->setAlignment(Qt::AlignTop);
    timeline_room->setWidget(timeline);
    dock_layout_->addWidget(timeline_room);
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
    draw_row_ = draw_row;
    dock_layout_->addLayout(draw_row);

    // Has to follow both the stretch, which pushes the pill to the right end of the row, and the
    // assignment of draw_row_, which the pill is added to.
    build_zoom_pill();

    auto* mark_row = new QHBoxLayout;
    mark_row->setSpacing(6);
    mute_btn = with_icon(new QPushButton(_("Add silence")), QStringLiteral("silence"));
    mute_btn->setToolTip(tip(_("Silence the sound from here, for a name or a number said out loud. Adjust the end in "
                               "the Audio tab.")));
    voice_range_btn = with_icon(new QPushButton(_("Add voice disguise")), QStringLiteral("disguise"));
    voice_range_btn->setToolTip(tip(_("Disguise the voice from here. Adjust the end in the Audio tab - or use Whole "
                                      "track there. Nothing marked, nothing disguised.")));
    range_hint = new QLabel;
    // Disabled only for its look: a label in this state is drawn in the palette's muted text
    // colour.
    range_hint->setEnabled(false);
    mark_row->addWidget(mute_btn);
    mark_row->addWidget(voice_range_btn);
    mark_row->addWidget(range_hint, 1);
    dock_layout_->addLayout(mark_row);
    // What the present state leaves of the kept room goes under the rows.
    dock_layout_->addStretch(1);
}

// The zoom sits in the drawing row, as a player keeps its controls in its bar: over the picture
// it would hide a corner of it, and a box there, whenever the frame fills the canvas.
void ViewerColumn::build_zoom_pill()
{
    auto* pill = new QFrame;
    zoom_pill = pill;
    // The style sheet below selects by this name, so the two have to change together. Without the
    // rule, the buttons would get back the side padding of the general style, which leaves little
    // of their 30 pixels for the sign.
    pill->setObjectName(QStringLiteral("zoomOverlay"));
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pill->setStyleSheet(
        QStringLiteral("QFrame#zoomOverlay QPushButton { padding-left: 0px; padding-right: 0px; }"));
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    auto* out = new QPushButton(QStringLiteral("\u2212"), pill);
    out->setFixedWidth(30);
    out->setToolTip(_("Zoom out"));
    // The buttons call the canvas directly. The label and the Fit button follow through
    // zoomChanged, so they also keep up with the wheel.
    connect(out, &QPushButton::clicked, canvas, &VideoCanvas::zoom_out);
    zoom_label = new QLabel(QStringLiteral("100%"), pill);
    zoom_label->setAlignment(Qt::AlignCenter);
    zoom_label->ensurePolished();
    // Measured on a three-digit sample so the pill keeps its width while zooming. A zoom range
    // that reaches four digits would need a longer sample.
    zoom_label->setFixedWidth(QFontMetrics(zoom_label->font()).horizontalAdvance(QStringLiteral("800%")) + 8);
    zoom_label->setToolTip(_("Scroll to zoom, drag to move around"));
    auto* in = new QPushButton(QStringLiteral("+"), pill);
    in->setFixedWidth(30);
    in->setToolTip(_("Zoom in"));
    connect(in, &QPushButton::clicked, canvas, &VideoCanvas::zoom_in);
    zoom_fit_btn = new QPushButton(_("Fit"), pill);
    zoom_fit_btn->setToolTip(_("Show the whole frame"));
    connect(zoom_fit_btn, &QPushButton::clicked, canvas, &VideoCanvas::reset_view);
    row->addWidget(out);
    row->addWidget(zoom_label);
    row->addWidget(in);
    row->addWidget(zoom_fit_btn);
    // The canvas starts at zoom 1.0 and emits no signal for it, so the first state is set by hand.
    zoom_fit_btn->setEnabled(false);
    zoom_fit_btn->ensurePolished();
    zoom_fit_btn->setFixedWidth(std::max(36, zoom_fit_btn->sizeHint().width() + 8));
    draw_row_->addWidget(pill);
}

// A zoom of 1.25 shows as 125%. The margin of 0.001 keeps a rounding remainder just above the
// minimum from enabling Fit.
void ViewerColumn::on_zoom_changed(double zoom)
{
    zoom_label->setText(QStringLiteral("%1%").arg(pymath::round_int(zoom * 100)));
    zoom_fit_btn->setEnabled(zoom > ZOOM_MIN + 0.001);
}

// Index 0 puts the bar at the top of the dock, above the transport controls that show_tracking
// hides. The room is measured again because the bar may need more height than what it replaces.
void ViewerColumn::add_tracking_bar(TrackingBar* bar)
{
    bar_ = bar;
    dock_layout_->insertWidget(0, bar);
    keep_room();
}

// While a pass runs, the transport controls and the mark row make way, but the timeline and the
// drawing row stay. keep_room has already allowed for both states, so the canvas does not change
// size.
void ViewerColumn::show_tracking(bool active)
{
    transport_box->setVisible(!active);
    if (still_) return;
    for (QWidget* w : {static_cast<QWidget*>(mute_btn), static_cast<QWidget*>(voice_range_btn),
                       static_cast<QWidget*>(range_hint)})
        w->setVisible(!active);
}

void ViewerColumn::hide_video_controls()
{
    // Set before keep_room, which then counts the drawing row alone. Adding a box and zooming stay
    // available.
    still_ = true;
    for (QWidget* w : {transport_box, static_cast<QWidget*>(timeline), static_cast<QWidget*>(timeline_room),
                       static_cast<QWidget*>(mute_btn), static_cast<QWidget*>(voice_range_btn),
                       static_cast<QWidget*>(range_hint), static_cast<QWidget*>(track_btn)})
        w->hide();
    keep_room();
}

bool ViewerColumn::event(QEvent* event)
{
    // A child's size changed (a theme, a text): the kept room is measured again before the
    // column is laid out.
    if (event->type() == QEvent::LayoutRequest) keep_room();
    return QWidget::event(event);
}

void ViewerColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The caption goes first: moving it to a line of its own makes the transport box taller, and
    // keep_room has to measure the result.
    place_caption();
    keep_room();
}

// Puts the frame caption at the end of the button row if it fits, else on its own line between the
// buttons and the slider.
void ViewerColumn::place_caption()
{
    const QMargins margins = column_->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    // A column without width has not been laid out yet, so there is nothing to judge by.
    if (room <= 0) return;
    const bool in_row = controls_->indexOf(frame_label) >= 0;
    // One spacing per button covers the gaps up to the caption. With four buttons of 50, a play
    // button of 96 and a spacing of 6 this is 326; a caption of 120 then needs 446, so a room of
    // 440 sends it to its own line.
    int buttons = 0;
    for (QPushButton* b : {prev_btn, play_btn, next_btn, speed_btn, speed4_btn})
        buttons += b->width() + controls_->spacing();
    const bool fits = buttons + frame_label->width() <= room;
    // The layouts are touched only when the answer changes, since each change asks for another
    // layout pass.
    if (fits == in_row) return;
    if (fits) {
        transport_layout_->removeWidget(frame_label);
        controls_->addWidget(frame_label);
    } else {
        controls_->removeWidget(frame_label);
        transport_layout_->insertWidget(1, frame_label, 0, Qt::AlignRight);
    }
}

// Fixes the dock at the height of its taller state, normal or tracking, so a switch does not
// resize the picture. With a spacing of 8, a drawing row of 30 and a timeline of 60, `rows` is 98.
// A transport box of 70 and marks of 30 make 214. A bar of 90 needs only 196 and changes nothing,
// while one of 120 raises the height to 226.
void ViewerColumn::keep_room()
{
    // The flag stops a nested call, should setting the height lead back here.
    if (keeping_ || !dock_layout_) return;
    keeping_ = true;
    const int spacing = dock_layout_->spacing();
    const QMargins margins = column_->contentsMargins();
    const int width = std::max(1, this->width() - margins.left() - margins.right());
    int rows = draw_row_->sizeHint().height();
    if (!still_) rows += spacing + timeline_room->height();
    int shown = rows;
    if (!still_) {
        int marks = 0;
        // Size hints, unlike present heights, also count for widgets that are hidden during a
        // pass, so the result is the same in both states.
        for (QWidget* w : {static_cast<QWidget*>(mute_btn), static_cast<QWidget*>(voice_range_btn),
                           static_cast<QWidget*>(range_hint)})
            marks = std::max(marks, w->sizeHint().height());
        shown += transport_box->sizeHint().height() + spacing + marks + spacing;
    }
    if (bar_ && !still_) shown = std::max(shown, bar_->height_for(width) + spacing + rows);
    // Applied only if it differs, since a new height asks for a layout and so brings another call
    // through event().
    if (dock->minimumHeight() != shown || dock->maximumHeight() != shown) dock->setFixedHeight(shown);
    keeping_ = false;
}
// Lanes and bridges are computed from analysis_ and the present theme's accent, so a change to
// either needs another call to show.
void ViewerColumn::refresh_timeline()
{
    const QColor follow(is_dark() ? ACCENT_DARK : ACCENT_LIGHT);
    timeline->set_manual_tracks(&analysis_.manual_tracks);
    timeline->set_lanes(timeline_lanes(analysis_, follow));
    timeline->set_bridges(track_joins::bridge_spans(analysis_));
}

// Changes only the look of the button and starts or stops nothing. Both texts fit the width fixed
// when the button was built.
void ViewerColumn::show_playing(bool playing)
{
    play_btn->setText(playing ? _("Pause") : _("Play"));
    play_btn->setIcon(icon(playing ? QStringLiteral("pause") : QStringLiteral("play")));
}

} // namespace veilmark::review
