/*
 * Builds analysis results by hand, with no video, and checks how face tracks are joined, bridged,
 * separated, stored as JSON and suggested as joins. A join moves one id's entries to another,
 * fills the gap with interpolated entries and appends a record to the result's joins; separating
 * reads those records back, newest first. Several tests therefore copy the frames and ids before a
 * join and demand exact equality after the separation, the order of entries within a frame
 * included. Spans are written with both ends included, while the ranges inside a join record and a
 * bridge span leave out their end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "editing/manual_tracks.h"
#include "editing/track_joins.h"

namespace veilmark {
namespace {

using namespace track_joins;
using json = nlohmann::ordered_json;

// Gives n empty frames, so valid frame numbers run from 0 to n - 1; the helpers index without a
// check and rely on the caller to stay inside.
AnalysisResult frames(int n) { return AnalysisResult(25.0, 1280, 720, n, FrameTracks(n), {}); }

// A detected piece in frames first..last (both included) whose box drifts one pixel a frame
// to the right from (x, y) with the given side.
void put(AnalysisResult& a, int id, int first, int last, int x = 100, int y = 100, int side = 50)
{
    // The offset is the frame number itself, not the distance from the first frame. Two pieces put
    // with the same x therefore lie on one straight line: at x = 100 the box starts at 110 in
    // frame 10 and at 120 in frame 20, which makes the bridge between them easy to predict.
    for (int f = first; f <= last; ++f) {
        TrackEntry e;
        e.id = id;
        e.box = {x + f, y, x + f + side, y + side};
        e.eyes = Eyes{x + f + 0.3 * side, y + 0.4 * side, x + f + 0.7 * side, y + 0.4 * side};
        // Neighbouring frames get different scores (0.60 in frame 10, 0.61 in frame 11), so
        // entries of one track differ in more than their position.
        e.score = 0.5 + 0.01 * (f % 40);
        a.frames[f].push_back(e);
    }
    // The set of ids is kept apart from the entries, and the joins consult both: a test may erase
    // an id and leave its entries, or list an id that has none.
    a.track_ids.insert(id);
}

// Gives null when the id has no entry in that frame. The pointer leads into the frame's own list,
// so use it before the frames change.
const TrackEntry* entry_of(const AnalysisResult& a, int frame, int id)
{
    return detail::entry(a.frames[frame], id);
}

// Ids come back by first frame and not by number. Tracks 3 and 1 both begin in frame 5, and 3
// comes first because it was put into that frame first.
TEST(TrackJoins, SpansInOrderOfFirstAppearance)
{
    AnalysisResult a = frames(30);
    put(a, 3, 5, 9);
    put(a, 1, 5, 20);
    put(a, 2, 0, 3);
    // The manual track has no end of its own here: it starts in frame 25 and runs to the last of
    // the 30 frames, which gives the span 25 to 29.
    manual_tracks::create_manual_track(a, 25, {0, 0, 10, 10}, -1);
    const SpanMap all = spans(a);
    std::vector<std::pair<int, TrackSpan>> got(all.begin(), all.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, TrackSpan>>{
                       {2, {0, 3}}, {3, {5, 9}}, {1, {5, 20}}, {-1, {25, 29}}}));
    // With a list of ids only those are looked up, and an id without entries, such as 7, is left
    // out instead of getting an empty span.
    const SpanMap some = spans(a, {1, 7});
    EXPECT_EQ(some.size(), 1u);
    EXPECT_EQ(*some.find(1), (TrackSpan{5, 20}));
    EXPECT_EQ(some.find(7), nullptr);
}

TEST(TrackJoins, CanJoinReasons)
{
    AnalysisResult a = frames(40);
    put(a, 1, 0, 10);
    put(a, 2, 20, 30);
    put(a, 3, 10, 15); // shares frame 10 with track 1
    put(a, 4, 12, 14);
    put(a, 5, 16, 18);
    // The entries of track 5 stay in the frames; being dropped from the id set is enough to make
    // it count as gone.
    a.track_ids.erase(5);
    struct Case
    {
        int a, b;
        const char* reason;
    };
    // The pairs also pin which reason wins when two apply. Two equal negative ids are the same
    // face before they are manual tracks, and a negative id is named before a missing one (-2 with
    // 9). A null reason means the join is allowed.
    const Case cases[] = {
        {1, 1, "That is the same face."},
        {-3, -3, "That is the same face."},
        {1, -3, "Only faces the detector found can be joined."},
        {-2, 9, "Only faces the detector found can be joined."},
        {1, 9, "That face is no longer in this video."},
        {5, 1, "That face is no longer in this video."},
        {1, 3, "These two are on screen at the same time, so they are two different faces."},
        {1, 2, nullptr},
        {1, 4, nullptr}, // inside track 3's span is fine for track 1
    };
    for (const Case& c : cases) {
        const std::optional<QString> reason = can_join(a, c.a, c.b);
        if (c.reason)
            EXPECT_EQ(reason, QString(c.reason)) << c.a << "+" << c.b;
        else
            EXPECT_FALSE(reason) << c.a << "+" << c.b << ": " << reason->toStdString();
    }
}

TEST(TrackJoins, JoinRenamesAndBridges)
{
    AnalysisResult a = frames(40);
    put(a, 1, 0, 10);
    put(a, 7, 0, 39, 900); // another face all along
    put(a, 2, 20, 30);
    // Track 2 covers frames 20 to 30 and is recorded as {20, 31}; the gap of frames 11 to 19 is
    // recorded as {11, 20}. Separating later depends on these two ranges.
    const JoinRecord r = join(a, 1, 2);
    EXPECT_EQ(r, (JoinRecord{1, 2, {20, 31}, {11, 20}}));
    ASSERT_EQ(a.joins.size(), 1u);
    EXPECT_EQ(a.joins.back(), r);
    EXPECT_EQ(a.track_ids, (std::set<int>{1, 7}));
    for (int f = 20; f <= 30; ++f) {
        ASSERT_TRUE(entry_of(a, f, 1)) << f;
        EXPECT_TRUE(entry_of(a, f, 1)->score) << "the detection keeps its score";
        EXPECT_FALSE(entry_of(a, f, 2));
    }
    // A bridge entry is told from a detection by its empty score with has_score still set. Eyes
    // are present because both ends of the gap have them.
    for (int f = 11; f < 20; ++f) {
        ASSERT_EQ(a.frames[f].size(), 2u) << f;
        const TrackEntry& bridge = a.frames[f].back(); // appended after the other face
        EXPECT_EQ(bridge.id, 1);
        EXPECT_TRUE(bridge.has_score);
        EXPECT_FALSE(bridge.score);
        EXPECT_FALSE(bridge.sbox);
        ASSERT_TRUE(bridge.eyes);
    }
    // Frame 15 is halfway from frame 10's box (110..160) to frame 20's (120..170).
    EXPECT_EQ(entry_of(a, 15, 1)->box, (Box{115, 100, 165, 150}));
    EXPECT_EQ(bridge_spans(a), (std::vector<BridgeSpan>{{11, 20, 1}}));
}

TEST(TrackJoins, BridgeRoundingAndEyes)
{
    AnalysisResult a = frames(20);
    // Puts a single entry with a chosen box and optional eyes, for cases where the steady drift of
    // put() would hide the arithmetic.
    auto at = [&](int id, int f, Box box, std::optional<Eyes> eyes) {
        TrackEntry e;
        e.id = id;
        e.box = box;
        e.eyes = eyes;
        e.score = 0.9;
        a.frames[f].push_back(e);
        a.track_ids.insert(id);
    };
    // Frame 11 is the midpoint of frames 10 and 12, so each coordinate is the mean of two
    // integers. An odd sum ends in a half, and 2.5 becoming 2 while 0.5 becomes 0 rules out
    // rounding halves upward.
    at(1, 10, {0, 0, 10, 10}, std::nullopt);
    at(2, 12, {5, 1, 15, 11}, Eyes{1, 1, 2, 2});
    join(a, 1, 2);
    ASSERT_EQ(a.frames[11].size(), 1u);
    EXPECT_EQ(a.frames[11][0].box, (Box{2, 0, 12, 10})); // 2.5, 0.5, 12.5, 10.5 to even
    EXPECT_FALSE(a.frames[11][0].eyes);                   // one end has no eyes

    // Eyes are interpolated without rounding. Frame 1 is a quarter of the way from frame 0 to
    // frame 4, so 100 moves by 10 / 4 to 102.5 and 50 to 52.5.
    at(3, 0, {0, 0, 10, 10}, Eyes{100, 50, 140, 50});
    at(4, 4, {0, 0, 10, 10}, Eyes{110, 60, 150, 60});
    join(a, 3, 4);
    EXPECT_EQ(entry_of(a, 1, 3)->eyes, (Eyes{102.5, 52.5, 142.5, 52.5}));
}

TEST(TrackJoins, AdjacentPiecesAndTheLaterKeep)
{
    AnalysisResult a = frames(30);
    put(a, 1, 0, 10);
    put(a, 2, 11, 20);
    const FrameTracks before = a.frames;
    const JoinRecord r = join(a, 1, 2);
    // The pieces touch, so the bridge is the empty range {11, 11}. The join is still recorded and
    // can be undone, but no bridge span is listed for it.
    EXPECT_EQ(r.bridge, (std::array<int, 2>{11, 11}));
    EXPECT_TRUE(bridge_spans(a).empty());
    EXPECT_EQ(separate(a, 1), std::vector<int>{2});
    EXPECT_EQ(a.frames, before);

    AnalysisResult b = frames(40);
    put(b, 1, 0, 10);
    put(b, 2, 20, 30);
    // The first argument keeps its id even when it is the later piece. Here frames 0 to 10 are
    // renamed to 2, and the bridge still covers the gap between the earlier end and the later
    // start.
    const JoinRecord later = join(b, 2, 1);
    EXPECT_EQ(later, (JoinRecord{2, 1, {0, 11}, {11, 20}}));
    for (int f = 0; f <= 30; ++f) EXPECT_TRUE(entry_of(b, f, 2)) << f;
    EXPECT_EQ(b.track_ids, std::set<int>{2});
}

TEST(TrackJoins, RefusalsChangeNothing)
{
    AnalysisResult a = frames(40);
    put(a, 1, 0, 10);
    put(a, 2, 20, 30);
    join(a, 1, 2);
    // Put in after the join, so that track 3 meets only interpolated entries of track 1 and no
    // detection. That is enough to refuse the join.
    put(a, 3, 14, 16); // inside track 1's bridge
    const FrameTracks before = a.frames;
    try {
        join(a, 1, 3);
        FAIL() << "joined across a bridge";
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), "These two are on screen at the same time, so they are two different faces.");
    }
    EXPECT_EQ(a.frames, before);
    EXPECT_EQ(a.joins.size(), 1u);
    EXPECT_EQ(separate(a, 1), std::vector<int>{2});
    // Separating took the bridge away, so track 1 ends in frame 10 again and no longer shares
    // frames 14 to 16 with track 3.
    EXPECT_NO_THROW(join(a, 1, 3));

    AnalysisResult still = frames(1);
    put(still, 1, 0, 0);
    put(still, 2, 0, 0, 500);
    EXPECT_THROW(join(still, 1, 2), JoinError);
    EXPECT_THROW(join(still, 2, 1), JoinError);

    // A listed id without an entry anywhere is refused, not joined.
    AnalysisResult ghost = frames(10);
    put(ghost, 1, 0, 3);
    ghost.track_ids.insert(4);
    EXPECT_THROW(join(ghost, 1, 4), JoinError);
    EXPECT_TRUE(ghost.joins.empty());
}

TEST(TrackJoins, SeparateRestoresTwoJoinsExactly)
{
    AnalysisResult a = frames(60);
    put(a, 1, 0, 10);
    put(a, 2, 20, 30);
    put(a, 3, 40, 50);
    // A bystander across both gaps. Renaming, bridging and undoing must leave its entries alone
    // and restore each frame's order around them.
    put(a, 9, 5, 45, 800);
    const FrameTracks frames_before = a.frames;
    const std::set<int> ids_before = a.track_ids;
    join(a, 1, 2);
    join(a, 1, 3);
    // The newest join comes first, which is also the order in which separating undoes them.
    EXPECT_EQ(joined_into(a, 1), (std::vector<int>{3, 2}));
    EXPECT_TRUE(joined_into(a, 9).empty());
    EXPECT_EQ(separate(a, 1), (std::vector<int>{3, 2}));
    EXPECT_TRUE(a.joins.empty());
    EXPECT_EQ(a.frames, frames_before);
    EXPECT_EQ(a.track_ids, ids_before);
    // With no record left, a second separation reports nothing and touches no frame.
    EXPECT_TRUE(separate(a, 1).empty());
    EXPECT_EQ(a.frames, frames_before);
}

TEST(TrackJoins, SeparationNests)
{
    AnalysisResult a = frames(80);
    put(a, 5, 0, 10);
    put(a, 1, 20, 30);
    put(a, 2, 40, 50);
    put(a, 8, 0, 79, 700);
    const FrameTracks original = a.frames;
    const std::set<int> original_ids = a.track_ids;
    const JoinRecord inner = join(a, 1, 2);
    const FrameTracks after_inner = a.frames;
    const std::set<int> ids_after_inner = a.track_ids;
    // The second join takes over the whole of track 1, including its bridge and the entries that
    // once belonged to track 2. The inner record keeps its ids, so it fits again once the outer
    // join is undone.
    join(a, 5, 1);

    // Only the joins made into track 5 itself are undone. Track 1 comes back still joined with 2
    // and needs its own separation.
    EXPECT_EQ(separate(a, 5), std::vector<int>{1});
    EXPECT_EQ(a.frames, after_inner); // track 1 whole, with its bridge and 2's entries
    EXPECT_EQ(a.track_ids, ids_after_inner);
    EXPECT_EQ(a.joins, std::vector<JoinRecord>{inner});
    EXPECT_EQ(separate(a, 1), std::vector<int>{2});
    EXPECT_EQ(a.frames, original);
    EXPECT_EQ(a.track_ids, original_ids);
    EXPECT_TRUE(a.joins.empty());
}

TEST(TrackJoins, SeparateStaysInsideTheFrames)
{
    AnalysisResult a = frames(20);
    put(a, 1, 0, 19);
    // Records with ranges beyond the 20 frames, as stored data might hold. Of {15, 90} only frames
    // 15 to 19 are renamed, and of the bridge {-5, 2} only frames 0 and 1 are emptied. The entries
    // there carry scores, so removal goes by id and range, not by a missing score.
    a.joins = {JoinRecord{1, 4, {15, 90}, {-5, 2}}, JoinRecord{1, 6, {50, 60}, {40, 45}}};
    // The newest record renames nothing back: removed, and 6 does not come back.
    EXPECT_EQ(separate(a, 1), std::vector<int>{4});
    EXPECT_TRUE(a.joins.empty());
    for (int f = 0; f < 2; ++f) EXPECT_TRUE(a.frames[f].empty()) << f;
    for (int f = 15; f < 20; ++f) EXPECT_EQ(a.frames[f][0].id, 4) << f;
    EXPECT_EQ(a.track_ids, (std::set<int>{1, 4}));
}

TEST(TrackJoins, PackAndUnpack)
{
    const std::vector<JoinRecord> joins{{1, 2, {20, 31}, {11, 20}}, {1, 3, {40, 51}, {31, 40}}};
    const json packed = pack(joins);
    // The text is compared whole, so the order of the keys is part of the expectation; the ordered
    // JSON type keeps them as they were inserted.
    EXPECT_EQ(packed.dump(),
              R"([{"keep":1,"other":2,"other_span":[20,31],"bridge":[11,20]},)"
              R"({"keep":1,"other":3,"other_span":[40,51],"bridge":[31,40]}])");
    EXPECT_EQ(unpack(packed), joins);
    EXPECT_TRUE(unpack(json()).empty());
    EXPECT_TRUE(unpack(json::array()).empty());
    EXPECT_EQ(pack({}), json::array());

    // Numbers are cut toward zero (3.9 to 3, -4.7 to -4), true counts as 1, a string may have
    // spaces around an integer, and further list items and unknown keys are ignored.
    const json loose = json::parse(
        R"([{"keep": 3.9, "other": " 12 ", "other_span": [true, -4.7, 99], "bridge": [1, 2, 3], "x": 0}])");
    EXPECT_EQ(unpack(loose), (std::vector<JoinRecord>{{3, 12, {1, -4}, {1, 2}}}));

    // Each of these rejects the whole text instead of skipping a record: a missing key, a range
    // with one number, a null, list or object as a number, a fraction in a string, a number too
    // large for an id, or a wrong outer shape.
    const char* damaged[] = {
        R"([{"keep": 1, "other": 2, "other_span": [1, 2]}])",
        R"([{"keep": 1, "other": 2, "other_span": [1], "bridge": [1, 2]}])",
        R"([{"keep": null, "other": 2, "other_span": [1, 2], "bridge": [1, 2]}])",
        R"([{"keep": [1], "other": 2, "other_span": [1, 2], "bridge": [1, 2]}])",
        R"([{"keep": {}, "other": 2, "other_span": [1, 2], "bridge": [1, 2]}])",
        R"([{"keep": "1.5", "other": 2, "other_span": [1, 2], "bridge": [1, 2]}])",
        R"([{"keep": 1e300, "other": 2, "other_span": [1, 2], "bridge": [1, 2]}])",
        R"([{"keep": 1, "other": 2, "other_span": 5, "bridge": [1, 2]}])",
        R"([7])",
        R"({"keep": 1})",
    };
    for (const char* text : damaged) EXPECT_THROW(unpack(json::parse(text)), std::invalid_argument) << text;
    json nan_value = loose;
    // JSON text has no way to write NaN, so it is set in the parsed value.
    nan_value[0]["keep"] = NAN;
    EXPECT_THROW(unpack(nan_value), std::invalid_argument);
}

// ---- candidates and joining several ----

TEST(JoinCandidates, OrderLimitAndCloseness)
{
    AnalysisResult a = frames(200);
    put(a, 1, 50, 100, 0, 0, 10); // this face: box (100, 0, 110, 10) at its last frame
    // After it, same gap 5: the farther one appears first in the frames.
    put(a, 2, 105, 120, 80, 0, 10);  // centre 85 px away at frame 105
    put(a, 3, 106, 120, 0, 0, 10);   // gap 6, right on the spot
    put(a, 4, 105, 130, 5, 0, 10);   // centre 10 px away at frame 105: 1 size
    put(a, 5, 0, 49, -5, 0, 10);     // ends the frame before it starts: gap 1, before
    put(a, 6, 101, 110, 200, 0, 10); // begins the frame after it ends: gap 1, after
    put(a, 7, 60, 70, 0, 50, 10);    // on screen with it
    put(a, 8, 150, 160, -40, 20, 10);
    a.track_ids.erase(8);             // no longer in the video
    manual_tracks::create_manual_track(a, 150, {0, 0, 10, 10}, -1);

    // The smaller gap comes first, and at equal gaps the nearer box. Tracks 5 and 6 both have gap
    // 1, but 5 ends 6 px away and 6 begins 201 px away. Track 3 is close too, yet its gap of 6
    // puts it last.
    const std::vector<JoinCandidate> got = candidates(a, 1);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], (JoinCandidate{5, 1, "before", true}));
    EXPECT_EQ(got[1].other, 6);
    EXPECT_EQ(got[1].side, "after");
    EXPECT_FALSE(got[1].close_by);
    EXPECT_EQ(got[2], (JoinCandidate{4, 5, "after", true}));
    EXPECT_EQ(got[3], (JoinCandidate{2, 5, "after", false}));
    EXPECT_EQ(got[4], (JoinCandidate{3, 6, "after", true}));

    // Spans worked out beforehand give the same answer, and the limit of 8 passed here is also the
    // default.
    const SpanMap map = spans(a);
    EXPECT_EQ(candidates(a, 1, 8, &map), got);
    EXPECT_TRUE(candidates(a, 1, 0).empty());
    EXPECT_EQ(candidates(a, 1, 2).size(), 2u);
    // A manual track or an unknown id gets an empty list, not an error.
    EXPECT_TRUE(candidates(a, -1).empty());
    EXPECT_TRUE(candidates(a, 42).empty());

    AnalysisResult many = frames(100);
    put(many, 1, 0, 9);
    // Eleven pieces start in frame 15 with the same box, so gap and distance tie. The default
    // limit then keeps 2 to 9, and an empty limit lets all eleven through.
    for (int id = 2; id <= 12; ++id) put(many, id, 15, 15 + id % 3, 100); // all alike
    EXPECT_EQ(candidates(many, 1).size(), 8u);
    EXPECT_EQ(candidates(many, 1, std::nullopt).size(), 11u);
    EXPECT_EQ(candidates(many, 1).back().other, 9);
}

TEST(JoinCandidates, SizeAndTheTwoSizeEdge)
{
    AnalysisResult a = frames(20);
    auto at = [&](int id, int f, Box box) {
        TrackEntry e;
        e.id = id;
        e.box = box;
        e.score = 0.9;
        a.frames[f].push_back(e);
        a.track_ids.insert(id);
    };
    // The size is the longer side, 20 here, so close by reaches to 40 px between centres, with 40
    // itself included.
    at(1, 5, {100, 100, 110, 120});  // size 20
    at(2, 6, {100, 140, 110, 160});  // 40 px below: exactly 2 sizes
    at(3, 7, {100, 141, 110, 161});  // 41 px: just over
    at(4, 2, {100, 100, 100, 100});
    at(5, 3, {101, 100, 101, 100});  // one pixel off a point: size 1, distance 1
    const auto got = candidates(a, 1);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (JoinCandidate{2, 1, "after", true}));
    EXPECT_EQ(got[1].other, 5);
    EXPECT_EQ(got[2], (JoinCandidate{3, 2, "after", false}));
    EXPECT_EQ(got[3], (JoinCandidate{4, 3, "before", true}));
    // A box without area would have size 0 and accept nothing but the identical point. Counting it
    // as size 1 allows a distance of up to 2, so track 5, one pixel away, is close by.
    const auto point = candidates(a, 4);
    ASSERT_FALSE(point.empty());
    EXPECT_EQ(point[0], (JoinCandidate{5, 1, "after", true}));
}

TEST(JoinCandidates, NeverAcrossSharedFrames)
{
    AnalysisResult a = frames(60);
    put(a, 1, 0, 50);
    // Track 1 is absent from these frames, but its span still runs from 0 to 50. Candidates are
    // judged by whole spans, so track 2 inside the hole is not offered in either direction.
    for (int f = 20; f <= 30; ++f) a.frames[f].clear(); // a hole in track 1
    put(a, 2, 22, 28);                                   // inside the hole
    put(a, 3, 55, 59);
    EXPECT_EQ(candidates(a, 1).size(), 1u);
    const auto from_inside = candidates(a, 2);
    ASSERT_EQ(from_inside.size(), 1u);
    EXPECT_EQ(from_inside[0].other, 3);

    // Bridge frames count as on screen.
    AnalysisResult b = frames(60);
    put(b, 1, 0, 10);
    put(b, 2, 30, 40);
    join(b, 1, 2);
    put(b, 3, 15, 18);
    EXPECT_TRUE(candidates(b, 3).empty());
}

TEST(JoinMany, Reasons)
{
    AnalysisResult a = frames(60);
    put(a, 5, 0, 10);
    put(a, 7, 20, 30);
    put(a, 1, 0, 50);
    // Leaves track 1 on both sides of track 2 with no frame in common, the case in which the
    // single and the multiple join disagree.
    for (int f = 20; f <= 30; ++f) std::erase_if(a.frames[f], [](const TrackEntry& e) { return e.id == 1; });
    put(a, 2, 22, 28);
    struct Case
    {
        std::vector<int> ids;
        const char* reason;
    };
    // Repeated ids count once: {5, 5} is too few, while {7, 5, 5} is a valid pair.
    const Case cases[] = {
        {{5, 5}, "Pick at least two faces to join."},
        {{5}, "Pick at least two faces to join."},
        {{7, -2}, "Only faces the detector found can be joined."},
        {{9, -2}, "That face is no longer in this video."},
        {{1, 2}, "Some of these are on screen at the same time, so they are different faces."},
        {{7, 5, 5}, nullptr},
    };
    for (const Case& c : cases) {
        const auto reason = can_join_many(a, c.ids);
        if (c.reason)
            EXPECT_EQ(reason, QString(c.reason));
        else
            EXPECT_FALSE(reason);
    }
    // The single check looks at shared frames and allows the pair; joining several looks at spans
    // and refuses it.
    EXPECT_FALSE(can_join(a, 1, 2)); // the single join would take them
    const FrameTracks before = a.frames;
    EXPECT_THROW(join_many(a, {1, 2}), JoinError);
    EXPECT_EQ(a.frames, before);
    EXPECT_TRUE(a.joins.empty());
}

TEST(JoinMany, EarliestKeepsAndSeparateTakesItApart)
{
    AnalysisResult a = frames(50);
    put(a, 10, 0, 10);  // A
    put(a, 20, 20, 30); // B
    put(a, 30, 31, 40); // C
    const FrameTracks before = a.frames;
    // The order of the request does not matter. Track 10 starts first and keeps its id, then the
    // others are joined by time. Track 30 begins in frame 31, right after the already grown track
    // ends, so its bridge is empty.
    const auto [keep, records] = join_many(a, {30, 10, 20});
    EXPECT_EQ(keep, 10);
    EXPECT_EQ(records, (std::vector<JoinRecord>{{10, 20, {20, 31}, {11, 20}},
                                                {10, 30, {31, 41}, {31, 31}}}));
    EXPECT_EQ(a.joins, records);
    EXPECT_EQ(a.track_ids, std::set<int>{10});
    for (int f = 0; f <= 40; ++f) EXPECT_TRUE(entry_of(a, f, 10)) << f;
    EXPECT_EQ(separate(a, 10), (std::vector<int>{30, 20}));
    EXPECT_EQ(a.frames, before);
    EXPECT_EQ(a.track_ids, (std::set<int>{10, 20, 30}));
}

} // namespace
} // namespace veilmark
