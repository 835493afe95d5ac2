#include "media/frame_timing.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <memory>
#include <random>

#include "support/test_env.h"
#include "support/test_videos.h"

namespace veilmark {
namespace {

using media::frame_timing::MeasureOptions;
using media::frame_timing::position_cap_at_frame;

// A decoder whose frames carry given presentation times and whose seeks land where the
// test says, recording what was asked of it.
class FakeCapture : public cv::VideoCapture
{
public:
    explicit FakeCapture(std::vector<double> pts) : pts_(std::move(pts)) {}

    // Where a seek lands: the index of the frame the next grab gives.
    std::function<long(long)> frame_seek = [](long f) { return f; };
    std::function<long(double)> msec_seek = [this](double ms) {
        return static_cast<long>(std::lower_bound(pts_.begin(), pts_.end(), ms) - pts_.begin());
    };
    double fresh_position = 0.0;

    std::vector<double> msec_sets;
    std::vector<double> frame_sets;
    int opens = 0;
    int grabs = 0;

    bool open(const cv::String&, int) override { ++opens; next_ = 0; last_ = -1; return true; }
    bool isOpened() const override { return true; }
    void release() override {}
    bool grab() override
    {
        if (next_ >= static_cast<long>(pts_.size())) return false;
        ++grabs;
        last_ = next_++;
        return true;
    }
    bool set(int prop, double value) override
    {
        if (prop == cv::CAP_PROP_POS_FRAMES) {
            frame_sets.push_back(value);
            next_ = frame_seek(static_cast<long>(value));
        } else if (prop == cv::CAP_PROP_POS_MSEC) {
            msec_sets.push_back(value);
            next_ = msec_seek(value);
        }
        last_ = next_ - 1;
        return true;
    }
    double get(int prop) const override
    {
        if (prop != cv::CAP_PROP_POS_MSEC) return 0.0;
        return last_ < 0 ? fresh_position : pts_[last_];
    }
    long next() const { return next_; }

private:
    std::vector<double> pts_;
    long next_ = 0;
    long last_ = -1;
};

// The frame times a scan of these presentation times gives: one frame behind.
std::vector<double> behind(const std::vector<double>& pts, double fresh = 0.0)
{
    std::vector<double> t{fresh};
    t.insert(t.end(), pts.begin(), pts.end() - 1);
    return t;
}

std::vector<double> evenly(int frames, double step)
{
    std::vector<double> pts;
    for (int i = 0; i < frames; ++i) pts.push_back(i * step);
    return pts;
}

TEST(MeasureRealFps, RateFromTheSpanOfTheTimes)
{
    struct Case { std::vector<double> pts; double fallback; double fps; };
    const std::vector<Case> cases{
        {{0, 40}, 30.0, 25.0},
        {evenly(251, 40), 30.0, 25.0},
        {{0}, 30.0, 30.0},
        {{40}, 30.0, 25.0},
        {std::vector<double>(7, 0.0), 29.97, 29.97},
        // Frames in pairs under one time: the last pair's second frame spans no time of its own.
        {{0, 0, 40, 40, 80, 80}, 30.0, 50.0},
        {{0, 40, 80, 120, 120.2}, 30.0, 25.0},
        // A reading that is no time counts as none: the first frame of a short Matroska clip of
        // lossless H.264 reads about -9.2e18 ms, which made 1000 / 9.2e18 fps of it.
        {{-9.223372036854775808e18, 0, 0, 0, 0}, 5.0, 5.0},
        {{std::nan(""), 40, 80}, 30.0, 25.0},
        {{-std::numeric_limits<double>::infinity(), 40, 80}, 30.0, 25.0},
        // Times that give a rate no video has give the fallback.
        {{0, 1e10}, 30.0, 30.0},
    };
    for (const Case& c : cases) {
        FakeCapture cap(c.pts);
        const auto m = media::frame_timing::detail::measure_capture(cap, c.fallback, {});
        EXPECT_DOUBLE_EQ(m.fps, c.fps) << c.pts.size() << " frames";
        EXPECT_EQ(m.frame_count, static_cast<int>(c.pts.size()));
    }
    // Whole-millisecond spans give the rate exactly, not a hair off: a tracker's grace of 0.3 s
    // is 7.5 frames at 25 fps, and 24.999999999999996 would round it to 7 where the declared
    // rate rounds it to 8, so the analysis took the two for different rates and tracked again.
    for (const int frames : {8, 29, 110}) {
        FakeCapture cap(evenly(frames, 40));
        EXPECT_EQ(media::frame_timing::detail::measure_capture(cap, 30.0, {}).fps, 25.0) << frames << " frames";
    }
}

// A rate measured from times in whole milliseconds is the declared one when it is within what
// the span of those times can tell: 30 fps read as 29.996 over three seconds is 30 fps, while
// over ten minutes a rate a thousandth off is another rate.
TEST(MeasureRealFps, TheSameRateAsFarAsTheTimesTell)
{
    struct Case
    {
        const char* name;
        double measured;
        double other;
        double span_ms;
        bool same;
    };
    const Case cases[] = {
        {"90 frames at 30 fps in whole milliseconds", 89000.0 / 2967.0, 30.0, 2967.0, true},
        {"120 frames at 30 fps in whole milliseconds", 119000.0 / 3967.0, 30.0, 3967.0, true},
        {"a clip looped ten minutes long, against its container's average", 24.980762508, 24.980783012, 600420.0,
         true},
        {"ten minutes at 24.98 against 25", 24.98, 25.0, 600420.0, false},
        {"a variable rate over two seconds", 22.7, 25.0, 2160.0, false},
        {"no span: equal", 25.0, 25.0, 0.0, true},
        {"no span: another rate", 25.0, 24.99, 0.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(media::frame_timing::same_rate(c.measured, c.other, c.span_ms), c.same) << c.name;
}

TEST(MeasureRealFps, ListsAskedFor)
{
    FakeCapture one({0});
    MeasureOptions both;
    both.return_times = both.return_pts = true;
    auto m = media::frame_timing::detail::measure_capture(one, 30.0, both);
    EXPECT_EQ(*m.times, std::vector<double>{0.0});
    EXPECT_EQ(*m.pts, std::vector<double>{0.0});

    FakeCapture cap({0, 40, 80});
    MeasureOptions pts_only;
    pts_only.return_pts = true;
    m = media::frame_timing::detail::measure_capture(cap, 30.0, pts_only);
    EXPECT_FALSE(m.times);
    EXPECT_EQ(*m.pts, (std::vector<double>{0, 40, 80}));

    FakeCapture again({0, 40, 80});
    MeasureOptions times_only;
    times_only.return_times = true;
    m = media::frame_timing::detail::measure_capture(again, 30.0, times_only);
    EXPECT_EQ(*m.times, (std::vector<double>{0, 0, 40}));
    EXPECT_FALSE(m.pts);

    cv::VideoCapture closed;
    m = media::frame_timing::detail::measure_capture(closed, 12.0, both);
    EXPECT_EQ(m.fps, 12.0);
    EXPECT_EQ(m.frame_count, 0);
    EXPECT_TRUE(m.times->empty() && m.pts->empty());
}

TEST(MeasureRealFps, ProgressStopAndLimit)
{
    std::vector<int> reports;
    FakeCapture cap(evenly(399, 40));
    MeasureOptions progress;
    progress.progress = [&](int n) { reports.push_back(n); };
    EXPECT_EQ(media::frame_timing::detail::measure_capture(cap, 30, progress).frame_count, 399);
    EXPECT_EQ(reports, std::vector<int>{200});

    // A stop asked during the 150th grab takes effect at the 200th frame.
    FakeCapture stopped(evenly(399, 40));
    MeasureOptions stop;
    stop.stop_requested = [&] { return stopped.grabs >= 150; };
    EXPECT_EQ(media::frame_timing::detail::measure_capture(stopped, 30, stop).frame_count, 200);

    // The scan ends with the first frame shown at 11 s or later, that frame included.
    FakeCapture limited(evenly(600, 40));
    MeasureOptions limit;
    limit.max_seconds = 10.0;
    limit.return_pts = true;
    const auto m = media::frame_timing::detail::measure_capture(limited, 30, limit);
    EXPECT_EQ(m.frame_count, 276);
    EXPECT_EQ(m.pts->back(), 11000.0);

    // Positions that always read 0 never reach a limit.
    FakeCapture zeros(std::vector<double>(300, 0.0));
    EXPECT_EQ(media::frame_timing::detail::measure_capture(zeros, 30, limit).frame_count, 300);
}

TEST(MeasureRealFps, FramesWithoutATimeAtTheEndKeepTheListsRising)
{
    // The decoder reports position 0 for the frames it flushes at the end of the stream.
    std::vector<double> pts = evenly(20, 40);
    std::fill(pts.end() - 4, pts.end(), 0.0);
    FakeCapture cap(pts);
    MeasureOptions both;
    both.return_times = both.return_pts = true;
    const auto m = media::frame_timing::detail::measure_capture(cap, 30, both);
    EXPECT_EQ(m.frame_count, 20);
    EXPECT_DOUBLE_EQ(m.fps, 25.0);
    EXPECT_TRUE(std::is_sorted(m.times->begin(), m.times->end()));
    EXPECT_TRUE(std::is_sorted(m.pts->begin(), m.pts->end()));
    EXPECT_EQ(m.pts->back(), 15 * 40.0);
    EXPECT_EQ(m.times->back(), 15 * 40.0);
}

TEST(PositionCapAtFrame, FrameZeroAndPlainIndexSeeks)
{
    const std::vector<double> pts = evenly(10, 40);
    FakeCapture cap(pts);
    position_cap_at_frame(cap, 0, behind(pts), QStringLiteral("/some/file.mp4"));
    EXPECT_EQ(cap.opens, 1);
    EXPECT_TRUE(cap.frame_sets.empty());

    FakeCapture no_source(pts);
    position_cap_at_frame(no_source, -3, behind(pts));
    EXPECT_EQ(no_source.opens, 0);
    EXPECT_EQ(no_source.frame_sets, std::vector<double>{0});

    for (const std::vector<double>& times : {std::vector<double>{}, behind(pts)}) {
        FakeCapture plain(pts);
        position_cap_at_frame(plain, static_cast<long>(times.empty() ? 4 : times.size()), times);
        EXPECT_EQ(plain.frame_sets, std::vector<double>{static_cast<double>(times.empty() ? 4 : times.size())});
        EXPECT_EQ(plain.grabs, 0);
        EXPECT_TRUE(plain.msec_sets.empty());
    }
}

TEST(PositionCapAtFrame, ExactIndexSeekMakesNoTimestampSeek)
{
    const std::vector<double> pts = evenly(40, 40);
    FakeCapture cap(pts);
    position_cap_at_frame(cap, 20, behind(pts), QStringLiteral("x"));
    EXPECT_EQ(cap.next(), 20);
    EXPECT_TRUE(cap.msec_sets.empty());
    EXPECT_EQ(cap.opens, 0);
}

TEST(PositionCapAtFrame, LeadsThenDecodeFromTheStart)
{
    // Every seek lands past the frame: 499 ms, then 0 ms, then no longer lead, then a reopen.
    const std::vector<double> pts = evenly(30, 20);
    FakeCapture cap(pts);
    cap.frame_seek = [](long f) { return f + 3; };
    cap.msec_seek = [](double) { return 29L; };
    const long idx = 26; // frame time 500 ms
    position_cap_at_frame(cap, idx, behind(pts), QStringLiteral("x"));
    EXPECT_EQ(cap.msec_sets, (std::vector<double>{499.0, 0.0}));
    EXPECT_EQ(cap.opens, 1);
    EXPECT_EQ(cap.next(), idx);
}

TEST(PositionCapAtFrame, LandingBeforeWalksForward)
{
    // The index seek lands two groups early: the walk forward counts the rest exactly.
    const std::vector<double> pts = evenly(60, 40);
    FakeCapture cap(pts);
    cap.frame_seek = [](long f) { return std::max(0L, f - 16); };
    position_cap_at_frame(cap, 37, behind(pts), QStringLiteral("x"));
    EXPECT_EQ(cap.next(), 37);
    EXPECT_TRUE(cap.msec_sets.empty());
}

TEST(PositionCapAtFrame, SharedTimeIsConfirmedByReadingNotByTime)
{
    // Frames 2, 3 and 4 are shown at the same time, so frame times 3, 4 and 5 are equal.
    const std::vector<double> pts{0, 40, 80, 80, 80, 120, 160, 200, 240, 280};
    const std::vector<double> times = behind(pts);
    for (long wanted : {1L, 3L, 4L, 5L}) {
        for (long off : {0L, 1L, 2L}) {
            FakeCapture cap(pts);
            // Seeks that land on the right time but possibly on another frame of the run.
            cap.frame_seek = [off](long f) { return f + off; };
            cap.msec_seek = [&pts, off](double ms) {
                return static_cast<long>(std::lower_bound(pts.begin(), pts.end(), ms) - pts.begin()) + off;
            };
            position_cap_at_frame(cap, wanted, times, QStringLiteral("x"));
            EXPECT_EQ(cap.next(), wanted) << "wanted " << wanted << ", seeks off by " << off;
        }
    }
    // frame times [0, 0, 40, 80], frame 1: the run starts at index 0; from the start one frame is grabbed.
    FakeCapture start({0, 40, 80, 120});
    position_cap_at_frame(start, 1, std::vector<double>{0, 0, 40, 80}, QStringLiteral("x"));
    EXPECT_EQ(start.next(), 1);
}

// ---------------------------------------------------------------- real files

struct Videos
{
    QTemporaryDir dir;
    QString cfr, vfr, ts, truncated;
};

const Videos& videos()
{
    static const std::unique_ptr<Videos> v = [] {
        auto out = std::make_unique<Videos>();
        const QDir d(out->dir.path());
        out->cfr = d.filePath(QStringLiteral("constant.mp4"));
        out->vfr = d.filePath(QStringLiteral("variable.mp4"));
        out->ts = d.filePath(QStringLiteral("bframes.ts"));
        out->truncated = d.filePath(QStringLiteral("truncated.mp4"));
        test::make_indexed_video(out->cfr, {test::VideoKind::ConstantMp4});
        test::make_indexed_video(out->vfr, {test::VideoKind::VariableMp4});
        test::make_indexed_video(out->ts, {test::VideoKind::TransportStream});
        test::make_indexed_video(out->truncated, {test::VideoKind::ConstantMp4});
        test::truncate_file(out->truncated, 0.6);
        return out;
    }();
    return *v;
}

// Every frame read in order carries its own number.
int count_in_order(const QString& path)
{
    media::SourceCapture cap;
    EXPECT_TRUE(media::frame_timing::open_video(cap, path));
    cv::Mat frame;
    int n = 0;
    while (cap.read(frame)) {
        EXPECT_EQ(test::read_frame_index(frame), n) << path.toStdString();
        ++n;
    }
    return n;
}

media::frame_timing::Measurement measure(const QString& path, double fallback_fps = 30.0)
{
    MeasureOptions both;
    both.return_times = both.return_pts = true;
    return media::frame_timing::measure_real_fps(path, fallback_fps, both);
}

void expect_consistent_lists(const media::frame_timing::Measurement& m)
{
    ASSERT_EQ(static_cast<int>(m.times->size()), m.frame_count);
    ASSERT_EQ(static_cast<int>(m.pts->size()), m.frame_count);
    EXPECT_TRUE(std::is_sorted(m.times->begin(), m.times->end()));
    EXPECT_TRUE(std::is_sorted(m.pts->begin(), m.pts->end()));
    EXPECT_EQ((*m.times)[0], 0.0);
    EXPECT_EQ((*m.times)[1], 0.0);
    for (int i = 1; i < m.frame_count; ++i) EXPECT_EQ((*m.times)[i], (*m.pts)[i - 1]);
}

TEST(FrameTimingFiles, MeasuresConstantRateAndTransportStream)
{
    for (const QString& path : {videos().cfr, videos().ts}) {
        SCOPED_TRACE(path.toStdString());
        const auto m = measure(path);
        EXPECT_EQ(m.frame_count, 60);
        EXPECT_EQ(count_in_order(path), 60);
        EXPECT_NEAR(m.fps, 25.0, 1e-9);
        expect_consistent_lists(m);
        EXPECT_EQ((*m.pts)[1], 40.0);
        EXPECT_EQ((*m.pts)[20], 800.0);
    }
}

TEST(FrameTimingFiles, MeasuresVariableRate)
{
    const auto m = measure(videos().vfr);
    EXPECT_EQ(m.frame_count, 60);
    EXPECT_EQ(count_in_order(videos().vfr), 60);
    expect_consistent_lists(m);
    const std::vector<double> real = test::variable_pts_ms(60, 25);
    // The times read match the file's own; the frames the decoder still holds at the end
    // carry the last time read.
    int timed = 0;
    while (timed < 60 && std::abs((*m.pts)[timed] - real[timed]) < 0.01) ++timed;
    EXPECT_GT(timed, 40);
    for (int i = timed; i < 60; ++i) EXPECT_EQ((*m.pts)[i], (*m.pts)[timed - 1]);
    EXPECT_NEAR(m.fps, (timed - 1) / ((real[timed - 1] - real[0]) / 1000.0), 1e-6);
    EXPECT_LT(m.fps, 20.0);
}

TEST(FrameTimingFiles, MeasuresTruncatedFile)
{
    const int readable = count_in_order(videos().truncated);
    EXPECT_GT(readable, 10);
    EXPECT_LT(readable, 60);
    const auto m = measure(videos().truncated);
    EXPECT_EQ(m.frame_count, readable);
    EXPECT_NEAR(m.fps, 25.0, 1e-9);
    expect_consistent_lists(m);
    // The container still claims every frame.
    EXPECT_EQ(media::frame_timing::probe_video(videos().truncated).width, 320);
}

// Clips of a few frames, upright and stored turned as a phone stores them, in MP4 (the turn as
// the display matrix) and in Matroska (as the rotate tag, the picture coded without loss): every
// one is measured at its rate, with lists that never decrease and seeks that land. The decoder
// gives most such frames without a time; the first frame of a Matroska clip of up to six frames
// read about -9.2e18 ms, and the clip was measured at 0.000 fps.
TEST(FrameTimingFiles, ShortClipsAreMeasuredAtTheirRate)
{
    enum class Kind { Mp4, TurnedMp4, Mkv, TurnedMkv };
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Mp4, "mp4"}, {Kind::TurnedMp4, "mp4 turned"}, {Kind::Mkv, "mkv"}, {Kind::TurnedMkv, "mkv turned"}};
    // Frames and rate: a Matroska clip of up to six frames read its bad first time at every
    // rate, one of seven or more frames did not.
    const std::pair<int, int> clips[] = {{2, 30}, {5, 5}, {6, 1}, {8, 10}};
    QTemporaryDir dir;
    for (const auto& [frames, fps] : clips) {
        const QString upright = dir.filePath(QStringLiteral("upright_%1_%2.mp4").arg(fps).arg(frames));
        ASSERT_TRUE(test::make_indexed_video(upright, {test::VideoKind::ConstantMp4, frames, 320, 240, fps}));
        for (const auto& [kind, name] : kinds) {
            SCOPED_TRACE(testing::Message() << frames << " frames at " << fps << " fps, " << name);
            const QString path = dir.filePath(QStringLiteral("clip_%1_%2_%3.%4")
                                                  .arg(fps)
                                                  .arg(frames)
                                                  .arg(static_cast<int>(kind))
                                                  .arg(kind == Kind::Mp4 || kind == Kind::TurnedMp4 ? "mp4" : "mkv"));
            if (kind == Kind::Mp4)
                ASSERT_TRUE(QFile::copy(upright, path));
            else if (kind == Kind::Mkv)
                ASSERT_TRUE(test::ffmpeg({"-i", upright, "-c:v", "libx264", "-qp", "0", path}));
            else
                ASSERT_TRUE(test::store_turned(upright, path, 90,
                                               kind == Kind::TurnedMp4 ? test::TurnMark::DisplayMatrix
                                                                       : test::TurnMark::RotateTag));
            const auto m = measure(path, fps);
            EXPECT_EQ(m.frame_count, frames);
            EXPECT_NEAR(m.fps, fps, fps * 0.02);
            ASSERT_EQ(static_cast<int>(m.times->size()), frames);
            EXPECT_TRUE(std::is_sorted(m.times->begin(), m.times->end()));
            EXPECT_TRUE(std::is_sorted(m.pts->begin(), m.pts->end()));
            EXPECT_EQ(m.times->front(), 0.0);
            EXPECT_GE(m.pts->front(), 0.0);
            media::SourceCapture cap;
            ASSERT_TRUE(media::frame_timing::open_video(cap, path));
            cv::Mat frame;
            for (const long i : {static_cast<long>(frames) - 1, 1L}) {
                position_cap_at_frame(cap, i, *m.times, path);
                ASSERT_TRUE(cap.read(frame)) << "frame " << i;
                EXPECT_EQ(test::read_frame_index(frame), i) << "after a seek to frame " << i;
            }
        }
    }
}

TEST(FrameTimingFiles, ScanLimitKeepsTheStart)
{
    MeasureOptions limit;
    limit.max_seconds = 0.0;
    limit.return_pts = true;
    const auto m = media::frame_timing::measure_real_fps(videos().cfr, 30.0, limit);
    EXPECT_EQ(m.frame_count, 26);
    EXPECT_EQ(m.pts->back(), 1000.0);
}

TEST(FrameTimingFiles, SeeksLandExactlyOnEveryWantedFrame)
{
    for (const QString& path : {videos().cfr, videos().vfr, videos().ts, videos().truncated}) {
        SCOPED_TRACE(path.toStdString());
        const auto m = measure(path);
        const std::vector<double>& times = *m.times;
        const long n = m.frame_count;
        std::vector<long> wanted{0, 1, 2, 3, 5, 11, 12, 13, 14, 15, 16, 17, 29, 30, 31, 45, n - 9, n - 4, n - 2, n - 1};
        wanted.erase(std::remove_if(wanted.begin(), wanted.end(), [n](long i) { return i >= n; }), wanted.end());
        // One decoder, moved back and forth in a shuffled order, and a fresh one for each.
        std::vector<long> order = wanted;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        media::SourceCapture shared;
        ASSERT_TRUE(media::frame_timing::open_video(shared, path));
        cv::Mat frame;
        for (long i : order) {
            position_cap_at_frame(shared, i, times, path);
            ASSERT_TRUE(shared.read(frame)) << "frame " << i;
            EXPECT_EQ(test::read_frame_index(frame), i) << "after a seek to frame " << i;
        }
        for (long i : wanted) {
            media::SourceCapture fresh;
            ASSERT_TRUE(media::frame_timing::open_video(fresh, path));
            position_cap_at_frame(fresh, i, times, path);
            ASSERT_TRUE(fresh.read(frame)) << "frame " << i;
            EXPECT_EQ(test::read_frame_index(frame), i) << "after a seek to frame " << i;
        }
    }
}

TEST(FrameTimingFiles, Probe)
{
    const auto p = media::frame_timing::probe_video(videos().cfr);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_NEAR(p.duration_seconds, 2.4, 1e-9);
    EXPECT_EQ(media::frame_timing::probe_video(QStringLiteral("/no/such/file.mp4")), media::frame_timing::Probe{});
    const auto m = media::frame_timing::measure_real_fps(QStringLiteral("/no/such/file.mp4"), 17.0);
    EXPECT_EQ(m.fps, 17.0);
    EXPECT_EQ(m.frame_count, 0);
}

TEST(FrameTimingFiles, RelativeNameWithAColonOpensAsAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=0.5", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir.filePath("x:y.mp4")}));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    media::SourceCapture cap;
    const bool opened = media::frame_timing::open_video(cap, QStringLiteral("x:y.mp4"));
    const auto m = media::frame_timing::measure_real_fps(QStringLiteral("x:y.mp4"), 17.0);
    QDir::setCurrent(before);
    EXPECT_TRUE(opened);
    EXPECT_EQ(m.frame_count, 5);
}

} // namespace
} // namespace veilmark
