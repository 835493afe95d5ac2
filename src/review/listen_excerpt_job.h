#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "media/frame_clock.h"
#include "render/listen_excerpt.h"
#include "ui/relay.h"
#include "review/review_settings.h"

// The "Listen" excerpt of a review page without the page: the options that make it sound as the
// export will, and the one temporary file per page that the extraction thread writes.
namespace veilmark::review {

// What an excerpt from frame `frame_idx` is cut with: its start on the analysis's timeline (0 at
// rate 0), the fallback tone (the first disguised stretch's tone, "lower" when it has none, none
// without disguised stretches), the stretches in seconds, the analysis's offset in the source and
// the carried stream (none while the sound probe has not answered).
struct ListenRequest
{
    double start = 0.0;
    renderer::ListenOptions options;
    std::optional<int> track;
};
// Times come from `clock`, the analysis's: where the frames are shown.
ListenRequest listen_request(int frame_idx, const media::FrameClock& clock, double start_seconds, const std::vector<AudioStretch>& mute,
                             const std::vector<AudioStretch>& voice, std::optional<int> track);

// Cuts excerpts of one source on a thread of their own, one at a time, into one temporary file
// ("veilmark_listen_XXXXXX.wav" in the system's temporary folder) made on first use and
// overwritten by every later excerpt. release() deletes it; an excerpt finished after release()
// or after the job was destroyed deletes what it wrote and reports nothing.
class ListenExcerptJob : public QObject
{
    Q_OBJECT
public:
    using Extract = std::function<bool(const QString& input, const QString& output, double start, double duration,
                                       const renderer::ListenOptions& options)>;
    // `track_of` finds the carried stream when the request has none (the probe has not answered).
    using TrackOf = std::function<int(const QString& input)>;

    explicit ListenExcerptJob(QString input_path, QObject* parent = nullptr);
    ~ListenExcerptJob() override;

    // Tests: stand-ins for ffmpeg and the stream probe.
    void set_extract(Extract extract) { extract_ = std::move(extract); }
    void set_track_of(TrackOf track_of) { track_of_ = std::move(track_of); }

    // Starts an excerpt; false (nothing started) while one is being made, after release(), or
    // when the temporary file cannot be made.
    bool start(const ListenRequest& request);
    bool busy() const { return busy_; }
    // The excerpt file, empty before the first excerpt and after release().
    QString path() const { return path_; }
    // Deletes the excerpt file and refuses further excerpts; safe to call twice.
    void release();

Q_SIGNALS:
    // Whether an excerpt was written (a non-empty mono 44,100 Hz file).
    void ready(bool ok);

private:
    struct Shared;
    QString input_path_;
    QString path_;
    bool busy_ = false;
    bool released_ = false;
    Extract extract_;
    TrackOf track_of_;
    std::shared_ptr<Shared> shared_;
};

} // namespace veilmark::review
