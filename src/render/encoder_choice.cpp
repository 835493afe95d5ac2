/*
 * Settles which H.264 encoder an export gets. pick_encoder walks the preference list, drops names
 * that are broken, skipped or not in the build's listing, and has probe_encoder test a
 * graphics-card encoder the first time one comes up. The listing, the test verdicts and the broken
 * set are process-wide and share encoder_lock(), which is not recursive: code called with it held
 * must not take it again.
 */
#include "render/encoder_choice.h"

#include <cmath>
#include <map>
#include <opencv2/videoio.hpp>
#include <random>
#include <set>

#include "core/log.h"
#include "render/encoder_args.h"
#include "media/ffmpeg_run.h"
#include "render/partial_files.h"

namespace veilmark::renderer {
namespace {

const log::Logger& logger() { return log::get("renderer"); }

// Guarded by encoder_lock().
std::optional<QString> g_encoders_listed;
// A missing entry means not tried yet; a stored false is as final as a stored true.
std::map<QString, bool> g_encoder_ok;
// Kept apart from the test verdicts, since an encoder can pass its test and still fail during an
// export.
std::set<QString> g_broken_encoders;

QString list_encoders()
{
    ChildProcess child;
    ChildProcess::Options o;
    o.err = ChildProcess::Stream::Null;
    child.start(media::ffmpeg_path(), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-encoders")},
                o);
    return media::decode_output(child.communicate(30).out);
}

// The build's encoder listing, asked for once. The caller holds encoder_lock().
const QString& encoders_listed()
{
    if (!g_encoders_listed) {
        // Set before the query so that a failed one leaves an empty listing behind: it is not
        // asked again, and no encoder counts as listed.
        g_encoders_listed = QString();
        try {
            g_encoders_listed = list_encoders();
        } catch (const ChildRunError& e) {
            logger().warning("could not query ffmpeg encoders ({})", e.what());
        }
    }
    return *g_encoders_listed;
}

bool listed(const QString& listing, const QString& name)
{
    // The spaces on both sides make it a whole-word match: "libx264" is not found in " libx264rgb
    // ".
    return listing.contains(QLatin1Char(' ') + name + QLatin1Char(' '));
}

} // namespace

std::optional<bool> hardware_encoder_ok()
{
    // A graphics-card encoder the build does not list can never be used: it counts as failed,
    // so a build without any says so before its first export rather than "not tried yet".
    bool untried = false;
    std::lock_guard lock(detail::encoder_lock());
    const QString& listing = encoders_listed();
    for (const QString& name : HARDWARE_ENCODERS) {
        if (!listed(listing, name)) continue;
        const auto it = g_encoder_ok.find(name);
        // Only noted, not returned at once, so that a later encoder that has passed still gives
        // true.
        if (it == g_encoder_ok.end()) untried = true;
        else if (it->second && !g_broken_encoders.count(name)) return true;
    }
    if (untried) return std::nullopt;
    return false;
}

namespace detail {

std::mutex& encoder_lock()
{
    static std::mutex lock;
    return lock;
}

void read_encoder_listing()
{
    std::lock_guard lock(encoder_lock());
    encoders_listed();
}

std::optional<QString> pick_encoder(bool allow_hardware, const QStringList& skip)
{
    {
        // Held through the test encode as well, so a second caller waits for the verdict instead
        // of starting its own test.
        std::lock_guard lock(encoder_lock());
        const QString& listing = encoders_listed();
        for (const QString& name : ENCODER_PREFERENCE) {
            if (g_broken_encoders.count(name) || skip.contains(name)) continue;
            if (!listed(listing, name)) continue;
            const bool hardware = HARDWARE_ENCODERS.contains(name);
            // Must stay ahead of the probe: a caller that refuses hardware should not pay for a
            // test encode.
            if (hardware && !allow_hardware) continue;
            if (hardware) {
                auto it = g_encoder_ok.find(name);
                if (it == g_encoder_ok.end()) {
                    const bool ok = probe_encoder(name);
                    // Failures are stored too. If the probe throws, nothing is stored and the next
                    // call tries again.
                    it = g_encoder_ok.emplace(name, ok).first;
                    logger().info("encoder {}: {}", name, ok ? "usable" : "not usable on this machine");
                }
                if (!it->second) continue;
            }
            return name;
        }
    }
    logger().warning("no usable H.264 encoder in the bundled ffmpeg; using the OpenCV writer");
    return std::nullopt;
}

bool probe_encoder(const QString& name)
{
    const std::vector<cv::Mat> frames = probe_frames();
    const ScratchFile file(QStringLiteral("veilmark_probe_XXXXXX.mp4"));
    // Thrown rather than returned as false, because a missing scratch file says nothing about the
    // encoder and a false would be remembered.
    if (file.path().isEmpty()) throw std::runtime_error("cannot create the encoder test file");
    const QString& path = file.path();

    QStringList args = raw_input_args(PROBE_WIDTH, PROBE_HEIGHT, QStringLiteral("24"));
    args += encoder_args(name, PROBE_WIDTH, PROBE_HEIGHT, 24.0);
    args << path;

    std::string input;
    // 24 frames of 320 x 240 x 3 bytes make 5,529,600 bytes, sent in one piece.
    input.reserve(frames.size() * frames[0].total() * 3);
    // Copying a frame as one block needs rows without padding between them, which holds for the
    // freshly allocated matrices of probe_frames.
    for (const cv::Mat& f : frames) input.append(reinterpret_cast<const char*>(f.data), f.total() * f.elemSize());

    ChildProcess::Output run;
    try {
        ChildProcess child;
        ChildProcess::Options o;
        o.in = ChildProcess::Stream::Pipe;
        o.out = ChildProcess::Stream::Null;
        child.start(media::ffmpeg_path(), args, o);
        run = child.communicate(30, input);
    } catch (const ChildRunError& e) {
        logger().info("encoder {} test encode did not run ({})", name, e.what());
        return false;
    }
    if (run.returncode != 0) {
        const QStringList lines = media::decode_output(run.err).trimmed().split(QLatin1Char('\n'));
        logger().info("encoder {} test encode failed: {}", name, lines.isEmpty() ? QString() : lines.last().trimmed());
        return false;
    }

    std::vector<cv::Mat> got;
    {
        cv::VideoCapture cap(path.toStdString());
        // Reused by every read, hence the clone: pushed as it is, the entries could share the
        // pixels of the last picture.
        cv::Mat frame;
        while (got.size() < frames.size() && cap.read(frame)) got.push_back(frame.clone());
        cap.release();
    }
    // The count is tested first so that got[0] exists, and the shape because psnr subtracts the
    // two images.
    if (got.size() < frames.size() || got[0].rows != frames[0].rows || got[0].cols != frames[0].cols ||
        got[0].channels() != frames[0].channels()) {
        logger().info("encoder {} test encode came back with {} of {} frames", name, got.size(), frames.size());
        return false;
    }
    double worst = 1e300;
    // The worst frame decides, not the mean, so one ruined picture cannot hide among good ones.
    // The 27 dB limit allows a mean squared error of about 130, or some 11 levels.
    for (size_t i = 0; i < frames.size(); ++i) worst = std::min(worst, psnr(frames[i], got[i]));
    if (worst < PROBE_MIN_PSNR) {
        logger().warning("encoder {} encodes, but not what it was given (worst frame {:.1f} dB) - not used", name,
                         worst);
        return false;
    }
    return true;
}

std::vector<cv::Mat> probe_frames()
{
    const int w = PROBE_WIDTH;
    const int h = PROBE_HEIGHT;
    // A fixed seed repeats the same pictures. The order of the draws below is part of that: moving
    // one changes every value after it.
    std::mt19937 rng(20260924u);
    struct Disc { int cx, cy, r; double b, g, red; };
    std::vector<Disc> discs;
    for (int k = 0; k < 8; ++k) {
        Disc d{};
        d.cx = std::uniform_int_distribution<int>(0, w - 1)(rng);
        d.cy = std::uniform_int_distribution<int>(0, h - 1)(rng);
        d.r = std::uniform_int_distribution<int>(8, 39)(rng);
        d.b = std::uniform_int_distribution<int>(0, 255)(rng);
        d.g = std::uniform_int_distribution<int>(0, 255)(rng);
        d.red = std::uniform_int_distribution<int>(0, 255)(rng);
        discs.push_back(d);
    }
    std::normal_distribution<double> normal(0.0, 2.0);
    // One noise field serves all the frames, so it stands still while the picture moves.
    std::vector<double> noise(static_cast<size_t>(w) * h * 3);
    for (double& n : noise) n = normal(rng);

    std::vector<cv::Mat> frames;
    for (int i = 0; i < PROBE_FRAMES; ++i) {
        cv::Mat f(h, w, CV_8UC3);
        for (int y = 0; y < h; ++y) {
            auto* row = f.ptr<uchar>(y);
            for (int x = 0; x < w; ++x) {
                // The ramps shift with the frame and wrap around: in frame 1, blue at x = 316 is
                // back to 0.
                double v[3] = {((x + 4 * i) % w) * 255.0 / w, y * 255.0 / h, ((x + y + 6 * i) % (w + h)) * 255.0 / (w + h)};
                for (const Disc& d : discs) {
                    // Discs drift right by 3 pixels a frame without wrapping, and a later disc
                    // covers an earlier one.
                    const long dx = x - d.cx - 3 * i;
                    const long dy = y - d.cy;
                    if (dx * dx + dy * dy < static_cast<long>(d.r) * d.r) {
                        v[0] = d.b;
                        v[1] = d.g;
                        v[2] = d.red;
                    }
                }
                const size_t at = (static_cast<size_t>(y) * w + x) * 3;
                // Noise can push a value outside 0..255, which must be clamped before it is
                // narrowed to a byte.
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = static_cast<uchar>(std::clamp(v[c] + noise[at + c], 0.0, 255.0));
            }
        }
        frames.push_back(f);
    }
    return frames;
}

double psnr(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat fa;
    cv::Mat fb;
    // Converted to float first: subtracting 8-bit images saturates, so 10 - 20 would count as 0.
    a.convertTo(fa, CV_32F);
    b.convertTo(fb, CV_32F);
    cv::Mat diff = fa - fb;
    cv::Mat sq = diff.mul(diff);
    const cv::Scalar per_channel = cv::sum(sq);
    double total = 0;
    for (int c = 0; c < sq.channels(); ++c) total += per_channel[c];
    const double mse = total / (static_cast<double>(sq.total()) * sq.channels());
    if (mse == 0.0) return 99.0;
    // 65025 is 255 squared, the peak: a mean squared error of 65.025 gives 30 dB.
    return 10.0 * std::log10(65025.0 / mse);
}

void mark_broken(const QString& name)
{
    std::lock_guard lock(encoder_lock());
    g_broken_encoders.insert(name);
}

void reset_encoder_state()
{
    std::lock_guard lock(encoder_lock());
    g_encoders_listed.reset();
    g_encoder_ok.clear();
    g_broken_encoders.clear();
}

} // namespace detail
} // namespace veilmark::renderer
