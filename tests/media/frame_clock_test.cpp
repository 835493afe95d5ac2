#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "media/frame_clock.h"

namespace veilmark {
namespace {

// What a clock is made from: `frame_count` analysed frames at `fps` from source frame
// `start_frame`, with a scan's frame times (none: evenly spaced).
struct Analysed
{
    double fps = 0.0;
    int frame_count = 0;
    int start_frame = 0;
    std::optional<std::vector<double>> frame_times;

    media::FrameClock clock() const
    {
        return media::FrameClock(fps, media::analysed_times(frame_times ? &*frame_times : nullptr, start_frame, frame_count),
                          frame_count);
    }
};

// `count` frames from source frame `start` whose frames are shown at `shown` ms (one time per
// source frame); their frame times are one frame behind them and end with the last analysed
// frame, as a scan leaves them.
Analysed timed(const std::vector<double>& shown, int start, int count, double fps)
{
    std::vector<double> behind{0.0};
    for (int k = 0; k + 1 < start + count && k < static_cast<int>(shown.size()); ++k) behind.push_back(shown[k]);
    return Analysed{fps, count, start, std::move(behind)};
}

TEST(FrameClock, SecondsFollowTheFramesOwnTimes)
{
    // 30 fps for three frames, then a frame held 400 ms, then 10 fps.
    const std::vector<double> shown{0, 33.3, 66.7, 100, 500, 600, 700};
    struct Case
    {
        const char* name;
        Analysed analysis;
        double frame;
        double seconds;
    };
    const Case cases[] = {
        {"the first frame", timed(shown, 0, 7, 15.0), 0, 0.0},
        {"before the held frame", timed(shown, 0, 7, 15.0), 3, 0.1},
        {"after the held frame", timed(shown, 0, 7, 15.0), 4, 0.5},
        {"halfway between two frames", timed(shown, 0, 7, 15.0), 4.5, 0.55},
        // The last frame's own time is past the frame times: it follows the spacing before it.
        {"the last frame", timed(shown, 0, 7, 15.0), 6, 0.7},
        {"the end of the last frame", timed(shown, 0, 7, 15.0), 7, 0.7 + 1 / 15.0},
        {"past the end, by the rate", timed(shown, 0, 7, 15.0), 9, 0.7 + 3 / 15.0},
        {"from a trimmed start", timed(shown, 3, 4, 15.0), 1, 0.4},
        {"a time two frames share is split", timed({0, 40, 40, 120, 160}, 0, 5, 25.0), 2, 0.08},
        {"no frame times: the rate", Analysed{25.0, 10}, 7, 0.28},
        {"no rate: no time", Analysed{0.0, 1}, 3, 0.0},
    };
    for (const Case& c : cases) {
        const media::FrameClock clock = c.analysis.clock();
        EXPECT_NEAR(clock.seconds(c.frame), c.seconds, 1e-4) << c.name;
        if (c.analysis.fps > 0 && c.frame == static_cast<int>(c.frame) && c.frame < c.analysis.frame_count) {
            EXPECT_EQ(clock.frame_at(c.seconds), static_cast<int>(c.frame)) << c.name << ", read back";
        }
    }
}

TEST(FrameClock, FrameOnScreenAtATime)
{
    const media::FrameClock clock = timed({0, 40, 80, 1080, 1120, 1160}, 0, 6, 25.0).clock();
    struct Case
    {
        double seconds;
        int frame;
    };
    // A frame is on screen from half a frame interval (20 ms) before its time, the frame held a
    // second before it until then.
    for (const Case& c : {Case{0.0, 0}, Case{0.019, 0}, Case{0.021, 1}, Case{0.5, 2}, Case{1.059, 2},
                          Case{1.061, 3}, Case{1.101, 4}, Case{1.2, 6}, Case{-0.04, -1}})
        EXPECT_EQ(clock.frame_at(c.seconds), c.frame) << c.seconds;
    // A constant rate rounds to the nearest frame, as without frame times.
    const media::FrameClock rate(25.0);
    EXPECT_EQ(rate.frame_at(0.06), 2);
    EXPECT_EQ(rate.frame_at(0.02), 0);
    EXPECT_DOUBLE_EQ(rate.seconds(50), 2.0);
}

} // namespace
} // namespace veilmark
