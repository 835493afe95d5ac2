#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/face_tracker.h"
#include "track_test_print.h"

using namespace veilmark;

namespace {

Detection det(Box box, std::optional<double> score = 0.9, std::optional<Eyes> eyes = std::nullopt)
{
    Detection d;
    d.box = box;
    d.score = score;
    d.eyes = eyes;
    return d;
}

std::vector<int> ids(const std::vector<TrackEntry>& entries)
{
    std::vector<int> out;
    for (const TrackEntry& e : entries) out.push_back(e.id);
    return out;
}

bool covers(const Box& outer, const Box& inner)
{
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

} // namespace

TEST(FaceTracker, FirstFrameStartsOneTrackPerDetectionInOrder)
{
    FaceTracker tracker;
    const Eyes eyes{110, 120, 130, 120};
    const auto entries = tracker.update({det({100, 100, 140, 140}, 0.9, eyes), det({300, 100, 340, 140}, 0.8),
                                         det({500, 100, 540, 140}, 0.7)});
    ASSERT_EQ(ids(entries), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(entries[0].box, (Box{100, 100, 140, 140}));
    EXPECT_EQ(entries[0].eyes, eyes);
    EXPECT_EQ(entries[0].score, 0.9);
    EXPECT_TRUE(entries[0].has_score);
    EXPECT_FALSE(entries[0].landmarks.has_value());
    EXPECT_EQ(entries[1].box, (Box{300, 100, 340, 140}));
    EXPECT_FALSE(entries[1].eyes.has_value());
    EXPECT_EQ(entries[2].score, 0.7);
}

TEST(FaceTracker, HeldForMaxMissedFramesThenGone)
{
    for (int max_missed : {0, 1, 8}) {
        SCOPED_TRACE("max_missed " + std::to_string(max_missed));
        FaceTracker tracker(0.3, max_missed);
        ASSERT_EQ(tracker.update({det({100, 100, 140, 140})}).size(), 1u);
        for (int held = 1; held <= max_missed; ++held) {
            const auto entries = tracker.update({});
            ASSERT_EQ(entries.size(), 1u) << "held frame " << held;
            EXPECT_EQ(entries[0].id, 1);
            EXPECT_FALSE(entries[0].score.has_value());
            EXPECT_TRUE(entries[0].has_score);
        }
        EXPECT_TRUE(tracker.update({}).empty());
        EXPECT_TRUE(tracker.tracks().empty());
        // The face found again starts a new track: no id is reused.
        EXPECT_EQ(ids(tracker.update({det({100, 100, 140, 140})})), (std::vector<int>{2}));
    }
}

TEST(FaceTracker, MatchedAtAGapOfMaxMissedPlusOne)
{
    FaceTracker tracker(0.3, 8);
    tracker.update({det({100, 100, 140, 140})});
    for (int f = 1; f <= 8; ++f) tracker.update({});
    const auto entries = tracker.update({det({102, 100, 142, 140})});
    ASSERT_EQ(ids(entries), (std::vector<int>{1}));
    EXPECT_EQ(entries[0].score, 0.9);
    // Mean movement since the last confirmed box, over the nine frames.
    EXPECT_EQ(tracker.tracks()[0].velocity, (tracking::Velocity{2.0 / 9, 0.0, 2.0 / 9, 0.0}));
}

TEST(FaceTracker, VelocityIsTheMovementSinceTheLastConfirmedBox)
{
    FaceTracker tracker;
    tracker.update({det({0, 0, 10, 10})});
    tracker.update({});
    tracker.update({});
    tracker.update({det({6, 0, 16, 10})});
    ASSERT_EQ(tracker.tracks().size(), 1u);
    EXPECT_EQ(tracker.tracks()[0].velocity, (tracking::Velocity{2.0, 0.0, 2.0, 0.0}));
    EXPECT_EQ(tracker.tracks()[0].missed, 0);
    // The old velocity is replaced, not smoothed.
    tracker.update({det({6, 3, 16, 13})});
    EXPECT_EQ(tracker.tracks()[0].velocity, (tracking::Velocity{0.0, 3.0, 0.0, 3.0}));
}

TEST(FaceTracker, ScoreThresholdDecidesWhoMayStartATrack)
{
    FaceTracker tracker(0.3, 8, 0.5);
    // Equal to the threshold starts a track, just below it does not, and uses no id.
    auto entries = tracker.update({det({0, 0, 40, 40}, 0.5), det({300, 0, 340, 40}, 0.49)});
    EXPECT_EQ(ids(entries), (std::vector<int>{1}));
    // A weak detection continues the track it matches.
    entries = tracker.update({det({2, 0, 42, 40}, 0.2)});
    ASSERT_EQ(ids(entries), (std::vector<int>{1}));
    EXPECT_EQ(entries[0].score, 0.2);
    EXPECT_EQ(entries[0].box, (Box{2, 0, 42, 40}));
    // A detection without a score is strong; its entries carry score none even when detected.
    entries = tracker.update({det({2, 0, 42, 40}, 0.9), det({600, 0, 640, 40}, std::nullopt)});
    ASSERT_EQ(ids(entries), (std::vector<int>{1, 2}));
    EXPECT_FALSE(entries[1].score.has_value());
    EXPECT_EQ(tracker.tracks()[1].missed, 0);
    // The next new track takes id 3: the weak detections used none.
    EXPECT_EQ(ids(tracker.update({det({900, 0, 940, 40}, 0.6)})).back(), 3);

    FaceTracker open(0.3, 8, std::nullopt);
    EXPECT_EQ(ids(open.update({det({0, 0, 40, 40}, 0.01), det({300, 0, 340, 40}, std::nullopt)})),
              (std::vector<int>{1, 2}));
}

TEST(FaceTracker, StrongDetectionsAreMatchedBeforeWeakOnes)
{
    FaceTracker tracker(0.3, 8, 0.5);
    tracker.update({det({100, 100, 200, 200}, 0.9)});
    // The weak box overlaps the track almost perfectly and the strong one less well,
    // but the strong one is matched first and takes the track.
    const Detection weak = det({101, 100, 201, 200}, 0.3);
    const Detection strong = det({130, 100, 230, 200}, 0.8);
    const auto entries = tracker.update({weak, strong});
    ASSERT_EQ(ids(entries), (std::vector<int>{1}));
    EXPECT_EQ(entries[0].box, strong.box);
    EXPECT_EQ(entries[0].score, 0.8);
    // The weak one found no unmatched track left, and was dropped.
    EXPECT_EQ(tracker.tracks().size(), 1u);

    // Offered to the tracks still unmatched, the weak one continues another track.
    FaceTracker two(0.3, 8, 0.5);
    two.update({det({100, 100, 200, 200}, 0.9), det({400, 100, 500, 200}, 0.9)});
    const auto both = two.update({det({101, 100, 201, 200}, 0.3), det({130, 100, 230, 200}, 0.8),
                                  det({402, 100, 502, 200}, 0.3)});
    ASSERT_EQ(ids(both), (std::vector<int>{1, 2}));
    EXPECT_EQ(both[0].score, 0.8);
    EXPECT_EQ(both[1].box, (Box{402, 100, 502, 200}));
    EXPECT_EQ(both[1].score, 0.3);
}

TEST(FaceTracker, LowerCostWinsAndTheLoserStartsATrack)
{
    struct Case
    {
        std::string name;
        Box winner;
        Box loser;
    };
    const std::vector<Case> cases = {
        {"larger overlap wins", {5, 0, 105, 100}, {20, 0, 120, 100}},
        {"smaller distance wins", {40, 0, 140, 100}, {70, 0, 170, 100}},
        // The tall box's centre lies further off (0.437 diagonals against 0.424) and its
        // area is three times the track's, but it overlaps by a third: overlap beats distance.
        {"any overlap beats any distance", {0, 0, 100, 300}, {60, 0, 160, 100}},
    };
    for (const Case& c : cases) {
        for (bool winner_first : {true, false}) {
            SCOPED_TRACE(c.name + (winner_first ? ", winner first" : ", winner second"));
            FaceTracker tracker;
            tracker.update({det({0, 0, 100, 100})});
            const std::vector<Detection> dets =
                winner_first ? std::vector<Detection>{det(c.winner, 0.7), det(c.loser, 0.8)}
                             : std::vector<Detection>{det(c.loser, 0.8), det(c.winner, 0.7)};
            const auto entries = tracker.update(dets);
            ASSERT_EQ(ids(entries), (std::vector<int>{1, 2}));
            EXPECT_EQ(entries[0].box, c.winner);
            EXPECT_EQ(entries[1].box, c.loser);
        }
    }
}

TEST(FaceTracker, EqualCostsGoToTheOlderTrackThenTheEarlierDetection)
{
    FaceTracker tracker;
    // Two tracks on the same spot: the older one takes the detection.
    tracker.update({det({0, 0, 50, 50}, 0.9), det({0, 0, 50, 50}, 0.8)});
    auto entries = tracker.update({det({0, 0, 50, 50}, 0.7)});
    ASSERT_EQ(ids(entries), (std::vector<int>{1, 2}));
    EXPECT_EQ(entries[0].score, 0.7);
    EXPECT_FALSE(entries[1].score.has_value());

    // Two identical detections for one track: the earlier one takes it, the other starts a track.
    FaceTracker one;
    one.update({det({0, 0, 50, 50}, 0.9)});
    entries = one.update({det({0, 0, 50, 50}, 0.6), det({0, 0, 50, 50}, 0.5)});
    ASSERT_EQ(ids(entries), (std::vector<int>{1, 2}));
    EXPECT_EQ(entries[0].score, 0.6);
    EXPECT_EQ(entries[1].score, 0.5);
}

TEST(FaceTracker, EntriesComeInOrderOfCreation)
{
    FaceTracker tracker;
    tracker.update({det({0, 0, 50, 50}), det({200, 0, 250, 50})});
    const auto entries = tracker.update({det({900, 0, 950, 50}), det({201, 0, 251, 50}), det({1, 0, 51, 50})});
    EXPECT_EQ(ids(entries), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(entries[0].box, (Box{1, 0, 51, 50}));
    EXPECT_EQ(entries[2].box, (Box{900, 0, 950, 50}));
}

TEST(FaceTracker, HeldEntryIsTheDriftedBoxWithCarriedEyes)
{
    FaceTracker tracker;
    Detection first = det({100, 100, 140, 140}, 0.9, Eyes{110, 120, 130, 120});
    first.landmarks = Landmarks{110, 120, 130, 120, 120, 128, 112, 134, 128, 134};
    tracker.update({first});
    Detection second = det({102, 100, 142, 140}, 0.9, Eyes{112, 120, 132, 120});
    second.landmarks = Landmarks{112, 120, 132, 120, 122, 128, 114, 134, 130, 134};
    tracker.update({second, det({400, 100, 440, 140}, 0.8)});

    auto entries = tracker.update({det({400, 100, 440, 140}, 0.8)});
    ASSERT_EQ(ids(entries), (std::vector<int>{1, 2}));
    const TrackEntry& held = entries[0];
    const Box expected = tracking::detail::drift({102, 100, 142, 140}, {2, 0, 2, 0}, 1);
    EXPECT_EQ(held.box, expected);
    EXPECT_EQ(held.box, (Box{103, 99, 144, 141}));
    EXPECT_FALSE(held.score.has_value());
    EXPECT_EQ(held.eyes, tracking::carry_eyes(Eyes{112, 120, 132, 120}, {102, 100, 142, 140}, expected));
    // Landmarks are those of the last detection, not moved with the box.
    EXPECT_EQ(held.landmarks, second.landmarks);
    // The track itself keeps the last detection's box.
    EXPECT_EQ(tracker.tracks()[0].box, (Box{102, 100, 142, 140}));
    EXPECT_EQ(tracker.tracks()[0].missed, 1);
    // None eyes stay none on the held entry.
    tracker.update({});
    entries = tracker.update({});
    EXPECT_FALSE(entries[1].eyes.has_value());
    EXPECT_FALSE(entries[1].score.has_value());
}

TEST(FaceTracker, ShrinkingFaceStaysCoveredWhileHeld)
{
    // A face that moves away from the camera: 2 pixels off every side a frame, then lost
    // while it stays where it was last seen.
    const int max_missed = 8;
    FaceTracker tracker(0.3, max_missed);
    Box box{100, 100, 180, 180};
    for (int f = 0; f <= 5; ++f) {
        box = {100 + 2 * f, 100 + 2 * f, 180 - 2 * f, 180 - 2 * f};
        ASSERT_EQ(ids(tracker.update({det(box, 0.9, Eyes{box.x1 + 20.0, box.y1 + 25.0, box.x2 - 20.0, box.y1 + 25.0})})),
                  (std::vector<int>{1}));
    }
    const Box last = box; // (110, 110, 170, 170)
    for (int missed = 1; missed <= max_missed; ++missed) {
        const auto entries = tracker.update({});
        ASSERT_EQ(entries.size(), 1u) << "missed " << missed;
        const TrackEntry& held = entries[0];
        EXPECT_TRUE(covers(held.box, last)) << "missed " << missed << ": " << ::testing::PrintToString(held.box);
        EXPECT_GT(held.box.x2, held.box.x1);
        EXPECT_GT(held.box.y2, held.box.y1);
        // The eyes travel with the box and stay on the face.
        ASSERT_TRUE(held.eyes.has_value());
        EXPECT_NEAR(((*held.eyes)[0] + (*held.eyes)[2]) / 2, 140.0, 1e-9);
        EXPECT_GE((*held.eyes)[0], last.x1);
        EXPECT_LE((*held.eyes)[2], last.x2);
    }
    EXPECT_TRUE(tracker.update({}).empty());
}

TEST(FaceTracker, ShrinkingFaceIsStillMatchedAfterTheGap)
{
    // The prediction a lost face is matched against does not collapse either: the same
    // face found again after the gap keeps its id.
    FaceTracker tracker(0.3, 8);
    for (int f = 0; f <= 3; ++f) tracker.update({det({100 + 6 * f, 100 + 6 * f, 160 - 6 * f, 160 - 6 * f})});
    // Last box (118, 118, 142, 142), shrinking by 12 pixels a frame.
    for (int f = 0; f < 6; ++f) tracker.update({});
    const auto entries = tracker.update({det({118, 118, 142, 142})});
    EXPECT_EQ(ids(entries), (std::vector<int>{1}));
    EXPECT_EQ(entries[0].score, 0.9);
}
