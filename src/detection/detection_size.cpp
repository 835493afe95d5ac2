#include "detection/detection_size.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <span>
#include <string>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/pymath.h"
#include "detection/inference_sessions.h"
#include "media/frame_timing.h"

namespace veilmark::analyzer {
namespace {

constexpr int SCORE = 14;
// Working long sides above this get the smaller probe.
constexpr int PROBE_LARGE_FROM = 1280;

const log::Logger& logger() { return log::get(LOGGER); }

int at_least_one(long long v) { return static_cast<int>(std::max<long long>(1, v)); }

} // namespace

WorkingSize working_size(int width, int height, bool downscale)
{
    WorkingSize ws{width, height, 1.0};
    const int long_side = std::max(width, height);
    if (downscale && long_side > DETECT_MAX_LONG_SIDE) {
        const double scale = static_cast<double>(DETECT_MAX_LONG_SIDE) / long_side;
        ws.w = at_least_one(pymath::round_int(width * scale));
        ws.h = at_least_one(pymath::round_int(height * scale));
        ws.inv_scale = 1.0 / scale;
    }
    return ws;
}

cv::Mat to_working(const cv::Mat& frame, const WorkingSize& working)
{
    if (working.inv_scale == 1.0) return frame;
    cv::Mat out;
    cv::resize(frame, out, working.size(), 0, 0, cv::INTER_AREA);
    return out;
}

namespace detail {

Box scale_box(const float* row, double inv_scale)
{
    const double x = row[0];
    const double y = row[1];
    return Box{static_cast<int>(pymath::trunc_int(x * inv_scale)), static_cast<int>(pymath::trunc_int(y * inv_scale)),
               static_cast<int>(pymath::trunc_int(static_cast<double>(row[0] + row[2]) * inv_scale)),
               static_cast<int>(pymath::trunc_int(static_cast<double>(row[1] + row[3]) * inv_scale))};
}

Eyes scale_eyes(const float* row, double inv_scale)
{
    return Eyes{row[4] * inv_scale, row[5] * inv_scale, row[6] * inv_scale, row[7] * inv_scale};
}

Landmarks scale_landmarks(const float* row, double inv_scale)
{
    Landmarks marks{};
    for (int i = 0; i < 10; ++i) marks[i] = row[4 + i] * inv_scale;
    return marks;
}

std::optional<FaceRows> with_small_faces(std::optional<FaceRows> rows, const std::optional<FaceRows>& extra)
{
    if (!extra) return rows;
    return merge_small_faces(rows, *extra);
}

std::optional<FaceRows> detect(Detector& detector, ScalePass* small, const cv::Mat& frame)
{
    std::optional<FaceRows> rows = detector.detect(frame);
    if (!small) return rows;
    return with_small_faces(std::move(rows), enlarged(*small, frame));
}

QString model_path()
{
    const QString path =
        QFileInfo(face_detector::detail::model_path(QString::fromLatin1(face_detector::YUNET_MODEL))).absoluteFilePath();
    if (QFileInfo(path).isFile()) return path;
    throw ModelMissingError(fill(_("Missing: {model}"), {{"model", path}}));
}

int probe_count(cv::Size detect_size, long total_frames)
{
    const long count = std::max(detect_size.width, detect_size.height) <= PROBE_LARGE_FROM ? PROBE_FRAMES
                                                                                           : PROBE_FRAMES_LARGE;
    return static_cast<int>(std::max(1L, std::min(count, total_frames)));
}

std::vector<long> probe_positions(long start_frame, long total_frames, int count)
{
    std::vector<long> positions;
    positions.reserve(count);
    for (int j = 0; j < count; ++j)
        positions.push_back(start_frame + static_cast<long>(pymath::trunc_int((j + 0.5) * total_frames / count)));
    return positions;
}

bool has_gain(const std::optional<FaceRows>& rows, const FaceRows& merged, double threshold)
{
    const int had = rows ? rows->rows : 0;
    for (int i = 0; i < merged.rows; ++i) {
        const float* row = merged.ptr<float>(i);
        if (!(row[SCORE] >= threshold)) continue;
        if (!(row[2] <= PROBE_MAX_FACE)) continue;
        if (i >= had || rows->at<float>(i, SCORE) < threshold) return true;
    }
    return false;
}

namespace {

// A sample this few frames after the one read before is reached by decoding on, not by seeking:
// a seek decodes from the key frame before its target, often more frames than that.
constexpr long GRAB_ON_UP_TO = 64;

// Reads the probe's samples in order, each by seeking to it (placed exactly with the scan's
// frame times) or by decoding on to one close after the last, so that what a look costs stays
// the same whatever the stretch's length.
class SampleSeeker
{
public:
    SampleSeeker(const QString& input_path, std::span<const double> frame_times)
        : input_path_(input_path), frame_times_(frame_times)
    {
        cap_.set_decoder_threads(decoder_threads());
        media::frame_timing::open_video(cap_, input_path);
    }
    // The source frame `frame`, or none when it does not decode.
    std::optional<cv::Mat> read(long frame)
    {
        if (!cap_.isOpened()) return std::nullopt;
        const bool on = next_ >= 0 && frame >= next_ && frame - next_ <= GRAB_ON_UP_TO;
        if (on) {
            while (next_ < frame && cap_.grab()) ++next_;
        }
        if (!on || next_ != frame) media::frame_timing::position_cap_at_frame(cap_, frame, frame_times_, input_path_);
        next_ = -1;
        cv::Mat picture;
        if (!cap_.read(picture) || picture.empty()) return std::nullopt;
        next_ = frame + 1;
        return picture;
    }

private:
    const QString& input_path_;
    std::span<const double> frame_times_;
    media::SourceCapture cap_;
    // The frame the decoder gives next, when known.
    long next_ = -1;
};

} // namespace

SampleBlock::SampleBlock(cv::Size size, int count) : size_(size)
{
    if (count > 0) block_.create(count * size.height, size.width, CV_8UC3);
}

cv::Mat SampleBlock::put(const cv::Mat& frame)
{
    const int row = used_++ * size_.height;
    cv::Mat place = block_.rowRange(row, row + size_.height);
    if (frame.size() == size_) frame.copyTo(place);
    else cv::resize(frame, place, size_, 0, 0, cv::INTER_AREA);
    return place;
}

ProbeVerdict wants_small_faces(const QString& input_path, long start_frame, long total_frames, cv::Size detect_size,
                               Detector& normal, ScalePass& looker, double threshold,
                               const ProgressCallback& progress, const EventPtr& stop,
                               std::span<const double> frame_times, SampledFaces* sampled, const ReadFrames* read)
{
    const int count = probe_count(detect_size, total_frames);
    const std::vector<long> positions = probe_positions(start_frame, total_frames, count);
    ProbeVerdict verdict;

    // Every sample is read once, and the decoder closed before the looks. The enlarged network
    // and the normal one never hold their working memory at once: the normal detector sees
    // every sample first, then lets go of its memory, and the enlarged pass looks at the same
    // samples, which share one block.
    const auto read_before = [&](long position) -> const cv::Mat* {
        if (!read) return nullptr;
        const auto found = read->find(position);
        return found != read->end() && found->second.size() == detect_size ? &found->second : nullptr;
    };
    const auto unread = std::count_if(positions.begin(), positions.end(),
                                      [&](long position) { return !read_before(position); });
    SampleBlock store(detect_size, static_cast<int>(unread));
    std::vector<std::pair<size_t, cv::Mat>> samples;
    {
        std::optional<SampleSeeker> seeker;
        for (size_t j = 0; j < positions.size(); ++j) {
            if (stop && stop->is_set()) break;
            if (const cv::Mat* known = read_before(positions[j])) {
                samples.emplace_back(j, *known);
                continue;
            }
            if (!seeker) seeker.emplace(input_path, frame_times);
            std::optional<cv::Mat> frame = seeker->read(positions[j]);
            if (!frame) {
                if (progress) progress(0);
                continue;
            }
            samples.emplace_back(j, store.put(*frame));
        }
    }
    // The normal faces of every sample, then the looker's, sample by sample, until the
    // verdict cannot change.
    std::vector<std::optional<FaceRows>> normals;
    for (const auto& [j, sample] : samples) {
        if (stop && stop->is_set()) break;
        normals.push_back(normal.detect(sample));
        if (progress) progress(0);
    }
    normal.release_memory();
    const int count_seen = static_cast<int>(normals.size());
    int judged = 0;
    for (int k = 0; k < count_seen; ++k) {
        if (stop && stop->is_set()) break;
        if (verdict.gains >= PROBE_MIN_FRAMES || verdict.gains + (count_seen - k) < PROBE_MIN_FRAMES) break;
        cv::Mat& sample = samples[static_cast<size_t>(k)].second;
        const std::optional<FaceRows> extra = enlarged(looker, sample);
        sample.release();
        if (progress) progress(0);
        if (extra && has_gain(normals[k], merge_small_faces(normals[k], *extra), threshold)) ++verdict.gains;
        if (sampled) (*sampled)[positions[samples[k].first] - start_frame] = {normals[k], extra};
        judged = k + 1;
    }
    verdict.looked = judged;
    looker.detector->release_memory();
    verdict.on = verdict.gains >= PROBE_MIN_FRAMES;
    if (sampled)
        for (int k = judged; k < count_seen; ++k)
            (*sampled)[positions[samples[static_cast<size_t>(k)].first] - start_frame] = {normals[k], std::nullopt,
                                                                                          false};
    return verdict;
}

} // namespace detail

SampleKeeper::SampleKeeper(cv::Size detect_size, long frames)
    : positions_(frames > 0 ? detail::probe_positions(0, frames, detail::probe_count(detect_size, frames))
                            : std::vector<long>()),
      block_(detect_size, static_cast<int>(positions_.size()))
{
}

void SampleKeeper::offer(long index, cv::VideoCapture& cap)
{
    if (next_ >= positions_.size() || positions_[next_] != index) return;
    ++next_;
    cv::Mat picture;
    if (!cap.retrieve(picture) || picture.empty() || picture.type() != CV_8UC3) return;
    frames_[index] = block_.put(picture);
}

SmallFacesChoice choose_small_faces(std::optional<bool> small_faces, const WorkingSize& working,
                                    double detect_floor, double confidence_threshold, bool use_gpu,
                                    const SmallFacesContext& context)
{
    SmallFacesChoice choice;
    if (small_faces == false) return choice;
    const DetectorFactory& pass_factory = context.pass_factory ? context.pass_factory : context.factory;
    if (small_faces == true) {
        choice.small = small_faces_pass(working.w, working.h, detect_floor, use_gpu, pass_factory);
        logger().info("small-faces pass: {}", detail::small_faces_state(choice.small ? &*choice.small : nullptr));
        return choice;
    }

    ProbeVerdict verdict;
    {
        std::optional<ScalePass> looker = small_faces_pass(working.w, working.h, detect_floor, use_gpu, context.factory);
        if (!looker) return choice;
        DetectorPtr normal = create(context.factory, working.size(), detect_floor, use_gpu);
        verdict = detail::wants_small_faces(context.input_path, context.start_frame, context.total_frames,
                                            working.size(), *normal, *looker, confidence_threshold,
                                            context.progress, context.stop, context.frame_times, &choice.sampled,
                                            context.read);
        choice.probe_fell_back = normal->fell_back() || looker->detector->fell_back();
        // Faces found on an engine the loop will not run on are found again there.
        if (choice.probe_fell_back) choice.sampled.clear();
    }  // both probe detectors are released here: the sessions' working memory, held in blocks
    // that the allocator maps on their own, goes back to the system with them, and what they
    // leave in the heaps is taken up again by the frame loop. Nothing is trimmed here, on a
    // thread that may run beside the loop: trimming the heaps locks them one after another
    // for tens of milliseconds, holding any thread that allocates meanwhile.
    logger().info("small-faces pass {} by itself: small faces only it can give a track to in {} of {} sampled "
                  "frames (on from {})",
                  verdict.on ? "on" : "off", verdict.gains, verdict.looked, PROBE_MIN_FRAMES);
    if (verdict.on) choice.small = small_faces_pass(working.w, working.h, detect_floor, use_gpu, pass_factory);
    return choice;
}

} // namespace veilmark::analyzer
