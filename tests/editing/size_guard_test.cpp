#include <gtest/gtest.h>

#include "editing/object_tracking.h"

namespace veilmark {
namespace {

using object_tracking::BoxF;
using object_tracking::detail::SizeGuard;

void expect_box(const BoxF& got, const BoxF& want)
{
    EXPECT_NEAR(got.x1, want.x1, 1e-9);
    EXPECT_NEAR(got.y1, want.y1, 1e-9);
    EXPECT_NEAR(got.x2, want.x2, 1e-9);
    EXPECT_NEAR(got.y2, want.y2, 1e-9);
}

// Each row: the tracker's box fed to apply, the guarded box expected back, and the size the
// guard remembers afterwards.
struct Step
{
    BoxF tracker;
    BoxF guarded;
    std::pair<double, double> prev;
};

void run_table(const BoxF& drawn, const std::vector<Step>& steps, std::pair<double, double> scale)
{
    SizeGuard guard(drawn);
    EXPECT_EQ(guard.prev(), guard.drawn());
    EXPECT_FALSE(guard.scale());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        expect_box(guard.apply(steps[i].tracker), steps[i].guarded);
        EXPECT_NEAR(guard.prev().first, steps[i].prev.first, 1e-9);
        EXPECT_NEAR(guard.prev().second, steps[i].prev.second, 1e-9);
    }
    ASSERT_TRUE(guard.scale());
    EXPECT_NEAR(guard.scale()->first, scale.first, 1e-12);
    EXPECT_NEAR(guard.scale()->second, scale.second, 1e-12);
}

TEST(SizeGuard, ShrinkIsLimitedPerFrameAndCompounds)
{
    run_table({100, 100, 200, 150},
              {
                  {{105.0, 102.0, 195.0, 152.0}, {100.0, 102.0, 200.0, 152.0}, {100.0, 50.0}},
                  {{110.0, 100.0, 190.0, 150.0}, {101.5, 100.0, 198.5, 150.0}, {97.0, 50.0}},
                  {{120.0, 110.0, 160.0, 130.0}, {92.955, 95.75, 187.045, 144.25}, {94.09, 48.5}},
              },
              {100.0 / 90.0, 1.0});
}

TEST(SizeGuard, CalibrationIsCappedAndGrowthPassesAtOnce)
{
    run_table({100, 100, 200, 150},
              {
                  {{120.0, 110.0, 180.0, 140.0}, {101.5, 100.75, 198.5, 149.25}, {97.0, 48.5}},
                  {{100.0, 90.0, 240.0, 170.0}, {79.0, 78.0, 261.0, 182.0}, {182.0, 104.0}},
              },
              {1.3, 1.3});
}

TEST(SizeGuard, CalibrationEdges)
{
    struct Case
    {
        BoxF drawn;
        BoxF first;
        std::pair<double, double> scale;
    };
    const std::vector<Case> cases{
        // A first answer larger than the drawn box never scales down.
        {{0, 0, 100, 50}, {0, 0, 150, 80}, {1.0, 1.0}},
        // Less than a pixel wide counts as one pixel.
        {{0, 0, 2, 50}, {10, 0, 10.25, 50}, {1.3, 1.0}},
        // The drawn box may come with its corners swapped.
        {{100, 50, 0, 0}, {0, 0, 80, 50}, {1.25, 1.0}},
    };
    for (const Case& c : cases) {
        SizeGuard guard(c.drawn);
        guard.apply(c.first);
        ASSERT_TRUE(guard.scale());
        EXPECT_NEAR(guard.scale()->first, c.scale.first, 1e-12);
        EXPECT_NEAR(guard.scale()->second, c.scale.second, 1e-12);
    }
    // The first call can already shrink, to no less than 0.97 of the drawn size.
    SizeGuard guard(BoxF(0, 0, 100, 100));
    expect_box(guard.apply({0, 0, 10, 10}), {5 - 48.5, 5 - 48.5, 5 + 48.5, 5 + 48.5});
}

TEST(SizeGuard, FixedSizeTrackerKeepsTheDrawnSizeCentredOnTheTracker)
{
    SizeGuard guard(BoxF(Box{40, 60, 100, 120}));
    for (int i = 0; i < 30; ++i) {
        const BoxF moved(40.0 + 3 * i, 60.0 - i, 100.0 + 3 * i, 120.0 - i);
        EXPECT_EQ(guard.apply(moved), moved);
    }
    EXPECT_EQ(*guard.scale(), std::make_pair(1.0, 1.0));
}

} // namespace
} // namespace veilmark
