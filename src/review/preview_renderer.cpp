/*
 * Turns the newest request for a frame into a finished QImage on a detached thread. request()
 * packs a self-contained job into the single slot of WorkerShared; run_worker() takes it, has
 * FrameSupply produce the scaled frame, draws the covers on a clone, emits the result and only
 * then spends time on back-filling. The mutex in WorkerShared guards the slot and the done flag,
 * while FrameSupply needs no lock because one thread uses it. Renderer and thread both hold
 * WorkerShared by shared pointer, so the thread can outlast the renderer. FrameSupply expects
 * start() before obtain(), and prefill_back() with the scale of the obtain() just made.
 */
#include "review/preview_renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include <QThread>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "core/log.h"
#include "core/pymath.h"
#include "detection/image_analysis.h"
#include "detection/preview_reader.h"
#include "media/frame_timing.h"

namespace veilmark::review {

namespace {

const log::Logger& logger() { return log::get("review_player"); }

class CaptureSource : public PreviewSource
{
public:
    CaptureSource(const QString& path, const PreviewFacts& facts) : path_(path), facts_(facts)
    {
        if (!media::frame_timing::open_video(cap_, path))
            logger().warning("can't open {} for the preview", path.toStdString());
    }
    void seek(int frame_idx) override
    {
        std::span<const double> times;
        if (facts_.frame_times) times = *facts_.frame_times;
        // The analysis may begin part way into the file: with start_frame 100, analysed frame 5 is
        // file frame 105.
        media::frame_timing::position_cap_at_frame(cap_, long(facts_.start_frame) + frame_idx, times, path_);
    }
    bool grab() override { return cap_.grab(); }
    bool read(cv::Mat& frame) override { return cap_.read(frame) && !frame.empty(); }
    void release() override { cap_.release(); }

private:
    media::SourceCapture cap_;
    QString path_;
    PreviewFacts facts_;
};

std::int64_t pixel_bytes(const cv::Mat& m) { return std::int64_t(m.rows) * m.cols * 3; }

Box scaled_box(const Box& b, double s)
{
    // Truncates instead of rounding: at scale 0.5 an edge at 101 becomes 50, not 51.
    auto t = [s](int v) { return int(pymath::trunc_int(v * s)); };
    return Box{t(b.x1), t(b.y1), t(b.x2), t(b.y2)};
}

} // namespace

PreviewFacts PreviewFacts::of(const AnalysisResult& analysis)
{
    return PreviewFacts{analysis.fps, analysis.width, analysis.height, analysis.frame_count, analysis.start_frame,
                        analysis.frame_times};
}

std::unique_ptr<PreviewSource> open_capture_source(const QString& path, const PreviewFacts& facts)
{
    return std::make_unique<CaptureSource>(path, facts);
}

namespace detail {

// ---- Frame sources and the back-step cache -------------------------------------------------------

FrameSupply::FrameSupply(QString input_path, PreviewFacts facts, SourceOpener open_source, CopyOpener open_copy)
    : input_path_(std::move(input_path)), facts_(std::move(facts)), open_source_(std::move(open_source)),
      open_copy_(std::move(open_copy))
{
}

FrameSupply::~FrameSupply() { close(); }

void FrameSupply::start()
{
    if (is_still()) {
        // Shared with the page's face pictures, which are cut from this same picture.
        still_ = analyzer::load_image_shared(input_path_);
        return;
    }
    source_ = open_source_ ? open_source_() : open_capture_source(input_path_, facts_);
}

Scale FrameSupply::scale_for(int target_width) const
{
    const int src_w = facts_.width;
    const int src_h = facts_.height;
    // Only shrinking happens here. No target, an unknown source width or a target at least as wide
    // as the source gives the default Scale, factor 1 and no size. The zero test also protects the
    // division below.
    if (target_width <= 0 || src_w == 0 || target_width >= src_w) return {};
    const double scale = double(target_width) / src_w;
    // 1920 x 1080 at target 640 gives factor 1/3 and height 360. A very flat picture could round
    // to nothing: 4000 x 100 at target 10 gives 0.25, so the height is held at 1 or more for the
    // resize.
    const int height = std::max(1, int(pymath::round_int(src_h * scale)));
    return {scale, cv::Size(target_width, height)};
}

cv::Mat FrameSupply::scaled(const cv::Mat& frame, const Scale& scale)
{
    if (!scale.size) return frame;
    cv::Mat out;
    cv::resize(frame, out, *scale.size, 0, 0, cv::INTER_AREA);
    return out;
}

std::optional<cv::Mat> FrameSupply::from_copy(int frame_idx, const std::optional<cv::Size>& size)
{
    const cv::Size wanted = size ? *size : cv::Size(facts_.width, facts_.height);
    // Enlarging the copy too far would look soft, so beyond COPY_MAX_ENLARGE times its width
    // obtain() is sent on to the source.
    if (wanted.width > copy_reader_->w() * COPY_MAX_ENLARGE) return std::nullopt;
    std::optional<cv::Mat> picture = copy_reader_->read(frame_idx);
    if (!picture) return std::nullopt;
    // The boxes are placed with the factor from scale_for(), so the copy's frame must come out at
    // exactly the wanted size, whatever its own. Area averaging suits shrinking, linear
    // interpolation enlarging.
    if (picture->size() != wanted) {
        cv::Mat out;
        const int interpolation = wanted.width < picture->cols ? cv::INTER_AREA : cv::INTER_LINEAR;
        cv::resize(*picture, out, wanted, 0, 0, interpolation);
        return out;
    }
    return picture;
}

void FrameSupply::remember(int idx, const cv::Mat& scaled)
{
    if (cache_.count(idx)) return;
    cache_.emplace(idx, scaled);
    cache_order_.push_back(idx);
    cache_bytes_ += pixel_bytes(scaled);
    // Evicts by age of insertion, not by last use. The newest entry is at the back and the loop
    // stops at one entry, so a picture larger than the whole budget still stays cached.
    while (cache_bytes_ > BACK_CACHE_BUDGET && cache_.size() > 1) {
        const int oldest = cache_order_.front();
        cache_order_.pop_front();
        auto it = cache_.find(oldest);
        cache_bytes_ -= pixel_bytes(it->second);
        cache_.erase(it);
    }
}

void FrameSupply::use_copy_path(const std::optional<QString>& path)
{
    if (path == copy_path_) return;
    if (copy_reader_) copy_reader_->close();
    copy_reader_.reset();
    // Recorded before the open is tried, so a copy that fails is not reopened, with a warning, on
    // each request until the path changes.
    copy_path_ = path;
    if (!path || path->isEmpty()) return;
    try {
        copy_reader_ = open_copy_ ? open_copy_(*path, facts_.width, facts_.height)
                                  : std::make_unique<preview_copy::PreviewReader>(*path, facts_.width, facts_.height);
    } catch (const std::exception& e) {
        copy_reader_.reset();
        logger().warning("preview copy unusable, reading the source: {}", e.what());
    }
}

std::optional<Obtained> FrameSupply::obtain(int frame_idx, int target_width,
                                            const std::optional<QString>& preview_path)
{
    if (is_still()) {
        if (!still_) return std::nullopt;
        const Scale sc = scale_for(target_width);
        return Obtained{scaled(*still_, sc), sc.scale, sc.size, std::nullopt};
    }

    // Cached pictures carry no width of their own, so a new target width makes them all stale. The
    // source has not moved, so last_idx_ stays valid.
    if (cache_width_ != target_width) {
        cache_.clear();
        cache_order_.clear();
        cache_bytes_ = 0;
        cache_width_ = target_width;
    }
    const Scale sc = scale_for(target_width);
    use_copy_path(preview_path);

    // A hit leaves the source where it is, and last_idx_ with it.
    if (auto it = cache_.find(frame_idx); it != cache_.end())
        return Obtained{it->second, sc.scale, sc.size, std::nullopt};
    if (copy_reader_) {
        if (std::optional<cv::Mat> picture = from_copy(frame_idx, sc.size)) {
            remember(frame_idx, *picture);
            return Obtained{*picture, sc.scale, sc.size, std::nullopt};
        }
    }
    if (!source_) return std::nullopt;

    std::optional<std::pair<int, int>> backfill;
    const std::optional<int> ahead = last_idx_ ? std::optional<int>(frame_idx - *last_idx_) : std::nullopt;
    // Short forward jumps are grabbed through instead of seeking. With last_idx_ 10 and frame 14
    // wanted, ahead is 4: three grabs pass 11, 12 and 13, and the read below returns 14.
    if (ahead && 2 <= *ahead && *ahead <= MAX_GRAB_AHEAD) {
        for (int k = 1; k < *ahead; ++k)
            if (!source_->grab()) break;
    } else if (ahead && *ahead == 1) {
        // The next read is the wanted frame.
    } else {
        source_->seek(frame_idx);
        // Of the cases that seek, only a step back asks for a back-fill. Going from frame 50 to 49
        // gives the span from 49 - BACK_PREFILL, but not below 0, up to and excluding 49, which is
        // read right here.
        if (ahead && *ahead < 0 && frame_idx > 0) backfill = std::pair(std::max(0, frame_idx - BACK_PREFILL), frame_idx);
    }
    cv::Mat frame;
    if (!source_->read(frame)) {
        // After a failed read the position is unknown; clearing it makes the next read from the
        // source seek first.
        last_idx_.reset();
        return std::nullopt;
    }
    last_idx_ = frame_idx;
    cv::Mat picture = scaled(frame, sc);
    remember(frame_idx, picture);
    return Obtained{picture, sc.scale, sc.size, backfill};
}

void FrameSupply::prefill_back(std::pair<int, int> span, const Scale& scale,
                               const std::function<bool(int, int)>& wanted_elsewhere)
{
    const auto [start, end] = span;
    if (!source_ || wanted_elsewhere(start, end)) return;
    source_->seek(start);
    // The seek has moved the source, so the old index no longer holds. A new one is set only once
    // a frame has been read.
    last_idx_.reset();
    for (int idx = start; idx < end; ++idx) {
        if (wanted_elsewhere(start, end)) break;
        // A new Mat for each round: without scaling, remember() keeps this very buffer, and
        // decoding into it again could overwrite the cached picture.
        cv::Mat frame;
        if (!source_->read(frame)) break;
        remember(idx, scaled(frame, scale));
        last_idx_ = idx;
    }
}

void FrameSupply::close()
{
    if (source_) {
        source_->release();
        source_.reset();
    }
    if (copy_reader_) {
        copy_reader_->close();
        copy_reader_.reset();
    }
}

// ---- Composing ------------------------------------------------------------------------------------

EnabledMap compose(cv::Mat& picture, const PreviewRequest& request, double scale)
{
    EnabledMap enabled;
    if (!request.entries) return enabled;
    std::vector<TrackEntry> covered;
    for (const TrackEntry& t : *request.entries) {
        const TrackSettings s = renderer::settings_for(request.track_settings, t.id);
        // Recorded before the skip, so tracks that are switched off appear in the result too, as
        // false. The map is also filled when blur is false and nothing is drawn.
        enabled[t.id] = s.enabled;
        if (!s.enabled) continue;
        // Entries are in source pixels while the picture may be smaller, so a copy is brought to
        // the picture's scale: the boxes in whole pixels, the eyes as fractions. The request's own
        // entries stay unchanged.
        TrackEntry e = t;
        if (scale != 1.0) {
            e.box = scaled_box(t.box, scale);
            if (e.eyes)
                for (double& v : *e.eyes) v *= scale;
            if (e.sbox) e.sbox = scaled_box(*t.sbox, scale);
        }
        covered.push_back(std::move(e));
    }
    if (request.blur)
        renderer::cover_frame(picture, covered, request.track_settings, request.blur_strength, request.margin,
                              request.cover, picture.cols, picture.rows);
    return enabled;
}

QImage to_qimage(const cv::Mat& bgr)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // QImage only wraps the buffer of rgb, which is gone on return, so copy() gives the image its
    // own pixels. Passing step states the real row length, where QImage would otherwise assume
    // rows padded to four bytes.
    return QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
}

// ---- The worker thread ----------------------------------------------------------------------------

struct WorkerShared
{
    std::mutex lock;
    std::condition_variable wake;
    std::optional<PreviewRequest> pending;
    std::atomic<bool> stopped{false};
    // Set once the worker has closed its files; the thread then ends.
    bool done = false;
    std::condition_variable ended;
    std::thread::id worker;
    std::shared_ptr<PreviewEmitter> emitter;

    bool wanted_elsewhere(int start, int end)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopped.load()) return true;
        // A request inside the span does not interrupt, since the fill is about to cache that
        // frame. For the span 20 to 30, a pending 25 lets it go on, while 19 or 30 ends it.
        return pending && !(start <= pending->frame_idx && pending->frame_idx < end);
    }
};

namespace {

void run_worker(const std::shared_ptr<WorkerShared>& shared, FrameSupply& supply)
{
    try {
        supply.start();
    } catch (const std::exception& e) {
        // The loop still runs after this: a preview copy may serve the frames, and a request that
        // nothing can serve is answered with a null image.
        logger().error("preview source could not be opened: {}", e.what());
    }
    for (;;) {
        PreviewRequest job;
        {
            std::unique_lock<std::mutex> hold(shared->lock);
            shared->wake.wait(hold, [&] { return shared->pending || shared->stopped.load(); });
            if (shared->stopped.load()) break;
            job = std::move(*shared->pending);
            // Moving the job out leaves the optional engaged, so without the reset the next wait
            // would return at once with a spent job.
            shared->pending.reset();
        }
        QImage image;
        EnabledMap enabled;
        std::optional<std::pair<int, int>> backfill;
        Scale scale;
        try {
            if (std::optional<Obtained> got = supply.obtain(job.frame_idx, job.target_width, job.preview_path)) {
                // The cache keeps the unobscured frame; covers go on a copy of this job's own.
                cv::Mat picture = got->picture.clone();
                enabled = compose(picture, job, got->scale);
                image = to_qimage(picture);
                backfill = got->backfill;
                scale = Scale{got->scale, got->size};
            }
        } catch (const std::exception& e) {
            logger().error("preview of frame {} failed: {}", job.frame_idx, e.what());
            image = QImage();
            enabled.clear();
            backfill.reset();
        } catch (...) {
            logger().error("preview of frame {} failed", job.frame_idx);
            image = QImage();
            enabled.clear();
            backfill.reset();
        }
        // Sent for failures too, with a null image, so the page learns the outcome. It comes
        // before the back-fill so that the picture does not wait for those extra decodes.
        if (!shared->stopped.load()) Q_EMIT shared->emitter->ready(job.frame_idx, image, enabled);
        if (backfill) {
            try {
                supply.prefill_back(*backfill, scale,
                                    [&](int start, int end) { return shared->wanted_elsewhere(start, end); });
            } catch (const std::exception& e) {
                logger().error("back-fill of frames {} to {} failed: {}", backfill->first, backfill->second - 1,
                               e.what());
            }
        }
    }
}

} // namespace

} // namespace detail

PreviewRenderer::PreviewRenderer(const QString& input_path, const AnalysisResult& analysis, QObject* parent)
    : PreviewRenderer(input_path, analysis, {}, {}, parent)
{
}

PreviewRenderer::PreviewRenderer(const QString& input_path, const AnalysisResult& analysis, SourceOpener open_source,
                                 CopyOpener open_copy, QObject* parent)
    : QObject(parent), analysis_(&analysis), shared_(std::make_shared<detail::WorkerShared>())
{
    // The emitter lives on this thread; whoever lets go of it last, it is deleted here.
    shared_->emitter = std::shared_ptr<detail::PreviewEmitter>(new detail::PreviewEmitter,
                                                               [](detail::PreviewEmitter* e) {
                                                                   if (QThread::currentThread() == e->thread())
                                                                       delete e;
                                                                   else
                                                                       e->deleteLater();
                                                               });
    // The worker thread emits, and the queued connection carries the result to the renderer's
    // thread. Destroying the renderer cuts the connection, while the emitter can live on until the
    // worker lets go.
    connect(shared_->emitter.get(), &detail::PreviewEmitter::ready, this, &PreviewRenderer::ready,
            Qt::QueuedConnection);

    auto supply = std::make_shared<detail::FrameSupply>(input_path, PreviewFacts::of(analysis),
                                                        std::move(open_source), std::move(open_copy));
    std::shared_ptr<detail::WorkerShared> shared = shared_;
    std::thread worker([shared, supply]() mutable {
        try {
            detail::run_worker(shared, *supply);
        } catch (...) {
            // A failure outside a job: the files are still closed below.
        }
        try {
            supply->close();
        } catch (...) {
        }
        // Dropped before done is set, because stop() and finished() take done to mean that the
        // files have been dealt with.
        supply.reset();
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->done = true;
        }
        shared->ended.notify_all();
    });
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->worker = worker.get_id();
    }
    worker.detach();
}

PreviewRenderer::~PreviewRenderer()
{
    // The page stops its worker with a time limit first; here it is only told to end.
    shared_->stopped = true;
    shared_->wake.notify_one();
}

void PreviewRenderer::request(int frame_idx, const renderer::TrackSettingsMap& track_settings, int blur_strength,
                              const blur::Margin& margin, int target_width, const std::optional<CoverKey>& cover,
                              bool blur)
{
    PreviewRequest job;
    job.frame_idx = frame_idx;
    job.track_settings = track_settings;
    job.blur_strength = blur_strength;
    job.margin = margin;
    job.target_width = target_width;
    job.cover = cover;
    job.blur = blur;
    // The declared count and the stored frames are separate bounds. Outside either, entries stays
    // empty and compose() draws nothing.
    if (0 <= frame_idx && frame_idx < analysis_->frame_count && std::size_t(frame_idx) < analysis_->frames.size())
        job.entries = analysis_->frames[std::size_t(frame_idx)];
    job.preview_path = analysis_->preview_path;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        // Overwrites a job the worker has not taken yet; that job gets no ready signal.
        shared_->pending = std::move(job);
    }
    shared_->wake.notify_one();
}

void PreviewRenderer::stop(double timeout)
{
    std::unique_lock<std::mutex> hold(shared_->lock);
    // Set under the lock, so the worker cannot test its wait condition, miss this notify and then
    // go to sleep.
    shared_->stopped = true;
    shared_->wake.notify_one();
    if (std::this_thread::get_id() == shared_->worker) return;
    // The wait releases the lock, which the worker needs in order to set done. A negative timeout
    // counts as zero, and after a timeout the thread finishes by itself.
    shared_->ended.wait_for(hold, std::chrono::duration<double>(std::max(0.0, timeout)),
                            [&] { return shared_->done; });
}

bool PreviewRenderer::finished() const
{
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->done;
}

} // namespace veilmark::review
