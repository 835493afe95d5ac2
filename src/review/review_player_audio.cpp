// The review page's silenced and disguised stretches, the Listen excerpt and the source's sound.
#include "review/review_player.h"

namespace veilmark::review {

void ReviewPlayer::on_audio_ready(bool written) { (void)written; }

void ReviewPlayer::on_source_audio(const SourceAudio& found) { (void)found; }

void ReviewPlayer::add_range(const QString& kind) { (void)kind; }

} // namespace veilmark::review
