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

    build_viewer_column();
    build_drawing_rows();
    build_tracking_bar();
    // Until the side panel takes its place beside it, the column fills the page.
    outer_->addWidget(left_holder_, 1);

    play_audio_check = new Switch(_("Play the sound while the video plays"), this);
    play_audio_check->setToolTip(tip(_("Hear the video while it plays, in time with the picture. The picture skips "
                                       "frames to keep up. Off during fast playback.")));
    play_audio_check->setChecked(play_audio);
    connect(play_audio_check, &QCheckBox::toggled, this, &ReviewPlayer::on_play_audio_toggled);
    left_->addWidget(play_audio_check);
    if (!audio_available()) play_audio_check->hide();

    // The intensity; the side panel gives it its place.
    blur_slider = new QSlider(Qt::Horizontal, this);
    blur_slider->setRange(3, 201);
    blur_slider->setValue(strength);
    blur_slider->hide();

    if (is_still_) {
        for (QWidget* w : {transport_box, static_cast<QWidget*>(timeline), static_cast<QWidget*>(track_btn),
                           static_cast<QWidget*>(mute_btn), static_cast<QWidget*>(voice_range_btn),
                           static_cast<QWidget*>(range_hint)})
            w->hide();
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
