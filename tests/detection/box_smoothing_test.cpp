#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "detection/box_smoothing.h"
#include "track_test_print.h"

using namespace veilmark;
using namespace veilmark::tracking;

namespace {

// One entry of track `id` per frame, boxes `size` wide and high at the given x1 values.
FrameTracks track_at(int id, const std::vector<int>& x1s, int size)
{
    FrameTracks frames(x1s.size());
    for (std::size_t f = 0; f < x1s.size(); ++f) {
        TrackEntry e;
        e.id = id;
        e.box = {x1s[f], 0, x1s[f] + size, size};
        e.score = 0.9;
        frames[f].push_back(e);
    }
    return frames;
}

std::vector<int> sbox_x1s(const FrameTracks& frames, int id)
{
    std::vector<int> out;
    for (const auto& frame : frames)
        for (const TrackEntry& e : frame)
            if (e.id == id) out.push_back(e.sbox ? e.sbox->x1 : -999);
    return out;
}

} // namespace

TEST(BoxSmoothing, WorkedExamples)
{
    struct Case
    {
        std::string name;
        std::vector<int> x1s;
        int size;
        int window;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        // At the fourth entry the mean 24 is capped to 30 - 2.
        {"step capped at a tenth of the width", {0, 10, 20, 30, 30, 30, 30}, 20, 2, {0, 10, 18, 28, 28, 30, 30}},
        {"jitter averaged out", {100, 102, 100, 102, 100}, 40, 2, {100, 101, 101, 101, 100}},
        // Means 4 and 6 capped to 2.5 and 7.5, which round half to even (x2: 27.5 and 32.5 to 28 and 32).
        {"capped halves round to even", {0, 0, 0, 10, 10, 10}, 25, 2, {0, 0, 2, 8, 10, 10}},
        {"track of one", {50}, 20, 2, {50}},
        {"track of two", {50, 60}, 20, 2, {50, 60}},
        {"window 0 keeps every box", {100, 102, 100, 102, 100}, 40, 0, {100, 102, 100, 102, 100}},
        {"negative window keeps every box", {100, 102, 100, 102, 100}, 40, -3, {100, 102, 100, 102, 100}},
        {"window 1 averages three", {100, 103, 100, 103, 100}, 40, 1, {100, 101, 102, 101, 100}},
        // Zero-width boxes have a limit of 0: x1 stays.
        {"zero width keeps its x", {0, 10, 20, 30, 40}, 0, 2, {0, 10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTracks frames = track_at(3, c.x1s, c.size);
        smooth_boxes(frames, std::set<int>{3}, c.window);
        EXPECT_EQ(sbox_x1s(frames, 3), c.expected);
        // x2 moves with x1 here (same width, except where ties round apart), y stays where it is.
        for (const auto& frame : frames) {
            ASSERT_TRUE(frame[0].sbox.has_value());
            if (c.size != 25) {
                EXPECT_EQ(frame[0].sbox->x2 - frame[0].sbox->x1, c.size);
            }
            EXPECT_EQ(frame[0].sbox->y1, 0);
            EXPECT_EQ(frame[0].sbox->y2, c.size);
        }
    }
    FrameTracks ties = track_at(3, {0, 0, 0, 10, 10, 10}, 25);
    smooth_boxes(ties, std::set<int>{3});
    EXPECT_EQ(ties[2][0].sbox, (Box{2, 0, 28, 25}));
    EXPECT_EQ(ties[3][0].sbox, (Box{8, 0, 32, 25}));
}

TEST(BoxSmoothing, EveryCoordinateIsAveragedAndCappedOnItsOwnAxis)
{
    // Wide and low boxes: x may move by 10, y only by 2.
    FrameTracks frames(3);
    const std::vector<Box> boxes = {{0, 0, 100, 20}, {30, 30, 130, 50}, {0, 0, 100, 20}};
    for (std::size_t f = 0; f < 3; ++f) {
        TrackEntry e;
        e.id = 1;
        e.box = boxes[f];
        frames[f].push_back(e);
    }
    smooth_boxes(frames, std::vector<int>{1, 1}, 2);
    EXPECT_EQ(frames[1][0].sbox, (Box{20, 28, 120, 48}));
    EXPECT_EQ(frames[1][0].box, boxes[1]);
}

TEST(BoxSmoothing, OnlyRequestedTracksAcrossTheirOwnEntries)
{
    FrameTracks frames(6);
    const auto add = [&](std::size_t f, int id, int x1) {
        TrackEntry e;
        e.id = id;
        e.box = {x1, 0, x1 + 40, 40};
        frames[f].push_back(e);
    };
    // Track 1 is missing from frames 2 and 3: its windows reach across them.
    add(0, 1, 100);
    add(1, 1, 102);
    add(4, 1, 100);
    add(5, 1, 102);
    add(5, 1, 100); // a second entry in one frame comes after the first
    for (std::size_t f = 0; f < 6; ++f) add(f, 2, 300 + static_cast<int>(f));
    frames[3][0].sbox = Box{1, 2, 3, 4}; // stale value of track 2

    smooth_boxes(frames, std::set<int>{1, 99}, 2);
    EXPECT_EQ(sbox_x1s(frames, 1), (std::vector<int>{100, 101, 101, 101, 100}));
    EXPECT_FALSE(frames[0][1].sbox.has_value());
    EXPECT_EQ(frames[3][0].sbox, (Box{1, 2, 3, 4}));

    // Nothing requested: nothing written, earlier values stay.
    FrameTracks before = frames;
    smooth_boxes(frames, std::set<int>{}, 2);
    EXPECT_EQ(frames, before);

    // Smoothing again replaces the earlier values.
    frames[0][0].sbox = Box{9, 9, 9, 9};
    smooth_boxes(frames, std::set<int>{1}, 2);
    EXPECT_EQ(frames[0][0].sbox, frames[0][0].box);
}

TEST(BoxSmoothing, Toward)
{
    EXPECT_EQ(detail::toward(24.0, 30.0, 2.0), 28.0);
    EXPECT_EQ(detail::toward(36.0, 30.0, 2.0), 32.0);
    EXPECT_EQ(detail::toward(29.5, 30.0, 2.0), 29.5);
    EXPECT_EQ(detail::toward(31.0, 30.0, 0.0), 30.0);
}
