#include <gtest/gtest.h>

#include "core/event.h"
#include "editing/object_tracking.h"
#include "editing/scripted_tracker.h"

namespace veilmark {
namespace {

using namespace object_tracking;
using follow_test::NumberedSequence;
using follow_test::World;

const BoxF STILL(20, 10, 40, 30);

struct Heard
{
    std::vector<int> values;
    std::function<void(int)> fn()
    {
        return [this](int p) { values.push_back(p); };
    }
};

TEST(TrackForwardProgress, PercentOfTheRangeCutTowardZero)
{
    NumberedSequence video(201, 64, 48);
    World w;
    w.object = [](int) { return STILL; };
    Heard heard;
    const auto found = track_forward(video.path(), 0, STILL, 200, "auto", heard.fn(), {}, {}, 0, w.maker());
    ASSERT_EQ(found.size(), 200u);
    EXPECT_EQ(found.begin()->first, 0);
    EXPECT_EQ(found.rbegin()->first, 199);
    ASSERT_EQ(heard.values.size(), 201u);
    EXPECT_EQ(std::vector<int>(heard.values.begin(), heard.values.begin() + 6), (std::vector<int>{0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(heard.values[198], 99);
    EXPECT_EQ(heard.values[199], 100);
    EXPECT_EQ(heard.values[200], 100) << "the end is reported once more";
    EXPECT_TRUE(std::is_sorted(heard.values.begin(), heard.values.end()));

    // Divided, then multiplied, in double precision: 29 / 50 * 100 falls just below 58.
    EXPECT_EQ(detail::progress_percent(28, 0, 50), 57);
    EXPECT_EQ(detail::progress_percent(128, 100, 50), 57);
    EXPECT_EQ(detail::progress_percent(60, 0, 50), 100);
}

TEST(TrackForwardProgress, ShortAndEmptyRuns)
{
    NumberedSequence video(30, 64, 48);
    World w;
    w.object = [](int) { return STILL; };
    {
        // A range of the start frame only: 100 twice.
        Heard heard;
        EXPECT_EQ(track_forward(video.path(), 4, STILL, 5, "auto", heard.fn(), {}, {}, 0, w.maker()).size(), 1u);
        EXPECT_EQ(heard.values, (std::vector<int>{100, 100}));
    }
    {
        // A stop already set: the start frame, then the end.
        auto stop = std::make_shared<Event>();
        stop->set();
        Heard heard;
        const auto found = track_forward(video.path(), 0, STILL, 20, "auto", heard.fn(), stop, {}, 0, w.maker());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.at(0), STILL);
        EXPECT_EQ(heard.values, (std::vector<int>{5, 100}));
    }
    {
        // A start frame that cannot be read: nothing found, 100 once.
        Heard heard;
        EXPECT_TRUE(track_forward(video.path(), 40, STILL, 50, "auto", heard.fn(), {}, {}, 0, w.maker()).empty());
        EXPECT_EQ(heard.values, std::vector<int>{100});
    }
    {
        // A video that cannot be opened: the error, without the final report.
        Heard heard;
        EXPECT_THROW(track_forward("/nonexistent.mp4", 0, STILL, 10, "auto", heard.fn(), {}, {}, 0, w.maker()),
                     std::runtime_error);
        EXPECT_TRUE(heard.values.empty());
    }
    // Without a callback nothing is reported and the boxes still come back.
    EXPECT_EQ(track_forward(video.path(), 0, STILL, 12, "auto", {}, {}, {}, 0, w.maker()).size(), 12u);
}

} // namespace
} // namespace veilmark
