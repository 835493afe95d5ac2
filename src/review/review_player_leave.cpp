// Leaving the review page: confirming the file, releasing the page's workers, closing it, and
// what the hub carries from one page of a file to the next.
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QSlider>
#include <QSplitter>

#include "review/bare_files.h"
#include "review/face_thumb_loader.h"
#include "review/listen_excerpt_job.h"
#include "review/review_player.h"
#include "review/review_session.h"
#include "review/review_state_record.h"
#include "review/tracking_session.h"

namespace veilmark::review {

void ReviewPlayer::on_continue()
{
    playback_->pause();
    // Nothing drawn on a file whose faces were never searched for: the user is asked first, and
    // stays on the page, its workers running, when they go back.
    if (left_bare() && !confirm_bare_file(this, QFileInfo(input_path).fileName())) return;
    leave();
    Q_EMIT continueRequested(get_state());
}

bool ReviewPlayer::left_bare() const { return review::left_bare(*analysis, session_->decisions()); }

void ReviewPlayer::sync_bare_note()
{
    if (bare_banner) bare_banner->setVisible(left_bare());
}

void ReviewPlayer::leave()
{
    // Every worker is told to stop before any wait, so each wait covers only the decode it is in.
    thumb_loader_->request_stop();
    playback_->request_stop();
    playback_->wait(0.0); // the preview worker is told to stop, and not waited for here
    tracking_session_->request_stop();
    tracking_session_->wait(release_wait_);
    playback_->close_clock();
    if (audio_) audio_->release();
    released_ = true;
}

void ReviewPlayer::release()
{
    leave();
    playback_->wait(release_wait_);
    // The picture loads hold nothing of the page, so one that outlives this wait is still safe;
    // waiting lets them close their files before the preview copies are deleted.
    thumb_loader_->wait(release_wait_);
}

bool ReviewPlayer::workers_ended() const { return playback_->worker_ended() && thumb_loader_->wait(0.0); }

void ReviewPlayer::closeEvent(QCloseEvent* event)
{
    release();
    QWidget::closeEvent(event);
}

ReviewState ReviewPlayer::get_state() const
{
    return form_review_state(session_->decisions(), session_->blur_strength(), session_->margins(), session_->cover(),
                             audio_->stretches().mute(), audio_->stretches().voice());
}

QList<int> ReviewPlayer::splitter_sizes() const { return splitter ? splitter->sizes() : QList<int>{}; }

void ReviewPlayer::set_splitter_sizes(const QList<int>& sizes)
{
    if (splitter && !sizes.isEmpty()) splitter->setSizes(sizes);
}

} // namespace veilmark::review
