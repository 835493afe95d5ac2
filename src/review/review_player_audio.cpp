// The review page's silenced and disguised stretches, the Listen excerpt and the source's sound.
#include "review/review_player.h"

#include <QThread>

#include <tuple>

#include "render/audio_streams.h"




namespace veilmark::review {

void ReviewPlayer::on_audio_ready(bool written) { (void)written; }

void ReviewPlayer::on_source_audio(const SourceAudio& found) { (void)found; }

void ReviewPlayer::add_range(const QString& kind) { (void)kind; }

void ReviewPlayer::on_listen() {}

void ReviewPlayer::on_whole_track() {}

void ReviewPlayer::update_voice_warning() {}

void ReviewPlayer::refresh_ranges() {}

std::shared_ptr<SourceAudioRelay> make_source_audio_relay()
{
    // Deleted on the thread it lives on, whichever holder lets go last.
    return std::shared_ptr<SourceAudioRelay>(new SourceAudioRelay, [](SourceAudioRelay* r) {
        if (QThread::currentThread() == r->thread())
            delete r;
        else
            r->deleteLater();
    });
}

SourceAudio read_source_audio(const QString& input_path)
{
    SourceAudio found;
    std::tie(found.track, found.tracks) = renderer::audio_track(input_path);
    found.codec = renderer::audio_codec(input_path, found.track);
    return found;
}

} // namespace veilmark::review
