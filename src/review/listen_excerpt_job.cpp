/*
 * Cuts a short sound excerpt into a temporary WAV file on a detached thread and tells through
 * ready() whether it worked. listen_request() turns stretches counted in frames into the seconds
 * that the extraction takes. start() runs one excerpt at a time and writes each one to the same
 * file, until release() deletes it and refuses further starts. The lock in Shared settles who
 * removes the file when the job is released during an extraction.
 */
#include "review/listen_excerpt_job.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <atomic>
#include <mutex>
#include <thread>

#include "render/audio_stage.h"
#include "render/audio_streams.h"

namespace veilmark::review {

ListenRequest listen_request(int frame_idx, const media::FrameClock& clock, double start_seconds,
                             const std::vector<AudioStretch>& mute, const std::vector<AudioStretch>& voice,
                             std::optional<int> track)
{
    ListenRequest r;
    // Without a known frame rate the excerpt starts at the beginning.
    r.start = clock.fps() > 0 ? clock.seconds(frame_idx) : 0.0;
    if (!voice.empty()) {
        // The first stretch sets the general voice mode, with a fixed one when it names none; each
        // stretch still passes on its own mode below.
        const auto& first = voice.front().mode;
        r.options.voice_mode = first && !first->isEmpty() ? *first : QString::fromLatin1(voice::MODES[1]);
    }
    std::vector<voice::Stretch> silenced;
    for (const AudioStretch& s : mute) silenced.push_back({double(s.start), double(s.end)});
    r.options.mute_ranges = renderer::frames_to_seconds(silenced, clock);
    std::vector<voice::ToneStretch> disguised;
    for (const AudioStretch& s : voice) disguised.emplace_back(s.start, s.end, s.mode);
    r.options.voice_ranges = renderer::voice_ranges_to_seconds(disguised, clock);
    r.options.source_offset = start_seconds;
    r.track = track;
    return r;
}

// Shared with the extraction thread. `released` is set under the lock by release() and by the
// destructor; the thread checks it under the same lock once it has written, and deletes the file
// instead of reporting when the page no longer wants it.
struct ListenExcerptJob::Shared
{
    std::mutex mutex;
    bool released = false;
    RelayPtr relay;
};

ListenExcerptJob::ListenExcerptJob(QString input_path, QObject* parent)
    : QObject(parent), input_path_(std::move(input_path)),
      extract_([](const QString& input, const QString& output, double start, double duration,
                  const renderer::ListenOptions& options) {
          return renderer::extract_audio_preview(input, output, start, duration, options);
      }),
      track_of_([](const QString& input) { return renderer::audio_track(input).first; }),
      shared_(std::make_shared<Shared>())
{
    shared_->relay = std::make_shared<Relay>(this);
}

ListenExcerptJob::~ListenExcerptJob()
{
    // Closed first, so that a report from the thread is dropped and does not reach a job being
    // destroyed.
    shared_->relay->close();
    release();
}

void ListenExcerptJob::release()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->released = true;
    }
    // The job's own flag, read without the lock by start() and by the posted report.
    released_ = true;
    if (!path_.isEmpty()) QFile::remove(path_);
    path_.clear();
}

bool ListenExcerptJob::start(const ListenRequest& request)
{
    // A second thread would write to the same path as the first.
    if (busy_ || released_) return false;
    if (path_.isEmpty()) {
        QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("veilmark_listen_XXXXXX.wav")));
        // The file must outlive this local object, which only reserves a unique name for the
        // extraction to write to.
        file.setAutoRemove(false);
        if (!file.open()) return false;
        path_ = file.fileName();
        file.close();
    }
    busy_ = true;
    std::thread([shared = shared_, extract = extract_, track_of = track_of_, input = input_path_, output = path_,
                 request] {
        bool ok = false;
        try {
            renderer::ListenOptions options = request.options;
            // The lookup runs inside the try, so its failure is reported as a failed excerpt.
            options.track = request.track ? *request.track : track_of(input);
            ok = extract(input, output, request.start, LISTEN_SECONDS, options);
        } catch (...) {
            // An exception that left the thread's function would end the program.
            ok = false;
        }
        // Held until the report is posted, so release() can't come between the check and the post.
        std::lock_guard lock(shared->mutex);
        if (shared->released) {
            // The page went away while the sound was being cut: leave nothing behind.
            QFile::remove(output);
            return;
        }
        shared->relay->post([ok](QObject* job) {
            auto* self = static_cast<ListenExcerptJob*>(job);
            // Cleared before ready() is emitted, so a listener can start the next excerpt at once.
            self->busy_ = false;
            if (!self->released_) Q_EMIT self->ready(ok); // released: its file is already gone
        });
    }).detach();
    return true;
}

} // namespace veilmark::review
