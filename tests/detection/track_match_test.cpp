/*
 * Checks how a predicted box is paired with a candidate box. An overlap above the threshold gives
 * rank 0 with the negated overlap as cost. Otherwise a near enough box of similar area gives rank
 * 1, with the centre distance relative to the box diagonal as cost, and anything else gives no
 * match. Lower costs sort first. Both proximity limits widen with the gap up to a cap, and the
 * tables probe them just inside and just outside.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/track_match.h"

using namespace veilmark::tracking;
using detail::iou;
using detail::match_cost;

namespace {

struct CostCase
{
    std::string name;
    RealBox box;
    int gap;
    double threshold;
    std::optional<MatchCost> expected;
};

} // namespace

TEST(TrackMatch, WorkedCostsAgainstOneHundredPixelSquare)
{
    const RealBox predicted{0, 0, 100, 100};
    // In the 0.25 row the intersection is 40 x 100 = 4000 and the union 16000; the centres lie 60
    // apart, and 60 / 141.42 gives 0.4243. For the larger 137-pixel square the divisor works out
    // as the mean of the two diagonals: 119.94 / 167.58 = 0.7157. An overlap exactly at the
    // threshold is not enough for rank 0.
    const std::vector<CostCase> cases = {
        {"identical boxes", {0, 0, 100, 100}, 1, 0.3, MatchCost{0, -1.0}},
        {"overlap one third", {50, 0, 150, 100}, 1, 0.3, MatchCost{0, -1.0 / 3.0}},
        {"overlap 0.25 goes to proximity", {60, 0, 160, 100}, 1, 0.3, MatchCost{1, 0.4242640687}},
        {"overlap equal to threshold goes to proximity", {50, 0, 150, 100}, 1, 1.0 / 3.0, MatchCost{1, 0.3535533906}},
        {"disjoint, within 0.8", {110, 0, 210, 100}, 1, 0.3, MatchCost{1, 0.7778174593}},
        {"disjoint, beyond 0.8", {120, 0, 220, 100}, 1, 0.3, std::nullopt},
        {"disjoint, within 0.85 at gap 2", {120, 0, 220, 100}, 2, 0.3, MatchCost{1, 0.8485281374}},
        {"touching, area ratio 1.8769 over 1.86", {100, 0, 237, 137}, 1, 0.3, std::nullopt},
        {"touching, area ratio 1.8769 under 1.92", {100, 0, 237, 137}, 2, 0.3, MatchCost{1, 0.7156720180}},
        {"area ratio equal to the cap passes", {-50, -50, 150, 150}, 37, 1.0, MatchCost{1, 0.0}},
        {"area ratio above the cap fails", {-50, -50, 150, 151}, 37, 1.0, std::nullopt},
        {"zero width never matches by proximity", {50, 0, 50, 100}, 1, 0.3, std::nullopt},
        {"negative height never matches by proximity", {0, 100, 100, 50}, 1, 0.3, std::nullopt},
    };
    for (const CostCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = match_cost(predicted, c.box, c.gap, c.threshold);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // Agreeing on no match ends the case, because the lines below read both optionals.
        if (!got) continue;
        EXPECT_EQ(got->rank, c.expected->rank);
        EXPECT_NEAR(got->cost, c.expected->cost, 1e-9);
    }
}

TEST(TrackMatch, AreaRatioAtTheLimitPassesAndAboveFails)
{
    // Concentric boxes, so only the area test decides; a threshold of 1 closes the overlap route.
    struct Row
    {
        int gap;
        double limit;
    };
    // These limits follow 1.8 + 0.06 * gap, capped at 4.0: gap 36 gives 3.96, while gap 37 would
    // give 4.02 and is held at 4.0.
    const std::vector<Row> rows = {{1, 1.86}, {2, 1.92}, {5, 2.1}, {9, 2.34}, {15, 2.7}, {36, 3.96}, {37, 4.0}, {90, 4.0}};
    const RealBox predicted{0, 0, 100, 100};
    for (const Row& r : rows) {
        SCOPED_TRACE("gap " + std::to_string(r.gap));
        // The width stays 100, so the height alone sets the ratio: at gap 1 a height of 185 gives
        // 1.85, and 187 gives 1.87.
        const double h_under = 100.0 * (r.limit - 0.01);
        const double h_over = 100.0 * (r.limit + 0.01);
        const RealBox under{0, 50 - h_under / 2, 100, 50 + h_under / 2};
        const RealBox over{0, 50 - h_over / 2, 100, 50 + h_over / 2};
        EXPECT_TRUE(match_cost(predicted, under, r.gap, 1.0).has_value());
        EXPECT_FALSE(match_cost(predicted, over, r.gap, 1.0).has_value());
        // Either way round: the bigger box may be the predicted one.
        EXPECT_TRUE(match_cost(under, predicted, r.gap, 1.0).has_value());
        EXPECT_FALSE(match_cost(over, predicted, r.gap, 1.0).has_value());
    }
}

TEST(TrackMatch, DistanceLimitWidensWithTheGapUpToItsCap)
{
    struct Row
    {
        int gap;
        double limit;
    };
    // These limits follow 0.75 + 0.05 * gap, capped at 1.5, which gap 15 reaches exactly.
    const std::vector<Row> rows = {{1, 0.8}, {2, 0.85}, {5, 1.0}, {9, 1.2}, {15, 1.5}, {36, 1.5}, {200, 1.5}};
    const RealBox predicted{0, 0, 100, 100};
    const double diagonal = 141.4213562373095;
    for (const Row& r : rows) {
        SCOPED_TRACE("gap " + std::to_string(r.gap));
        // Squares of equal size moved sideways keep an area ratio of 1, so the distance alone
        // decides. At gap 1 the shift is 0.799 * 141.42, about 113, already past touching.
        const double inside = (r.limit - 0.001) * diagonal;
        const double outside = (r.limit + 0.001) * diagonal;
        const auto near = match_cost(predicted, {inside, 0, inside + 100, 100}, r.gap, 1.0);
        ASSERT_TRUE(near.has_value());
        EXPECT_EQ(near->rank, 1);
        EXPECT_NEAR(near->cost, r.limit - 0.001, 1e-9);
        EXPECT_FALSE(match_cost(predicted, {outside, 0, outside + 100, 100}, r.gap, 1.0).has_value());
    }
}

TEST(TrackMatch, EveryOverlapMatchRanksBeforeEveryDistanceMatch)
{
    const MatchCost weakest_overlap{0, -0.300001};
    const MatchCost nearest_distance{1, 0.0};
    EXPECT_LT(weakest_overlap, nearest_distance);
    // Overlap is negated so that the larger one, 0.9, sorts before 0.5.
    EXPECT_LT((MatchCost{0, -0.9}), (MatchCost{0, -0.5}));
    EXPECT_LT((MatchCost{1, 0.1}), (MatchCost{1, 0.2}));
}

TEST(TrackMatch, OverlapEdgesAndSymmetry)
{
    const RealBox a{0, 0, 100, 100};
    EXPECT_EQ(iou(a, a), 1.0);
    EXPECT_EQ(iou(a, {100, 0, 200, 100}), 0.0); // touching along an edge
    EXPECT_EQ(iou(a, {0, 100, 100, 200}), 0.0);
    EXPECT_EQ(iou(a, {50, 0, 50, 100}), 0.0); // zero width
    EXPECT_EQ(iou(a, {300, 300, 400, 400}), 0.0);
    const std::vector<RealBox> others = {{50, 0, 150, 100}, {10, 20, 60, 90}, {-30.5, 10, 40, 300}};
    for (const RealBox& b : others) EXPECT_DOUBLE_EQ(iou(a, b), iou(b, a));
    EXPECT_DOUBLE_EQ(iou(a, {25, 25, 75, 75}), 0.25);
}
