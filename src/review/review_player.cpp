// The review page's construction.
#include "review/review_player.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "core/i18n.h"
#include "review/face_thumb_loader.h"
#include "review/review_page_state.h"
#include "review/review_playback.h"
#include "review/video_canvas.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"

namespace veilmark::review {

QString default_confirm_label()
{
    // Translated on the first call and then kept, so a language change after that does not reach
    // it.
    static const QString text = _("Confirm and export");
    return text;
}

QString voice_notice()
{
    static const QString text = _("Original voice here \u00b7 disguised in the export \u00b7 Listen to hear it");
    return text;
}

// The order matters: decisions and working state come first, then the picture loader, the viewer
// and the tabs, and the page frame last. The part pointers start null, so a step must not run
// before the one that sets the pointer it uses.
ReviewPlayer::ReviewPlayer(const QString& input_path_, std::shared_ptr<AnalysisResult> analysis_,
                           std::optional<ReviewState> initial_state, const QString& confirm_label,
                           std::optional<std::map<int, QPixmap>> thumbnails, QWidget* parent, PageServices services,
                           std::optional<TrackFacts> facts)
    : QWidget(parent), input_path(input_path_), analysis(std::move(analysis_))
{
    InitialDecisions start = init_settings_and_decisions(initial_state);
    init_working_state(std::move(thumbnails), std::move(facts));
    thumb_loader_ = new FaceThumbLoader(analysis, input_path, services.make_thumb_capture, this);
    // Connected before the tabs are built, so a load begun while rows are being made already has
    // its handlers.
    connect(thumb_loader_, &FaceThumbLoader::batchLoaded, this, &ReviewPlayer::on_thumbnails_loaded);
    connect(thumb_loader_, &FaceThumbLoader::finished, this, &ReviewPlayer::on_thumbnails_done);
    build_viewer();
    build_tracking_bar();
    build_faces_tab();
    build_blur_tab();
    build_audio_tab(std::move(start.mute_ranges), std::move(start.voice_ranges));
    if (!is_still_) audio_->start(services.read_source_audio);
    // Only a null label falls back to the default; an empty but non-null one is kept as given.
    build_page_frame(confirm_label.isNull() ? default_confirm_label() : confirm_label, services.make_renderer);
}

ReviewPlayer::~ReviewPlayer()
{
    // A page left or released has told its workers to stop and waited where its owner wanted
    // it to: a worker still running ends on its own, and is not waited for again here.
    if (!released_) release();
    // Still valid here: the loader is a child of the page, and Qt deletes children after this body
    // has run.
    thumb_loader_->close();
}


void ReviewPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    viewer_->slider->setFocus();
}

void ReviewPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The widgets outlive release() and can still be resized, but playback has been stopped by
    // then and is left alone.
    if (!released_) playback_->redraw_paused();
}

} // namespace veilmark::review
