#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/analysis_result.h"
#include "model/track_types.h"
#include "model/review_state.h"
#include "render/blur.h"
#include "render/covering.h"
#include "review/review_settings.h"

namespace veilmark::preview_copy {
class PreviewReader;
}

// The review page's preview worker: one background thread per page decodes the frame the page
// wants, scales it to the canvas and covers it as the export will, and answers only the newest
// request. Frames come from a cache of already scaled frames, then the low-resolution preview
// copy, then the source itself, whose position is tracked so that stepping forward grabs
// instead of seeking and a step back fills the frames before it into the cache.
namespace veilmark::review {

// The one pending job. The entries of the frame and the preview path are taken on the GUI
// thread when the job is stored, so the worker never reads the analysis the page edits.
struct PreviewRequest
{
    int frame_idx = 0;
    renderer::TrackSettingsMap track_settings;
    int blur_strength = 100;
    blur::Margin margin;
    int target_width = 0;
    std::optional<CoverKey> cover;
    // False: the raw picture, no covers (while a box is being placed).
    bool blur = true;
    // The frame's boxes; none for a frame at or beyond the analysed frames.
    std::optional<std::vector<TrackEntry>> entries;
    std::optional<QString> preview_path;
};

// What the worker keeps of an analysis to seek and scale with; never changed by the review.
struct PreviewFacts
{
    double fps = 0.0;
    int width = 0;
    int height = 0;
    int frame_count = 0;
    int start_frame = 0;
    FrameTimes frame_times;

    static PreviewFacts of(const AnalysisResult& analysis);
    // At most one analysed frame and no frame rate.
    bool is_still() const { return frame_count <= 1 && !(fps > 0.0); }
};

// A video read by analysed frame index; used by the worker thread only.
class PreviewSource
{
public:
    virtual ~PreviewSource() = default;
    // Leaves the source so that its next read gives analysed frame frame_idx.
    virtual void seek(int frame_idx) = 0;
    // Decodes and discards one frame.
    virtual bool grab() = 0;
    virtual bool read(cv::Mat& frame) = 0;
    virtual void release() = 0;
};

// The source video through OpenCV, seeking through the analysis's frame times.
std::unique_ptr<PreviewSource> open_capture_source(const QString& path, const PreviewFacts& facts);

// Makes the worker's video source; run on the worker thread when it starts.
using SourceOpener = std::function<std::unique_ptr<PreviewSource>()>;
// Opens a preview copy for a source of src_w x src_h; throws the reader's errors.
using CopyOpener =
    std::function<std::unique_ptr<preview_copy::PreviewReader>(const QString& path, int src_w, int src_h)>;

namespace detail {

// The factor from source to picture pixels and the size to resize to; no size: as decoded.
struct Scale
{
    double scale = 1.0;
    std::optional<cv::Size> size;
};

// A frame at display size, with the stretch to back-fill after it is shown, if any.
struct Obtained
{
    cv::Mat picture;
    double scale = 1.0;
    std::optional<cv::Size> size;
    std::optional<std::pair<int, int>> backfill;
};

// The worker's frame sources and back-step cache. Lives on the worker thread only.
class FrameSupply
{
public:
    FrameSupply(QString input_path, PreviewFacts facts, SourceOpener open_source, CopyOpener open_copy);
    ~FrameSupply();
    FrameSupply(const FrameSupply&) = delete;
    FrameSupply& operator=(const FrameSupply&) = delete;

    // Loads the still image or opens the video source.
    void start();
    bool is_still() const { return facts_.is_still(); }

    // The picture of frame_idx at the size target_width asks for, or none when it cannot be
    // had. The picture may be shared with the cache: copy it before drawing on it.
    std::optional<Obtained> obtain(int frame_idx, int target_width, const std::optional<QString>& preview_path);

    // Decodes [start, end) into the cache, giving way as soon as wanted_elsewhere(start, end)
    // is true; adopts the position it leaves the source at.
    void prefill_back(std::pair<int, int> span, const Scale& scale,
                      const std::function<bool(int, int)>& wanted_elsewhere);

    Scale scale_for(int target_width) const;
    static cv::Mat scaled(const cv::Mat& frame, const Scale& scale);
    // The copy's frame at size (the source size when none), or none when the source must be read.
    std::optional<cv::Mat> from_copy(int frame_idx, const std::optional<cv::Size>& size);
    void remember(int idx, const cv::Mat& scaled);

    // Releases the source, then closes the copy reader.
    void close();

    std::optional<int> last_idx() const { return last_idx_; }
    bool cached(int idx) const { return cache_.count(idx) != 0; }
    std::size_t cache_size() const { return cache_.size(); }
    std::int64_t cache_bytes() const { return cache_bytes_; }
    bool has_copy() const { return copy_reader_ != nullptr; }

private:
    void use_copy_path(const std::optional<QString>& path);

    QString input_path_;
    PreviewFacts facts_;
    SourceOpener open_source_;
    CopyOpener open_copy_;

    std::shared_ptr<const cv::Mat> still_;
    std::unique_ptr<PreviewSource> source_;
    std::optional<int> last_idx_;
    std::unique_ptr<preview_copy::PreviewReader> copy_reader_;
    std::optional<QString> copy_path_;
    std::map<int, cv::Mat> cache_;
    std::list<int> cache_order_; // insertion order, oldest first
    std::int64_t cache_bytes_ = 0;
    std::optional<int> cache_width_;
};

// Covers the picture in place as the request asks (boxes scaled by `scale`) and returns whether
// each of the frame's boxes will be covered.
EnabledMap compose(cv::Mat& picture, const PreviewRequest& request, double scale);

// A BGR picture as an RGB image that owns its pixels.
QImage to_qimage(const cv::Mat& bgr);

// What the worker thread emits through; outlives the renderer when a stop gave up waiting.
class PreviewEmitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ready(int frame_idx, QImage image, veilmark::review::EnabledMap enabled);
};

struct WorkerShared;

} // namespace detail

class PreviewRenderer : public QObject
{
    Q_OBJECT
public:
    // analysis is read on the GUI thread only, by request(); it must outlive the renderer.
    PreviewRenderer(const QString& input_path, const AnalysisResult& analysis, QObject* parent = nullptr);
    // The same with the worker's video source and preview copy opened by the caller's functions.
    PreviewRenderer(const QString& input_path, const AnalysisResult& analysis, SourceOpener open_source,
                    CopyOpener open_copy, QObject* parent = nullptr);
    ~PreviewRenderer() override;
    PreviewRenderer(const PreviewRenderer&) = delete;
    PreviewRenderer& operator=(const PreviewRenderer&) = delete;

    // Stores the job, replacing an unserved one; returns at once.
    void request(int frame_idx, const renderer::TrackSettingsMap& track_settings, int blur_strength,
                 const blur::Margin& margin, int target_width, const std::optional<CoverKey>& cover = std::nullopt,
                 bool blur = true);

    // Ends the worker: waits up to timeout seconds for it to close its files, unless called on
    // the worker thread itself. A job in progress finishes but emits nothing.
    void stop(double timeout = 3.0);

    // Whether the worker thread has closed its files and ended.
    bool finished() const;

Q_SIGNALS:
    // The frame's picture and whether each of its boxes is covered; a null image when no
    // picture could be had for the request.
    void ready(int frame_idx, QImage image, veilmark::review::EnabledMap enabled);

private:
    const AnalysisResult* analysis_;
    std::shared_ptr<detail::WorkerShared> shared_;
};

} // namespace veilmark::review
