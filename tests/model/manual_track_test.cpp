/*
 * Checks how a manual track turns sparse checkpoints into a box for a given frame, and how the map
 * that holds tracks keeps their order. A track starts with one checkpoint from its constructor,
 * and later ones are merged in by frame. A box stored in `tracked` for the exact frame wins over
 * whatever the checkpoints give. Without one, `follow` decides between holding the last checkpoint
 * and sliding towards the next.
 */
#include <gtest/gtest.h>

#include "model/manual_track.h"

namespace veilmark {
namespace {

TEST(ManualTrack, StartAndEnd)
{
    ManualTrack t(-1, 10, {1, 2, 3, 4});
    EXPECT_EQ(t.start_frame(), 10);
    EXPECT_EQ(t.end_frame(100), 100);
    EXPECT_FALSE(t.box_at(9));
    EXPECT_EQ(t.box_at(10), (Box{1, 2, 3, 4}));
    EXPECT_EQ(t.box_at(5000), (Box{1, 2, 3, 4}));
    // Removal is an exclusive end: frame 39 still has a box, frame 40 has none. end_frame gives
    // the smaller of its argument and this frame, so 100 becomes 40 but 30 stays 30.
    t.removed_at = 40;
    EXPECT_EQ(t.end_frame(100), 40);
    EXPECT_EQ(t.end_frame(30), 30);
    EXPECT_TRUE(t.box_at(39));
    EXPECT_FALSE(t.box_at(40));
}

// box_at over sliding and stepping checkpoints, tracked boxes and rounding of halves.
TEST(ManualTrack, BoxAtTable)
{
    struct Case
    {
        const char* what;
        std::vector<Checkpoint> checkpoints;
        bool follow;
        std::map<int, Box> tracked;
        int frame;
        std::optional<Box> expected;
    };
    const std::vector<Checkpoint> moving{{0, {0, 0, 100, 100}}, {10, {10, 0, 110, 100}}};
    // The left edge moves 2 pixels in 4 frames, so odd frames land on halves: frame 1 gives 0.5
    // and 10.5, rounded to 0 and 10, and frame 3 gives 1.5 and 11.5, rounded to 2 and 12.
    const std::vector<Checkpoint> halves{{0, {0, 0, 10, 10}}, {4, {2, 0, 12, 10}}};
    const std::map<int, Box> at5{{5, {50, 50, 60, 60}}};
    const Case cases[] = {
        {"slide middle", moving, false, {}, 5, Box{5, 0, 105, 100}},
        {"slide at checkpoint", moving, false, {}, 10, Box{10, 0, 110, 100}},
        {"slide after last", moving, false, {}, 11, Box{10, 0, 110, 100}},
        {"before first", moving, false, {}, -1, std::nullopt},
        {"step middle", moving, true, {}, 5, Box{0, 0, 100, 100}},
        {"step just before", moving, true, {}, 9, Box{0, 0, 100, 100}},
        {"step at checkpoint", moving, true, {}, 10, Box{10, 0, 110, 100}},
        {"half down to even", halves, false, {}, 1, Box{0, 0, 10, 10}},
        {"plain", halves, false, {}, 2, Box{1, 0, 11, 10}},
        {"half up to even", halves, false, {}, 3, Box{2, 0, 12, 10}},
        {"tracked wins slide", moving, false, at5, 5, Box{50, 50, 60, 60}},
        {"tracked wins step", moving, true, at5, 5, Box{50, 50, 60, 60}},
        {"no tracked next frame", moving, false, at5, 6, Box{6, 0, 106, 100}},
        {"tracked wins at checkpoint",
         {{0, {0, 0, 1, 1}}, {5, {7, 7, 9, 9}}}, true, at5, 5, Box{50, 50, 60, 60}},
    };
    for (const Case& c : cases) {
        ManualTrack t(-1, 0, {}, c.follow);
        // Replaces the whole list, so the constructor's own checkpoint at frame 0 plays no part in
        // the case.
        t.checkpoints = c.checkpoints;
        t.tracked = c.tracked;
        EXPECT_EQ(t.box_at(c.frame), c.expected) << c.what;
    }
}

TEST(ManualTrack, UpsertCheckpoint)
{
    ManualTrack t(-1, 10, {0, 0, 1, 1});
    t.upsert_checkpoint(30, {3, 3, 4, 4});
    t.upsert_checkpoint(30, {5, 5, 6, 6}); // replaced, not piled up
    ASSERT_EQ(t.checkpoints.size(), 2u);
    EXPECT_EQ(t.checkpoints[1].box, (Box{5, 5, 6, 6}));
    t.upsert_checkpoint(20, {2, 2, 3, 3});
    // A checkpoint earlier than the first one moves the start of the track, here from 10 to 4.
    t.upsert_checkpoint(4, {9, 9, 9, 9});
    std::vector<int> order;
    for (const Checkpoint& cp : t.checkpoints) order.push_back(cp.frame);
    EXPECT_EQ(order, (std::vector<int>{4, 10, 20, 30}));
    EXPECT_EQ(t.start_frame(), 4);
}

TEST(ManualTrackMap, KeepsInsertionOrderAndPlaces)
{
    ManualTrackMap m;
    m.insert_or_assign(ManualTrack(-3, 0, {}));
    m.insert_or_assign(ManualTrack(-1, 0, {}));
    m.insert_or_assign(ManualTrack(-2, 0, {}));
    // This reference must outlive both the replacement of one neighbour and the erasure of the
    // other; the address comparison below checks that.
    ManualTrack& kept = m.at(-1);
    m.insert_or_assign(ManualTrack(-3, 7, {})); // replaced where it stands
    EXPECT_TRUE(m.erase(-2));
    EXPECT_FALSE(m.erase(-2));
    std::vector<int> ids;
    for (const ManualTrack& t : m) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<int>{-3, -1}));
    EXPECT_EQ(m.at(-3).start_frame(), 7);
    EXPECT_EQ(&kept, &m.at(-1));
    EXPECT_THROW(m.at(-2), std::out_of_range);

    // A copied map owns its own tracks, so a change in the copy must not reach the original.
    ManualTrackMap dup = m;
    dup.at(-1).follow = true;
    EXPECT_FALSE(m.at(-1).follow);
    EXPECT_EQ(dup.find(-3)->id, -3);
}

} // namespace
} // namespace veilmark
