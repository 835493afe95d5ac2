#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/gap_fill.h"
#include "track_test_print.h"

using namespace veilmark;
using namespace veilmark::tracking;

namespace {

TrackEntry entry(int id, Box box, std::optional<double> score, std::optional<Eyes> eyes = std::nullopt)
{
    TrackEntry e;
    e.id = id;
    e.box = box;
    e.score = score;
    e.eyes = eyes;
    return e;
}

TrackEntry hand_drawn(int id, Box box)
{
    TrackEntry e = entry(id, box, std::nullopt);
    e.has_score = false;
    return e;
}

Detection weak(Box box, std::optional<Eyes> eyes = std::nullopt)
{
    Detection d;
    d.box = box;
    d.score = 0.2;
    d.eyes = eyes;
    return d;
}

// The boxes of track `id` in frame `f`.
std::vector<Box> boxes_of(const FrameTracks& frames, std::size_t f, int id)
{
    std::vector<Box> out;
    for (const TrackEntry& e : frames[f])
        if (e.id == id) out.push_back(e.box);
    return out;
}

void expect_eyes(const std::optional<Eyes>& got, const Eyes& expected)
{
    ASSERT_TRUE(got.has_value());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR((*got)[i], expected[i], 1e-9) << "component " << i;
}

// A track detected at `a` in frame `fa` and at `b` in frame `fb`, held in between.
FrameTracks closed_gap(std::size_t fa, Box a, std::size_t fb, Box b, std::optional<Eyes> ea = std::nullopt,
                       std::optional<Eyes> eb = std::nullopt)
{
    FrameTracks frames(fb + 1);
    frames[fa].push_back(entry(1, a, 0.9, ea));
    for (std::size_t f = fa + 1; f < fb; ++f) frames[f].push_back(entry(1, a, std::nullopt, ea));
    frames[fb].push_back(entry(1, b, 0.8, eb));
    return frames;
}

} // namespace

TEST(GapFill, InterpolatedBoxesOfClosedGaps)
{
    struct Case
    {
        std::string name;
        Box before;
        Box after;
        int length;
        std::vector<Box> expected;
    };
    const std::vector<Case> cases = {
        {"three held entries", {100, 50, 160, 110}, {130, 50, 190, 110}, 3,
         {{107, 49, 168, 111}, {114, 49, 176, 111}, {122, 49, 183, 111}}},
        {"one held entry", {100, 100, 200, 200}, {110, 100, 210, 200}, 1, {{104, 99, 206, 201}}},
        {"nothing to draw", {0, 0, 10, 10}, {5, 5, 15, 15}, 0, {}},
        {"negative length", {0, 0, 10, 10}, {5, 5, 15, 15}, -3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::interpolate_closed_gap(c.before, c.after, c.length), c.expected);
    }
    // Twenty-five held entries: the middle one is widened by the 25 % limit, ties to even, unclamped.
    const auto long_gap = detail::interpolate_closed_gap({0, 0, 100, 100}, {0, 0, 100, 100}, 25);
    ASSERT_EQ(long_gap.size(), 25u);
    EXPECT_EQ(long_gap[12], (Box{-12, -12, 112, 112}));
    EXPECT_EQ(long_gap[0], (Box{-1, -1, 101, 101}));
    EXPECT_EQ(long_gap[24], (Box{-1, -1, 101, 101}));
}

TEST(GapFill, RedrawsHeldEntriesInsideClosedGapsInPlace)
{
    FrameTracks frames = closed_gap(10, {100, 50, 160, 110}, 14, {130, 50, 190, 110});
    // Another track shares the frames and keeps its place in the lists.
    for (std::size_t f = 10; f <= 14; ++f) frames[f].insert(frames[f].begin(), entry(2, {400, 0, 450, 50}, 0.9));
    frames[12][1].landmarks = Landmarks{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    const GapFillCounts counts = fill_gaps(frames, nullptr, 0.3, 0);
    EXPECT_EQ(counts, (GapFillCounts{3, 0}));
    EXPECT_EQ(frames[11][1].box, (Box{107, 49, 168, 111}));
    EXPECT_EQ(frames[12][1].box, (Box{114, 49, 176, 111}));
    EXPECT_EQ(frames[13][1].box, (Box{122, 49, 183, 111}));
    EXPECT_FALSE(frames[12][1].score.has_value());
    EXPECT_EQ(frames[12][1].landmarks, (Landmarks{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(frames[12][0].box, (Box{400, 0, 450, 50}));
}

TEST(GapFill, LeavesAdjacentDetectionsAndTheHeldTailAlone)
{
    FrameTracks frames(6);
    frames[0].push_back(entry(1, {0, 0, 40, 40}, 0.9));
    frames[1].push_back(entry(1, {4, 0, 44, 40}, 0.9));
    frames[2].push_back(entry(1, {7, -1, 49, 41}, std::nullopt, Eyes{1, 2, 3, 4}));
    frames[3].push_back(entry(1, {9, -2, 53, 42}, std::nullopt, Eyes{5, 6, 7, 8}));
    const FrameTracks before = frames;
    EXPECT_EQ(fill_gaps(frames, nullptr, 0.3, 0), (GapFillCounts{0, 0}));
    EXPECT_EQ(frames, before);
}

TEST(GapFill, EyesOfRedrawnEntries)
{
    const Box a{100, 100, 140, 140};
    const Box b{140, 100, 180, 140};
    const Eyes ea{110, 115, 130, 115};
    const Eyes eb{150, 119, 170, 119};

    // Both sides have eyes: interpolated between them.
    FrameTracks frames = closed_gap(0, a, 2, b, ea, eb);
    fill_gaps(frames, nullptr, 0.3, 0);
    expect_eyes(frames[1][0].eyes, {130, 117, 150, 117});

    // One side only: carried from that side into the new box.
    for (bool first_has_eyes : {true, false}) {
        SCOPED_TRACE(first_has_eyes ? "first side" : "last side");
        frames = first_has_eyes ? closed_gap(0, a, 2, b, ea, std::nullopt) : closed_gap(0, a, 2, b, std::nullopt, eb);
        fill_gaps(frames, nullptr, 0.3, 0);
        const Box drawn = frames[1][0].box;
        EXPECT_EQ(drawn, (Box{120, 100, 160, 140}));
        expect_eyes(frames[1][0].eyes, first_has_eyes ? *carry_eyes(ea, a, drawn) : *carry_eyes(eb, b, drawn));
    }

    // Neither: none, also where the tracker had carried eyes before.
    frames = closed_gap(0, a, 2, b);
    frames[1][0].eyes = Eyes{1, 2, 3, 4};
    fill_gaps(frames, nullptr, 0.3, 0);
    EXPECT_FALSE(frames[1][0].eyes.has_value());
}

TEST(GapFill, HandDrawnScorelessAndUndetectedTracksAreNotTouched)
{
    FrameTracks frames(5);
    // A hand-drawn track with a "gap" and a negative id: never moved, nothing added.
    frames[2].push_back(hand_drawn(-1, {0, 0, 50, 50}));
    frames[3].push_back(hand_drawn(-1, {10, 0, 60, 50}));
    frames[4].push_back(hand_drawn(-1, {20, 0, 70, 50}));
    // A positive-id entry without a score key is not part of any run either.
    frames[3].push_back(hand_drawn(7, {300, 0, 350, 50}));
    // A track that was never detected keeps its held boxes and gets no walk.
    frames[3].push_back(entry(2, {500, 0, 550, 50}, std::nullopt));
    frames[4].push_back(entry(2, {502, 0, 552, 50}, std::nullopt));
    const FrameTracks before = frames;
    EXPECT_EQ(fill_gaps(frames), (GapFillCounts{0, 0}));
    EXPECT_EQ(frames, before);

    FrameTracks empty;
    EXPECT_EQ(fill_gaps(empty), (GapFillCounts{0, 0}));
}

TEST(GapFill, BlindStepsWithoutWeakDetections)
{
    // Detected in frames 20 and 21 and never again, moving right by 5 a frame.
    const auto make = [] {
        FrameTracks frames(23);
        frames[20].push_back(entry(1, {200, 100, 250, 150}, 0.9, Eyes{210, 120, 240, 120}));
        frames[21].push_back(entry(1, {205, 100, 255, 150}, 0.9));
        return frames;
    };
    const WeakDetections no_weak(23);
    const WeakDetections none_at_all;
    struct Case
    {
        std::string name;
        const WeakDetections* weak;
        std::optional<int> back_extend;
    };
    for (const Case& c : std::vector<Case>{{"no list", nullptr, std::nullopt},
                                           {"empty lists", &no_weak, std::nullopt},
                                           {"empty list", &none_at_all, std::nullopt},
                                           {"explicit reach", nullptr, 15}}) {
        SCOPED_TRACE(c.name);
        FrameTracks frames = make();
        EXPECT_EQ(fill_gaps(frames, c.weak, 0.3, c.back_extend), (GapFillCounts{0, 2}));
        ASSERT_EQ(frames[19].size(), 1u);
        ASSERT_EQ(frames[18].size(), 1u);
        EXPECT_TRUE(frames[17].empty());
        const TrackEntry& one = frames[19][0];
        EXPECT_EQ(one.id, 1);
        EXPECT_EQ(one.box, (Box{194, 99, 246, 151}));
        EXPECT_FALSE(one.score.has_value());
        EXPECT_TRUE(one.has_score);
        EXPECT_FALSE(one.landmarks.has_value());
        EXPECT_EQ(frames[18][0].box, (Box{188, 98, 242, 152}));
        // The eyes go with the anchor, unwidened: one step back is 5 pixels to the left.
        expect_eyes(one.eyes, *carry_eyes(Eyes{205, 120, 235, 120}, {195, 100, 245, 150}, one.box));
    }

    // A single detection has zero velocity: the blind boxes are centred on it, 4 % then 8 % wider.
    FrameTracks single(6);
    single[5].push_back(entry(1, {0, 0, 60, 80}, 0.9));
    EXPECT_EQ(fill_gaps(single), (GapFillCounts{0, 2}));
    EXPECT_EQ(boxes_of(single, 4, 1), (std::vector<Box>{{-1, -2, 61, 82}}));
    EXPECT_EQ(boxes_of(single, 3, 1), (std::vector<Box>{{-2, -3, 62, 83}}));
}

TEST(GapFill, ReachOfTheWalk)
{
    struct Case
    {
        std::string name;
        std::size_t first;
        std::optional<int> back_extend;
        int added;
    };
    const std::vector<Case> cases = {
        {"switched off", 10, 0, 0},        {"negative reach", 10, -4, 0},
        {"first detected in frame 0", 0, std::nullopt, 0}, {"first detected in frame 1", 1, std::nullopt, 1},
        {"reach of one", 10, 1, 1},        {"default reach is 15", 20, std::nullopt, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Weak detections on the spot in every frame, so that the walk never goes blind.
        FrameTracks frames(c.first + 1);
        frames[c.first].push_back(entry(1, {100, 100, 160, 180}, 0.9));
        WeakDetections weak_dets(c.first + 1);
        for (auto& list : weak_dets) list.push_back(weak({100, 100, 160, 180}));
        EXPECT_EQ(fill_gaps(frames, &weak_dets, 0.3, c.back_extend).added, c.added);
        if (c.added > 0) {
            EXPECT_EQ(boxes_of(frames, c.first - c.added, 1), (std::vector<Box>{{100, 100, 160, 180}}));
        }
        if (c.first > static_cast<std::size_t>(c.added)) {
            EXPECT_TRUE(frames[c.first - c.added - 1].empty());
        }
    }
}

TEST(GapFill, NothingCrossesAHardCut)
{
    // Weak detections on the spot in every frame, so that only a cut stops the walk early.
    const auto walk = [](std::size_t first, std::vector<std::size_t> cuts) {
        FrameTracks frames(first + 1);
        frames[first].push_back(entry(1, {100, 100, 160, 180}, 0.9));
        WeakDetections weak_dets(first + 1);
        for (auto& list : weak_dets) list.push_back(weak({100, 100, 160, 180}));
        const int added = fill_gaps(frames, &weak_dets, 0.3, std::nullopt, cuts).added;
        std::size_t earliest = first;
        for (std::size_t f = 0; f < frames.size(); ++f)
            if (!frames[f].empty()) {
                earliest = f;
                break;
            }
        return std::pair(added, earliest);
    };
    // First detected in frame 20: a cut at 16 stops the walk at 16, the frame that begins the
    // shot; cuts after the track or long before it change nothing; a track first detected on
    // the frame of a cut gets nothing in front of it.
    EXPECT_EQ(walk(20, {16}), std::pair(4, std::size_t(16)));
    EXPECT_EQ(walk(20, {2, 16, 30}), std::pair(4, std::size_t(16)));
    EXPECT_EQ(walk(20, {1}), std::pair(15, std::size_t(5)));
    EXPECT_EQ(walk(20, {20}), std::pair(0, std::size_t(20)));
    EXPECT_EQ(walk(20, {}), std::pair(15, std::size_t(5)));

    // Detections in frames 10 and 14 with a cut at 12 between them: the held boxes stay as
    // they are. With the cut at 10 or 15 the gap lies inside one shot and is closed.
    for (std::size_t cut : {std::size_t(12), std::size_t(14), std::size_t(10), std::size_t(15)}) {
        SCOPED_TRACE(cut);
        FrameTracks frames = closed_gap(10, {100, 50, 160, 110}, 14, {130, 50, 190, 110});
        const bool across = cut > 10 && cut <= 14;
        EXPECT_EQ(fill_gaps(frames, nullptr, 0.3, 0, {cut}).interpolated, across ? 0 : 3);
        EXPECT_EQ(frames[11][0].box == (Box{107, 49, 168, 111}), !across);
    }
}

TEST(GapFill, VelocityOfTheWalk)
{
    struct Case
    {
        std::string name;
        std::vector<std::pair<std::size_t, Box>> detected;
        Box first_blind;
    };
    const std::vector<Case> cases = {
        // The latest detection within ten frames: frame 12 (2 a frame), not frame 25.
        {"within the span", {{10, {100, 100, 150, 150}}, {12, {104, 100, 154, 150}}, {25, {300, 100, 350, 150}}},
         {97, 99, 149, 151}},
        // None within ten frames: the next one however far (40 over 20 frames).
        {"beyond the span", {{10, {100, 100, 150, 150}}, {30, {140, 100, 190, 150}}}, {97, 99, 149, 151}},
        // Several within the span: the latest of them (frame 20, 2 a frame), not the nearest (no movement).
        {"latest within the span",
         {{10, {100, 100, 150, 150}}, {14, {100, 100, 150, 150}}, {20, {120, 100, 170, 150}}},
         {97, 99, 149, 151}},
        {"at the end of the span", {{10, {100, 100, 150, 150}}, {20, {120, 100, 170, 150}}}, {97, 99, 149, 151}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTracks frames(c.detected.back().first + 1);
        for (const auto& [f, box] : c.detected) frames[f].push_back(entry(1, box, 0.9));
        fill_gaps(frames, nullptr, 0.3, 1);
        EXPECT_EQ(boxes_of(frames, 9, 1), (std::vector<Box>{c.first_blind}));
    }
    EXPECT_EQ(detail::one_step_back({100, 100, 150, 150}, {1.5, 0.0, 1.5, 0.0}), (Box{98, 100, 148, 150}));
}

TEST(GapFill, CorridorBoundary)
{
    // First box 60 x 80 (diagonal 100), centre (30, 40), single detection: the path stands still
    // and the corridor is 53 pixels at the first step.
    struct Case
    {
        std::string name;
        Box candidate;
        Box expected;
    };
    const std::vector<Case> cases = {
        {"centre exactly on the corridor edge is taken", {53, 0, 113, 80}, {53, 0, 113, 80}},
        {"centre just outside is dropped: blind step", {54, 0, 114, 80}, {-1, -2, 61, 82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTracks frames(6);
        frames[5].push_back(entry(1, {0, 0, 60, 80}, 0.9));
        WeakDetections weak_dets(6);
        weak_dets[4].push_back(weak(c.candidate));
        fill_gaps(frames, &weak_dets, 0.3, 1);
        EXPECT_EQ(boxes_of(frames, 4, 1), (std::vector<Box>{c.expected}));
    }

    // Once the best candidate is dropped, no other one is tried, even inside the corridor.
    FrameTracks frames(6);
    frames[5].push_back(entry(1, {0, 0, 60, 80}, 0.9));
    WeakDetections weak_dets(6);
    weak_dets[4].push_back(weak({50, 0, 110, 80}, Eyes{60, 20, 100, 20})); // offset 50 of 53: taken
    weak_dets[3].push_back(weak({0, 0, 60, 80}));   // on the path, but a poorer match for the guess
    weak_dets[3].push_back(weak({58, 0, 118, 80})); // best match, 58 off the path (corridor 56)
    EXPECT_EQ(fill_gaps(frames, &weak_dets, 0.3, 2).added, 2);
    ASSERT_EQ(frames[4].size(), 1u);
    EXPECT_EQ(frames[4][0].box, (Box{50, 0, 110, 80}));
    expect_eyes(frames[4][0].eyes, {60, 20, 100, 20});
    EXPECT_EQ(boxes_of(frames, 3, 1), (std::vector<Box>{{49, -2, 111, 82}}));
    expect_eyes(frames[3][0].eyes, *carry_eyes(Eyes{60, 20, 100, 20}, {50, 0, 110, 80}, {49, -2, 111, 82}));
}

TEST(GapFill, CandidateChoice)
{
    const Box first{0, 0, 60, 80};
    const Box left{-10, 0, 50, 80};
    const Box right{10, 0, 70, 80};
    // Equal costs: the earlier weak detection in the frame's list wins.
    for (bool left_first : {true, false}) {
        SCOPED_TRACE(left_first ? "left first" : "right first");
        FrameTracks frames(6);
        frames[5].push_back(entry(1, first, 0.9));
        WeakDetections weak_dets(6);
        weak_dets[4] = left_first ? std::vector<Detection>{weak(left), weak(right)}
                                  : std::vector<Detection>{weak(right), weak(left)};
        fill_gaps(frames, &weak_dets, 0.3, 1);
        EXPECT_EQ(boxes_of(frames, 4, 1), (std::vector<Box>{left_first ? left : right}));
    }

    // A weak detection whose box is already in the frame is never chosen again: here a
    // hand-drawn box sits on the best one, so the other is taken.
    FrameTracks frames(6);
    frames[5].push_back(entry(1, first, 0.9));
    frames[4].push_back(hand_drawn(-1, {0, 0, 60, 80}));
    WeakDetections weak_dets(6);
    weak_dets[4] = {weak({0, 0, 60, 80}), weak({-40, 0, 20, 80})};
    fill_gaps(frames, &weak_dets, 0.3, 1);
    EXPECT_EQ(boxes_of(frames, 4, 1), (std::vector<Box>{{-40, 0, 20, 80}}));

    // Two tracks reaching the same frame: the one that appeared first takes the weak detection,
    // and the other cannot take it a second time and goes blind.
    FrameTracks two(3);
    two[2].push_back(entry(1, {0, 0, 60, 80}, 0.9));
    two[2].push_back(entry(2, {70, 0, 130, 80}, 0.9));
    WeakDetections shared(3);
    shared[1] = {weak({35, 0, 95, 80})}; // 0.35 diagonals from both
    EXPECT_EQ(fill_gaps(two, &shared, 0.3, 1).added, 2);
    EXPECT_EQ(boxes_of(two, 1, 1), (std::vector<Box>{{35, 0, 95, 80}}));
    EXPECT_EQ(boxes_of(two, 1, 2), (std::vector<Box>{{69, -2, 131, 82}}));
}

TEST(GapFill, OverlapWithAnotherTrackEndsTheWalk)
{
    struct Case
    {
        std::string name;
        Box other;
        int added;
    };
    // The found box (0, 0, 60, 80) against another track's box in the same frame.
    const std::vector<Case> cases = {
        {"overlap exactly 0.5 does not stop", {20, 0, 80, 80}, 1},
        {"overlap above 0.5 stops, nothing added", {19, 0, 79, 80}, 0},
    };
    for (const Case& c : cases) {
        for (bool drawn_by_hand : {false, true}) {
            SCOPED_TRACE(c.name + (drawn_by_hand ? ", hand-drawn" : ", held"));
            FrameTracks frames(6);
            frames[5].push_back(entry(1, {0, 0, 60, 80}, 0.9));
            frames[4].push_back(drawn_by_hand ? hand_drawn(-1, c.other) : entry(9, c.other, std::nullopt));
            WeakDetections weak_dets(6);
            weak_dets[4] = {weak({0, 0, 60, 80})};
            EXPECT_EQ(fill_gaps(frames, &weak_dets, 0.3, 1).added, c.added);
            EXPECT_EQ(boxes_of(frames, 4, 1).size(), static_cast<std::size_t>(c.added));
        }
    }
    // A blind box is stopped the same way.
    FrameTracks frames(6);
    frames[5].push_back(entry(1, {0, 0, 60, 80}, 0.9));
    frames[4].push_back(hand_drawn(-1, {0, 0, 60, 80}));
    EXPECT_EQ(fill_gaps(frames).added, 0);
}

TEST(GapFill, FoundStepsResetTheBlindCount)
{
    // Weak detections only two and six frames before the first detection.
    FrameTracks frames(11);
    frames[10].push_back(entry(1, {0, 0, 60, 80}, 0.9));
    WeakDetections weak_dets(11);
    weak_dets[8] = {weak({2, 0, 62, 80})};
    weak_dets[5] = {weak({4, 0, 64, 80})};
    // 9 blind, 8 found, 7 and 6 blind, 5 found, 4 and 3 blind, 2 blind a third time: the end.
    EXPECT_EQ(fill_gaps(frames, &weak_dets).added, 7);
    for (std::size_t f = 3; f <= 9; ++f) EXPECT_EQ(boxes_of(frames, f, 1).size(), 1u) << "frame " << f;
    EXPECT_TRUE(frames[2].empty());
    EXPECT_EQ(frames[8][0].box, (Box{2, 0, 62, 80}));
    EXPECT_EQ(frames[5][0].box, (Box{4, 0, 64, 80}));

    // A list shorter than the frames: steps beyond its end are blind.
    FrameTracks short_frames(6);
    short_frames[5].push_back(entry(1, {0, 0, 60, 80}, 0.9));
    WeakDetections short_weak(4);
    short_weak[3] = {weak({2, 0, 62, 80})};
    short_weak[2] = {weak({4, 0, 64, 80})};
    EXPECT_EQ(fill_gaps(short_frames, &short_weak, 0.3, 3).added, 3);
    EXPECT_EQ(short_frames[4][0].box, (Box{-1, -2, 61, 82}));
    EXPECT_EQ(short_frames[3][0].box, (Box{2, 0, 62, 80}));
    EXPECT_EQ(short_frames[2][0].box, (Box{4, 0, 64, 80}));
}

// Places where the face's picture was seen in front of the first detection carry the walk past
// its reach, back to the cut, and end it where the face left the picture.
TEST(GapFill, SightingsCarryTheWalkToTheShotsStart)
{
    // First detected in frame 40, alone, no weak detections; seen moving left in the frames
    // before, 12 pixels a frame further right the further back.
    const auto seen_box = [](int k) { return Box{300 + 12 * k, 100, 350 + 12 * k, 150}; };
    struct Case
    {
        std::string name;
        int seen;               // frames with a sighting in front of the detection
        bool left_picture;
        std::vector<std::size_t> cuts;
        int added;              // entries in front of the detection
    };
    const std::vector<Case> cases = {
        // Lost after 30 frames: the two blind steps of a walk follow, beyond its usual reach.
        {"lost", 30, false, {}, 32},
        // Left the picture after 30: nothing beyond the last sighting.
        {"left the picture", 30, true, {}, 30},
        // Seen back to frame 5; the cut at 12 ends the walk there.
        {"cut", 35, false, {12}, 28},
        // Seen on 3 frames only: the walk's usual reach remains, blind after 2 steps.
        {"short", 3, false, {}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTracks frames(41);
        frames[40].push_back(entry(1, {300, 100, 350, 150}, 0.9, Eyes{310, 120, 340, 120}));
        FrontSightings sightings;
        for (int k = 1; k <= c.seen; ++k) sightings[1].boxes.push_back(seen_box(k));
        sightings[1].left_picture = c.left_picture;
        EXPECT_EQ(fill_gaps(frames, nullptr, 0.3, std::nullopt, c.cuts, &sightings), (GapFillCounts{0, c.added}));
        for (int k = 1; k <= 40; ++k) {
            const std::vector<Box> boxes = boxes_of(frames, std::size_t(40 - k), 1);
            ASSERT_EQ(boxes.size(), k <= c.added ? 1u : 0u) << "frame " << 40 - k;
            if (k <= std::min(c.seen, c.added)) {
                EXPECT_EQ(boxes[0], seen_box(k)) << "frame " << 40 - k;
                const TrackEntry& e = frames[std::size_t(40 - k)].back();
                EXPECT_FALSE(e.score.has_value());
                // The eyes go along with the face.
                expect_eyes(e.eyes, Eyes{310.0 + 12 * k, 120, 340.0 + 12 * k, 120});
            }
        }
    }
}

TEST(GapFill, SightingsGiveWayToWeakDetectionsAndStopAtOtherTracks)
{
    // A weak detection on the path in frame 38 is taken in place of the sighting there.
    FrameTracks frames(41);
    frames[40].push_back(entry(1, {300, 100, 350, 150}, 0.9));
    WeakDetections weak_dets(41);
    weak_dets[38].push_back(weak({302, 101, 352, 151}));
    FrontSightings sightings;
    for (int k = 1; k <= 20; ++k) sightings[1].boxes.push_back({300, 100, 350, 150});
    sightings[1].left_picture = true;
    EXPECT_EQ(fill_gaps(frames, &weak_dets, 0.3, std::nullopt, {}, &sightings).added, 20);
    EXPECT_EQ(boxes_of(frames, 38, 1), (std::vector<Box>{{302, 101, 352, 151}}));
    EXPECT_EQ(boxes_of(frames, 37, 1), (std::vector<Box>{{300, 100, 350, 150}}));

    // Another track standing on the seen place in frame 30 ends the walk there: 9 entries in
    // front of track 2, besides the 2 blind ones in front of track 1.
    FrameTracks crowded(41);
    crowded[40].push_back(entry(2, {300, 100, 350, 150}, 0.9));
    crowded[30].push_back(entry(1, {301, 100, 351, 150}, 0.9));
    FrontSightings seen;
    for (int k = 1; k <= 20; ++k) seen[2].boxes.push_back({300, 100, 350, 150});
    EXPECT_EQ(fill_gaps(crowded, nullptr, 0.3, std::nullopt, {}, &seen).added, 9 + 2);
    EXPECT_TRUE(boxes_of(crowded, 30, 2).empty());
}
