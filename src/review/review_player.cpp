// The review page's construction and release.
#include "review/review_player.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "review/clock_player.h"
#include "review/preview_renderer.h"
#include "review/review_playback.h"
#include "review/track_timeline.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"

namespace veilmark::review {

QString default_confirm_label()
{
    static const QString text = _("Confirm and export");
    return text;
}

QString voice_notice()
{
    static const QString text = _("Original voice here \u00b7 disguised in the export \u00b7 Listen to hear it");
    return text;
}

namespace {

// The widest caption this video can show: the last frame's with every digit an 8.
QString widest_caption(int frame_count, double fps)
{
    QString text = frame_caption(std::max(0, frame_count - 1), frame_count, fps);
    for (QChar& c : text)
        if (c.isDigit()) c = QLatin1Char('8');
    return text;
}

QPushButton* step_button(const QString& role, const QString& tooltip, QWidget* parent)
{
    auto* b = with_icon(new QPushButton(parent), role);
    b->setToolTip(tooltip);
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(300);
    b->setAutoRepeatInterval(60);
    b->setFixedWidth(50);
    return b;
}

QPushButton* speed_button(const QString& text, const QString& tooltip, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setToolTip(tip(tooltip));
    b->setFixedWidth(50);
    return b;
}

} // namespace

ReviewPlayer::ReviewPlayer(const QString& input_path_, std::shared_ptr<AnalysisResult> analysis_,
                           std::optional<ReviewState> initial_state, const QString& confirm_label,
                           std::optional<std::map<int, QPixmap>> thumbnails, QWidget* parent,
                           RendererMaker make_renderer)
    : QWidget(parent), input_path(input_path_), analysis(std::move(analysis_))
{
    (void)confirm_label;
    const int strength = init_settings_and_decisions(initial_state);
    init_working_state(std::move(thumbnails));
    const bool play_audio = read_setting(settings_, QStringLiteral("review/play_audio")).toBool();

    auto* column = new QVBoxLayout(this);
    canvas = new VideoCanvas;
    canvas->set_source_size(analysis->width, analysis->height);
    connect(canvas, &VideoCanvas::zoomChanged, this, &ReviewPlayer::on_zoom_changed);
    column->addWidget(canvas, 1);

    transport_box = new QWidget(this);
    auto* row = new QHBoxLayout(transport_box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    prev_btn = step_button(QStringLiteral("prev-frame"), _("Previous frame  (Left arrow)"), transport_box);
    connect(prev_btn, &QPushButton::clicked, this, [this] { step(-1); });
    play_btn = with_icon(new QPushButton(_("Pause"), transport_box), QStringLiteral("play"));
    const int pause_w = play_btn->sizeHint().width();
    play_btn->setText(_("Play"));
    play_btn->setFixedWidth(std::max({96, pause_w, play_btn->sizeHint().width()}));
    play_btn->setToolTip(_("Play / Pause  (Space)"));
    connect(play_btn, &QPushButton::clicked, this, [this] { toggle_play(); });
    next_btn = step_button(QStringLiteral("next-frame"), _("Next frame  (Right arrow)"), transport_box);
    connect(next_btn, &QPushButton::clicked, this, [this] { step(1); });
    speed_btn = speed_button(
        QStringLiteral("2x"),
        _("Play at double speed, showing every other frame. The exported video always uses every frame."),
        transport_box);
    speed4_btn = speed_button(
        QStringLiteral("4x"),
        _("Play at four times the speed, showing one frame in four. The exported video always uses every frame."),
        transport_box);
    connect(speed_btn, &QPushButton::toggled, this, [this](bool on) { on_speed_toggled(speed_btn, on); });
    connect(speed4_btn, &QPushButton::toggled, this, [this](bool on) { on_speed_toggled(speed4_btn, on); });
    frame_label = new QLabel(transport_box);
    frame_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    frame_label->setFixedWidth(
        QFontMetrics(frame_label->font()).horizontalAdvance(widest_caption(analysis->frame_count, analysis->fps)) + 8);
    row->addWidget(prev_btn);
    row->addWidget(play_btn);
    row->addWidget(next_btn);
    row->addWidget(speed_btn);
    row->addWidget(speed4_btn);
    row->addStretch(1);
    row->addWidget(frame_label);
    column->addWidget(transport_box);

    slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, std::max(0, analysis->frame_count - 1));
    slider->setToolTip(_("Drag to move through the video."));
    connect(slider, &QSlider::valueChanged, this, &ReviewPlayer::on_slider_value_changed);
    column->addWidget(slider);

    timeline = new TrackTimeline(analysis->frame_count, this);
    timeline->setToolTip(tip(_("Where things are hidden. Faded means a box stopped following its object: check it "
                               "there. Click to jump.")));
    timeline->set_manual_tracks(&analysis->manual_tracks);
    refresh_density();
    connect(timeline, &TrackTimeline::seekRequested, this, &ReviewPlayer::seek);
    column->addWidget(timeline);

    build_zoom_overlay();

    play_audio_check = new Switch(_("Play the sound while the video plays"), this);
    play_audio_check->setToolTip(tip(_("Hear the video while it plays, in time with the picture. The picture skips "
                                       "frames to keep up. Off during fast playback.")));
    play_audio_check->setChecked(play_audio);
    connect(play_audio_check, &QCheckBox::toggled, this, &ReviewPlayer::on_play_audio_toggled);
    column->addWidget(play_audio_check);
    if (!audio_available()) play_audio_check->hide();

    // The intensity; the side panel gives it its place.
    blur_slider = new QSlider(Qt::Horizontal, this);
    blur_slider->setRange(3, 201);
    blur_slider->setValue(strength);
    blur_slider->hide();

    if (is_still_) {
        transport_box->hide();
        timeline->hide();
    }

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ReviewPlayer::advance);

    const QString source = analysis->video_path(input_path);
    renderer_ = make_renderer ? make_renderer(source, *analysis) : std::make_unique<PreviewRenderer>(source, *analysis);
    connect(renderer_.get(), &PreviewRenderer::ready, this, &ReviewPlayer::on_preview_ready, Qt::QueuedConnection);

    show_frame(0);
    refresh_timeline();

    play_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(play_shortcut_, &QShortcut::activated, this, &ReviewPlayer::toggle_play);
}

ReviewPlayer::~ReviewPlayer()
{
    release();
}

void ReviewPlayer::release()
{
    if (timer_) timer_->stop();
    playing_ = false;
    clock_start_pending_ = false;
    if (renderer_) renderer_->stop();
    if (clock_player_) {
        clock_player_->stop();
        clock_player_->setSource(QUrl());
    }
    released_ = true;
}

ShapeMargins ReviewPlayer::margins() const { return margin_values_; }

bool ReviewPlayer::placing_track_box() const { return false; }

void ReviewPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    slider->setFocus();
}

void ReviewPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (canvas && canvas->width() > 0 && !playing_ && !released_) redraw();
}

} // namespace veilmark::review
