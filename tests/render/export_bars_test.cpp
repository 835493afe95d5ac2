// Saturated colour bars with a face: outside the cover the copy holds the source's own samples.
// The bars hold colours no 8-bit RGB picture can (the HD bars' yellow and cyan most of all), so
// any round trip through RGB shows on them; a plain re-encode at a like quality is what the copy
// is held against.
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"
#include "render/blur.h"
#include "render/encoder_choice.h"
#include "render/video_export.h"
#include "support/test_env.h"

namespace veilmark::renderer {
namespace {

constexpr int FRAMES = 10;
constexpr int RATE = 25;
// A sample further than this from the source's is changed, not merely coded again.
constexpr int OFF_LEVELS = 8;
constexpr double MOST_SHARE_OFF = 0.001;
constexpr double MOST_MEAN_APART = 0.3;

struct BarsCase
{
    const char* name;
    const char* bars; // ffmpeg's source filter
    int width;
    int height;
    QStringList tags; // the colour description written into the source's stream
};

const QStringList BT709{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
const QStringList BT601{"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"};

// The face: a third of the picture's height, centred across, near the top (over the bars).
Box face_of(const BarsCase& c)
{
    const int side = c.height / 3;
    const int x = (c.width - side) / 2;
    const int y = c.height / 9;
    return Box{x, y, x + side, y + side};
}

// What the measurement leaves out: the cover (the box with the default margin), widened by a
// third of the face on every side.
cv::Rect left_out(const BarsCase& c)
{
    const Box face = face_of(c);
    const Box cover = blur::detail::expand(face, blur::DEFAULT_MARGIN, c.width, c.height);
    const int dx = face.width() / 3;
    const int dy = face.height() / 3;
    return cv::Rect(cover.x1 - dx, cover.y1 - dy, cover.width() + 2 * dx, cover.height() + 2 * dy) &
           cv::Rect(0, 0, c.width, c.height);
}

// The bars with Grace Hopper's picture laid over the face box, H.264 4:2:0 in MP4.
bool make_bars(const QString& path, const BarsCase& c)
{
    const Box face = face_of(c);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("%1=size=%2x%3:rate=%4").arg(c.bars).arg(c.width).arg(c.height).arg(RATE),
                     "-i", test::fixture("grace_hopper_512x512.jpg"), "-filter_complex",
                     QStringLiteral("[1:v]scale=%1:%1[f];[0:v][f]overlay=x=%2:y=%3,format=yuv420p")
                         .arg(face.width())
                         .arg(face.x1)
                         .arg(face.y1),
                     "-frames:v", QString::number(FRAMES), "-c:v", "libx264", "-preset", "veryfast", "-crf", "16"};
    args += c.tags;
    return test::ffmpeg(args << path);
}

// Every frame of a file as ffmpeg decodes it to 4:2:0 planes, one frame's planes after another.
// The files here are 8-bit 4:2:0 already, so nothing is converted.
std::vector<std::string> yuv420_frames(const QString& path, int w, int h)
{
    const auto run = run_child(media::ffmpeg_path(), {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                               120);
    EXPECT_EQ(run.returncode, 0) << run.err;
    const std::size_t size = std::size_t(w) * h * 3 / 2;
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + size <= run.out.size(); at += size) frames.push_back(run.out.substr(at, size));
    return frames;
}

// The planes of one 4:2:0 frame of w x h, each with the part of it that `out` leaves out.
struct Plane
{
    std::size_t offset;
    int width;
    int height;
    cv::Rect out;
};

std::array<Plane, 3> planes_of(int w, int h, const cv::Rect& out)
{
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    const cv::Rect chroma_out(out.x / 2, out.y / 2, (out.x + out.width + 1) / 2 - out.x / 2,
                              (out.y + out.height + 1) / 2 - out.y / 2);
    const std::size_t luma = std::size_t(w) * h;
    return {Plane{0, w, h, out}, Plane{luma, cw, ch, chroma_out},
            Plane{luma + std::size_t(cw) * ch, cw, ch, chroma_out}};
}

// Calls `visit(plane index, sample of a, sample of b)` for every sample of every frame outside
// what the planes leave out.
template <typename Visit>
void for_each_outside(const std::vector<std::string>& a, const std::vector<std::string>& b,
                      const std::array<Plane, 3>& planes, Visit visit)
{
    for (std::size_t f = 0; f < std::min(a.size(), b.size()); ++f)
        for (int p = 0; p < 3; ++p) {
            const Plane& plane = planes[p];
            for (int y = 0; y < plane.height; ++y)
                for (int x = 0; x < plane.width; ++x) {
                    if (plane.out.contains(cv::Point(x, y))) continue;
                    const std::size_t at = plane.offset + std::size_t(y) * plane.width + x;
                    visit(p, std::uint8_t(a[f][at]), std::uint8_t(b[f][at]));
                }
        }
}

// How far one file's samples stand from another's: over all planes, and per plane (Y, Cb, Cr).
struct Apart
{
    double share_off = 0; // samples more than OFF_LEVELS off
    int most = 0;         // the largest difference
    std::array<double, 3> plane_share_off{};
    std::array<int, 3> plane_most{};
};

Apart apart(const std::vector<std::string>& from, const std::vector<std::string>& to, const std::array<Plane, 3>& planes)
{
    std::array<long long, 3> off{};
    std::array<long long, 3> count{};
    Apart result;
    for_each_outside(from, to, planes, [&](int p, int a, int b) {
        const int d = std::abs(a - b);
        off[p] += d > OFF_LEVELS ? 1 : 0;
        result.plane_most[p] = std::max(result.plane_most[p], d);
        ++count[p];
    });
    long long all_off = 0;
    long long all = 0;
    for (int p = 0; p < 3; ++p) {
        result.plane_share_off[p] = count[p] ? double(off[p]) / double(count[p]) : 0.0;
        result.most = std::max(result.most, result.plane_most[p]);
        all_off += off[p];
        all += count[p];
    }
    result.share_off = all ? double(all_off) / double(all) : 0.0;
    return result;
}

std::ostream& operator<<(std::ostream& os, const Apart& a)
{
    os << 100.0 * a.share_off << " % of samples more than " << OFF_LEVELS << " off, at most " << a.most << " (Y "
       << 100.0 * a.plane_share_off[0] << " % / " << a.plane_most[0] << ", Cb " << 100.0 * a.plane_share_off[1]
       << " % / " << a.plane_most[1] << ", Cr " << 100.0 * a.plane_share_off[2] << " % / " << a.plane_most[2] << ")";
    return os;
}

// Per plane (Y, Cb, Cr), the mean level of `to` less the mean level of `from`.
std::array<double, 3> mean_apart(const std::vector<std::string>& from, const std::vector<std::string>& to,
                                 const std::array<Plane, 3>& planes)
{
    std::array<double, 3> sum{};
    std::array<long long, 3> count{};
    for_each_outside(from, to, planes, [&](int p, int a, int b) {
        sum[p] += b - a;
        ++count[p];
    });
    std::array<double, 3> mean{};
    for (int p = 0; p < 3; ++p) mean[p] = count[p] ? sum[p] / double(count[p]) : 0.0;
    return mean;
}

void PrintTo(const BarsCase& c, std::ostream* os) { *os << c.name; }

class ExportBars : public testing::TestWithParam<BarsCase>
{
};

TEST_P(ExportBars, OutsideTheCoverTheCopyHoldsTheSourcesSamples)
{
    detail::reset_encoder_state();
    const BarsCase& c = GetParam();
    QTemporaryDir dir;
    const QString source = dir.filePath("bars.mp4");
    ASSERT_TRUE(make_bars(source, c));
    const QString plain = dir.filePath("plain.mp4");
    ASSERT_TRUE(test::ffmpeg({"-i", source, "-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p", plain}));

    FrameTracks tracks(FRAMES);
    for (auto& frame : tracks) frame.push_back(TrackEntry{1, face_of(c)});
    const auto timing = media::frame_timing::measure_real_fps(source, RATE, {.return_times = true});
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(*timing.times);
    AnalysisResult analysis(timing.fps, c.width, c.height, FRAMES, std::move(tracks), {1}, std::move(args));
    const QString copy = dir.filePath("bars_blur.mp4");
    render_video(source, copy, analysis, {{1, TrackSettings{true, "rect", std::nullopt}}}, {});

    const std::vector<std::string> from = yuv420_frames(source, c.width, c.height);
    const std::vector<std::string> copied = yuv420_frames(copy, c.width, c.height);
    const std::vector<std::string> encoded = yuv420_frames(plain, c.width, c.height);
    ASSERT_EQ(from.size(), std::size_t(FRAMES));
    ASSERT_EQ(copied.size(), std::size_t(FRAMES));
    ASSERT_EQ(encoded.size(), std::size_t(FRAMES));

    const std::array<Plane, 3> planes = planes_of(c.width, c.height, left_out(c));
    const Apart copy_apart = apart(from, copied, planes);
    const Apart plain_apart = apart(from, encoded, planes);
    const std::array<double, 3> mean = mean_apart(encoded, copied, planes);
    std::cout << "[ bars     ] " << c.name << ": copy " << copy_apart << "\n[ bars     ] " << c.name
              << ": plain re-encode " << plain_apart << "\n[ bars     ] " << c.name
              << ": copy's mean level less the re-encode's: Y " << mean[0] << ", Cb " << mean[1] << ", Cr " << mean[2]
              << std::endl;

    EXPECT_LE(copy_apart.share_off, MOST_SHARE_OFF) << "at most " << copy_apart.most << " levels off";
    for (int p = 0; p < 3; ++p) EXPECT_LE(std::abs(mean[p]), MOST_MEAN_APART) << "plane " << p;

    // The face itself is covered: its luma is changed well beyond what coding changes.
    const Box face = face_of(c);
    const int middle = FRAMES / 2;
    double changed = 0;
    for (int y = face.y1; y < face.y2; ++y)
        for (int x = face.x1; x < face.x2; ++x) {
            const std::size_t at = std::size_t(y) * c.width + x;
            changed += std::abs(int(std::uint8_t(from[middle][at])) - int(std::uint8_t(copied[middle][at])));
        }
    EXPECT_GT(changed / (double(face.width()) * face.height()), 4.0) << "the mean change over the face";
}

INSTANTIATE_TEST_SUITE_P(Sources, ExportBars,
                         testing::Values(BarsCase{"hd_bt709", "smptehdbars", 1920, 1080, BT709},
                                         BarsCase{"hd_untagged", "smptehdbars", 1920, 1080, {}},
                                         BarsCase{"bt601_720p", "smptebars", 1280, 720, BT601}),
                         [](const testing::TestParamInfo<BarsCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace veilmark::renderer
