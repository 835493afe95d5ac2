#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/event.h"
#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "render/blur.h"
#include "render/covering.h"
#include "render/encoder_args.h"
#include "render/pipe_writer.h"

// The covered export of one reviewed video: one sequential read of the source, every frame
// covered by the review's decisions, the frames streamed to the chosen writer. Decoding,
// covering and encoding run at once on three threads joined by two short queues. The ffmpeg
// encoder is handed the source's own 4:2:0 planes, read by an ffmpeg child and matched frame by
// frame to the analysis by their times, with only what the covers reach turned into BGR and back;
// OpenCV's writer, the last resort, is handed BGR frames as OpenCV decodes them.
namespace veilmark::renderer {

// How many frames each of the two queues holds at most.
inline constexpr int PIPELINE_DEPTH = 4;

// The source may give this many frames fewer than the analysis (a last frame that a decoder
// holds back) and still be exported; any more and the file is not the one analysed.
inline constexpr int SHORT_SOURCE_TOLERANCE = 1;

// A disguised stretch in frames (end excluded); a none tone means the file's tone.
struct VoiceRange
{
    int start = 0;
    int end = 0;
    std::optional<QString> tone;
    bool operator==(const VoiceRange&) const = default;
};

// What the audio stage reports of the export's sound.
struct RenderResult
{
    bool audio_missing = false;
    std::optional<QString> audio_method;      // "copied" or "re-encoded"
    std::pair<int, int> audio_track{0, 0};    // (carried stream, audio streams in the source)
    std::optional<std::pair<int, int>> audio_channels; // (source channels, export channels)
    // Frames in the exported video, once it is complete: the record states these, not the
    // analysis' count, which a source one frame short of it does not reach.
    std::optional<long long> frames_written;
    // The exported picture's size (width, height) where it is not the source's: H.264 in 4:2:0
    // holds only even sides, so an odd side gets its last column or row once more.
    std::optional<std::pair<int, int>> picture_size;
    bool operator==(const RenderResult&) const = default;
};

struct RenderVideoOptions
{
    int blur_strength = 35;
    blur::Margin margin = 0.2;
    std::optional<CoverKey> cover;
    std::optional<QString> voice_mode;
    std::optional<std::vector<MuteRange>> mute_ranges;
    std::optional<std::vector<VoiceRange>> voice_ranges;
    std::function<void(int)> progress_callback;
    // Called when the export starts the file over (an encoder failed or was killed): the
    // progress then runs from 0 again.
    std::function<void()> restart_callback;
    // Set while the export may run; cleared to pause. None: the export never pauses.
    EventPtr pause_event;
    // Set to stop. A stop request sets the pause event too.
    EventPtr stop_event;
    bool use_gpu = true;
    std::optional<QString> quality = QString::fromLatin1(QUALITY_STANDARD);
    bool force_cv2 = false;
    QStringList skip_encoders;
    // The encoder pipe's stall watchdog (tests shorten it).
    WatchdogTiming encoder_watchdog;
};

// Exports `input_path` covered to `output_path` (an .mp4). The file is written under a
// temporary name beside the target and takes the target's name only when it is finished;
// after a stop or a failure nothing lies under the target's name. A failing ffmpeg encoder
// reruns the export with that encoder skipped; only a failure of the OpenCV writer raises
// "Video encoding failed. See the log for details.". A write that fails, or leaves a file that
// does not hold every frame, on a full drive raises out_of_space_message() at once (the video or
// its sound alike). A source that gives more than one frame fewer than the analysis, or frames
// of another size, or pictures that are not, one by one and at their times, the frames that were
// analysed (one left out, given twice, or at another time), is no longer the file that was
// reviewed: RenderError says so and nothing is written. Before anything else, a source whose size or content is not the one the analysis
// identified raises SourceChangedError (source_check.h), one that cannot be read to tell raises
// RenderError, and nothing is written either; so does one that changed, or can no longer be
// read, while it was exported, before the file takes the target's name. The source's sound is written by the encode of the picture when it needs no filter;
// otherwise, or when that encode fails or the source ends short, it is laid on afterwards in a
// pass of its own. Writes fresh "sbox" boxes into `analysis`. The progress ends at 100.
RenderResult render_video(const QString& input_path, const QString& output_path, AnalysisResult& analysis,
                          const TrackSettingsMap& track_settings, RenderVideoOptions options = {});

namespace detail {

// The size of the exported picture of a source of `width` x `height`: each odd side one longer.
std::pair<int, int> even_picture(int width, int height);

// `frame` made even (even_picture) by repeating its last column and row, into `out`; a frame of
// even sides is handed on as it is.
const cv::Mat& evened(const cv::Mat& frame, cv::Mat& out);

// Where each analysed frame lands in the export, which is written at the constant rate `fps`:
// entry i is the first output frame that shows analysed frame i, entry n (one past the last)
// the length of the export in frames. `pts` holds the frames' own times in milliseconds (as
// many as are known, from the first analysed frame on). A frame is repeated or left out so
// that every output frame shows the frame on screen at its time: a constant-rate source maps
// one to one. A frame whose time does not move on from the frame before (a time two frames
// share, one that goes back) is placed evenly between the frames around it that have times of
// their own, so that it costs no more than itself; the frames past the last such one (those the
// decoder gave no time) follow by the last spacing between timed frames.
std::vector<long long> output_slots(const std::vector<double>& pts, int frame_count, double fps);

} // namespace detail
} // namespace veilmark::renderer
