#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/held_box.h"
#include "track_test_print.h"

using namespace veilmark;
using namespace veilmark::tracking;
using detail::drift;
using detail::extrapolate;
using detail::lerp_eyes;

namespace {

struct DriftCase
{
    std::string name;
    Box box;
    Velocity velocity;
    int missed;
    Box expected;
};

void expect_eyes(const std::optional<Eyes>& got, const Eyes& expected)
{
    ASSERT_TRUE(got.has_value());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*got)[i], expected[i], 1e-9) << "component " << i;
}

} // namespace

TEST(HeldBox, DriftWorkedExamples)
{
    const std::vector<DriftCase> cases = {
        {"not missed: the box itself", {100, 100, 140, 140}, {5, 5, 5, 5}, 0, {100, 100, 140, 140}},
        {"negative missed: the box itself", {100, 100, 140, 140}, {5, 5, 5, 5}, -2, {100, 100, 140, 140}},
        {"no travel, growth 0.03", {100, 100, 140, 140}, {0, 0, 0, 0}, 1, {99, 99, 141, 141}},
        {"damped travel 2.439, growth 0.09", {100, 100, 140, 140}, {2, 0, 2, 0}, 3, {103, 98, 147, 142}},
        {"travel capped at two widths", {0, 0, 10, 10}, {10, 0, 10, 0}, 8, {19, -1, 31, 11}},
        {"growth 0.42 at 14 missed", {0, 0, 100, 100}, {0, 0, 0, 0}, 14, {-21, -21, 121, 121}},
        {"growth reaches 0.45 at 15 missed", {0, 0, 100, 100}, {0, 0, 0, 0}, 15, {-22, -22, 122, 122}},
        {"growth stays 0.45 beyond", {0, 0, 100, 100}, {0, 0, 0, 0}, 40, {-22, -22, 122, 122}},
        {"ties to even: -1.5 and 101.5", {0, 0, 100, 100}, {0, 0, 0, 0}, 1, {-2, -2, 102, 102}},
        {"ties to even: -0.5 and 102.5", {1, 1, 101, 101}, {0, 0, 0, 0}, 1, {0, 0, 102, 102}},
        {"a growing face keeps its growth", {100, 100, 140, 140}, {-1, -1, 1, 1}, 2, {97, 97, 143, 143}},
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drift(c.box, c.velocity, c.missed), c.expected);
    }
}

TEST(HeldBox, ZeroWidthBoxTravelsAtMostTwoPixels)
{
    // The width counts as one pixel for the travel cap; the held box is then one pixel wide.
    const Box held = drift({0, 0, 0, 10}, {10, 0, 10, 0}, 1);
    EXPECT_EQ(held.x1, 2);
    EXPECT_GT(held.x2, held.x1);
    EXPECT_EQ(held.width(), 1);
}

TEST(HeldBox, ExtrapolateIsUnroundedAndUngrown)
{
    const RealBox got = extrapolate({10, 20, 30, 40}, {1.5, 0.0, 1.5, 0.0}, 2);
    EXPECT_EQ(got, (RealBox{13.0, 20.0, 33.0, 40.0}));
    EXPECT_EQ(extrapolate({10, 20, 30, 40}, {0.25, -0.5, 0.25, -0.5}, 1), (RealBox{10.25, 19.5, 30.25, 39.5}));
}

TEST(HeldBox, ShrinkingVelocityNeverMakesABoxSmallerThanTheLastDetection)
{
    // A face that shrank by 10 pixels a frame (5 on each side) before it was lost.
    const Box last{100, 100, 140, 140};
    const Velocity shrinking{5, 5, -5, -5};

    // Carried along as written, the held box would turn inside out around (120, 120).
    EXPECT_EQ(drift(last, shrinking, 8), (Box{100, 100, 140, 140}));
    EXPECT_EQ(extrapolate(last, shrinking, 8), (RealBox{100, 100, 140, 140}));

    for (int missed = 1; missed <= 20; ++missed) {
        SCOPED_TRACE("missed " + std::to_string(missed));
        const Box held = drift(last, shrinking, missed);
        EXPECT_GE(held.width(), last.width());
        EXPECT_GE(held.height(), last.height());
        const RealBox predicted = extrapolate(last, shrinking, missed);
        EXPECT_GE(predicted.width(), last.width());
        EXPECT_GE(predicted.height(), last.height());
        EXPECT_GT(predicted.x2, predicted.x1);
    }

    // Only the shrunk dimension is widened back, around the moved centre; the other keeps its growth.
    const Box moving = drift({0, 0, 40, 40}, {4, 0, 2, 2}, 2);
    // As written: steps 1.71 -> x 6.84..43.42 (36.58 wide), y 0..43.42, grown 6 %: x is
    // still narrower than 40 and is widened back around 25.13, y keeps its growth.
    EXPECT_EQ(moving.width(), 40);
    EXPECT_EQ(moving.x1, 5);
    EXPECT_EQ(moving, (Box{5, -1, 45, 45}));

    // A degenerate last box still gives a box with x2 > x1 and y2 > y1.
    const Box flat = drift({50, 50, 50, 50}, {0, 0, -3, -3}, 4);
    EXPECT_GT(flat.x2, flat.x1);
    EXPECT_GT(flat.y2, flat.y1);
    const RealBox flat_predicted = extrapolate({50, 50, 50, 50}, {0, 0, -3, -3}, 4);
    EXPECT_GT(flat_predicted.x2, flat_predicted.x1);
    EXPECT_GT(flat_predicted.y2, flat_predicted.y1);
}

TEST(HeldBox, CarryEyes)
{
    expect_eyes(carry_eyes(Eyes{110, 120, 130, 120}, {100, 100, 140, 140}, {200, 100, 280, 180}),
                {220, 140, 260, 140});
    // An eye outside the box lands outside the new box in the same proportion.
    expect_eyes(carry_eyes(Eyes{90, 100, 150, 100}, {100, 100, 140, 140}, {0, 0, 20, 20}), {-5, 0, 25, 0});
    // Degenerate source boxes leave the eyes where they are; none stays none.
    const Eyes eyes{1, 2, 3, 4};
    expect_eyes(carry_eyes(eyes, {10, 10, 10, 40}, {0, 0, 50, 50}), eyes);
    expect_eyes(carry_eyes(eyes, {10, 10, 40, 10}, {0, 0, 50, 50}), eyes);
    EXPECT_FALSE(carry_eyes(std::nullopt, {0, 0, 10, 10}, {0, 0, 20, 20}).has_value());
}

TEST(HeldBox, LerpEyes)
{
    expect_eyes(lerp_eyes(Eyes{0, 0, 10, 0}, Eyes{4, 8, 14, 8}, 0.25), {1.0, 2.0, 11.0, 2.0});
    expect_eyes(lerp_eyes(Eyes{0, 0, 10, 0}, Eyes{4, 8, 14, 8}, 0.0), {0, 0, 10, 0});
    expect_eyes(lerp_eyes(Eyes{0, 0, 10, 0}, Eyes{4, 8, 14, 8}, 1.0), {4, 8, 14, 8});
    EXPECT_FALSE(lerp_eyes(std::nullopt, Eyes{4, 8, 14, 8}, 0.5).has_value());
    EXPECT_FALSE(lerp_eyes(Eyes{4, 8, 14, 8}, std::nullopt, 0.5).has_value());
}
