#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/event.h"
#include "editing/object_tracking.h"
#include "editing/scripted_tracker.h"

namespace veilmark {
namespace {

using namespace object_tracking;
using follow_test::CapturedLog;
using follow_test::frame_number;
using follow_test::LogLine;
using follow_test::NumberedSequence;
using follow_test::World;

struct Item
{
    int index;
    BoxF box;
    int picture; // the number painted on the frame handed out
    int reads;   // frames the run had read when the item came out
};

std::vector<Item> drain(ForwardRun& run)
{
    std::vector<Item> items;
    while (auto item = run.next()) items.push_back({item->index, item->box, frame_number(item->frame), run.frames_read()});
    return items;
}

std::vector<int> indices(const std::vector<Item>& items)
{
    std::vector<int> out;
    for (const Item& i : items) out.push_back(i.index);
    return out;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

// The frames-read count at which each item came out, grouped: one entry per burst.
std::vector<std::pair<int, int>> bursts(const std::vector<Item>& items)
{
    std::vector<std::pair<int, int>> out; // (reads, items in the burst)
    for (const Item& i : items) {
        if (out.empty() || out.back().first != i.reads) out.push_back({i.reads, 0});
        ++out.back().second;
    }
    return out;
}

std::vector<std::string> messages(CapturedLog& log)
{
    std::vector<std::string> out;
    for (const LogLine& l : log.lines()) out.push_back(l.message);
    return out;
}

void expect_pictures_match(const std::vector<Item>& items, int offset = 0)
{
    for (const Item& i : items) EXPECT_EQ(i.picture, i.index + offset) << "item " << i.index;
}

const BoxF STILL(100, 60, 160, 120);

TEST(ForwardRun, VouchedBatchesComeOutInBurstsOfTen)
{
    NumberedSequence video(40);
    World w;
    w.object = [](int) { return STILL; };
    CapturedLog log;
    ForwardRun run = iter_track_forward(video.path(), 0, Box{100, 60, 160, 120}, 35, "auto", {}, {}, 0, w.maker());
    EXPECT_EQ(run.frames_read(), 0) << "nothing is read before the first item is asked for";
    const auto items = drain(run);

    EXPECT_EQ(indices(items), range(0, 35));
    EXPECT_EQ(bursts(items), (std::vector<std::pair<int, int>>{{1, 1}, {11, 10}, {21, 10}, {31, 10}, {35, 4}}));
    expect_pictures_match(items);
    for (const Item& i : items) EXPECT_EQ(i.box, STILL);
    EXPECT_EQ(run.seeks(), std::vector<int>{0});
    // The run's own tracker, then one backward tracker per batch, all of the engine built first.
    EXPECT_EQ(w.engines_asked, (QStringList{"auto", "vit", "vit", "vit", "vit"}));
    EXPECT_TRUE(messages(log).empty());
    EXPECT_FALSE(run.next());
}

TEST(ForwardRun, StartsOnTheSourceFrameOfATrimmedAnalysis)
{
    NumberedSequence video(30);
    World w;
    w.object = [](int) { return STILL; };
    ForwardRun run = iter_track_forward(video.path(), 3, STILL, 8, "auto", {}, {}, 10, w.maker());
    const auto items = drain(run);
    EXPECT_EQ(indices(items), range(3, 8));
    expect_pictures_match(items, 10);
    EXPECT_EQ(run.seeks(), std::vector<int>{13});

    // A range of one frame gives the drawn box only.
    ForwardRun one = iter_track_forward(video.path(), 4, STILL, 5, "auto", {}, {}, 0, w.maker());
    EXPECT_EQ(indices(drain(one)), std::vector<int>{4});
    EXPECT_EQ(one.frames_read(), 1);
}

TEST(ForwardRun, SalvageKeepsTheHalfThatComesBackAndReHooksOnTheRest)
{
    NumberedSequence video(40);
    World w;
    w.object = [](int) { return BoxF(40, 60, 100, 120); };
    w.decoy = [](int) { return BoxF(200, 60, 260, 120); };
    w.jump_at = 8; // the forward tracker is taken in by the look-alike on frame 8
    CapturedLog log;
    ForwardRun run = iter_track_forward(video.path(), 0, Box{40, 60, 100, 120}, 30, "auto", {}, {}, 0, w.maker());
    const auto items = drain(run);

    EXPECT_EQ(indices(items), range(0, 30));
    expect_pictures_match(items);
    // 1-5 kept, 6-9 covered and 10 found, all out of the same ten frames read.
    EXPECT_EQ(bursts(items), (std::vector<std::pair<int, int>>{{1, 1}, {11, 10}, {21, 10}, {30, 9}}));
    for (const Item& i : items) EXPECT_EQ(i.box, BoxF(40, 60, 100, 120)) << i.index;
    EXPECT_EQ(run.seeks(), std::vector<int>{0}) << "the find was the last frame read";
    EXPECT_EQ(messages(log), (std::vector<std::string>{"tracker vit left the object between frames 1 and 10",
                                                       "tracker vit kept frames 1-5 of that batch",
                                                       "tracker vit picked the object up again at frame 10"}));
}

TEST(ForwardRun, ReHookAfterAFailedBatchReseeksPastTheFind)
{
    NumberedSequence video(40);
    const BoxF drawn(100, 100, 200, 150);
    const BoxF raw(130.0, 105.0, 210.0, 165.0); // smaller than the anchor on one axis
    World w;
    w.object = [&](int i) { return i == 0 ? drawn : raw; };
    w.decoy = [](int) { return BoxF(220, 20, 300, 70); };
    w.jump_at = 1; // lost to the look-alike at once: no part of the batch comes back
    CapturedLog log;
    ForwardRun run = iter_track_forward(video.path(), 0, Box{100, 100, 200, 150}, 30, "auto", {}, {}, 0, w.maker());
    const auto items = drain(run);

    EXPECT_EQ(indices(items), range(0, 30));
    expect_pictures_match(items);
    // Ten frames read for the failed batch; after the find at 5 the capture goes back to 6.
    EXPECT_EQ(run.seeks(), (std::vector<int>{0, 6}));
    EXPECT_EQ(bursts(items), (std::vector<std::pair<int, int>>{{1, 1}, {11, 5}, {21, 10}, {31, 10}, {35, 4}}));
    EXPECT_EQ(run.frames_read(), 35);

    // Every box after the first goes through one guard, in order.
    detail::SizeGuard guard(drawn);
    const BoxF found(120.0, 105.0, 220.0, 165.0);
    EXPECT_EQ(detail::union_box(drawn, found), BoxF(100, 100, 220.0, 165.0));
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(items[j].box, guard.apply(BoxF(100, 100, 220.0, 165.0))) << j;
    EXPECT_EQ(items[5].box, guard.apply(found));
    EXPECT_NEAR(items[5].box.x1, 170.0 - 116.4 / 2, 1e-9);
    EXPECT_NEAR(items[5].box.y2, 135.0 + 63.05 / 2, 1e-9);
    // The anchor kept the raw find: later batches are checked against it and pass.
    for (size_t j = 6; j < items.size(); ++j) EXPECT_EQ(items[j].box, guard.apply(raw)) << j;

    const auto lines = messages(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "tracker vit left the object between frames 1 and 10");
    EXPECT_EQ(lines[1], "tracker vit picked the object up again at frame 5");
}

TEST(ForwardRun, LostRightAfterTheAnchorReHooksThroughTheGap)
{
    NumberedSequence video(40);
    World w;
    w.object = [](int) { return STILL; };
    w.hidden = [](int i) { return i >= 1 && i <= 3; };
    CapturedLog log;
    ForwardRun run = iter_track_forward(video.path(), 0, STILL, 30, "auto", {}, {}, 0, w.maker());
    const auto items = drain(run);

    EXPECT_EQ(indices(items), range(0, 30));
    expect_pictures_match(items);
    // The lost frame 1 starts the read-ahead; 2-5 are read for the find; no reseek.
    EXPECT_EQ(bursts(items), (std::vector<std::pair<int, int>>{{1, 1}, {6, 5}, {16, 10}, {26, 10}, {30, 4}}));
    EXPECT_EQ(run.seeks(), std::vector<int>{0});
    EXPECT_EQ(messages(log), (std::vector<std::string>{"tracker vit lost the object at frame 1",
                                                       "tracker vit picked the object up again at frame 5"}));
}

TEST(ForwardRun, NotFoundAgainEndsAtTheLastVouchedFrame)
{
    NumberedSequence video(100);
    World w;
    w.object = [](int) { return STILL; };
    w.hidden = [](int i) { return i >= 20; };
    {
        CapturedLog log;
        ForwardRun run = iter_track_forward(video.path(), 0, STILL, 100, "auto", {}, {}, 0, w.maker());
        const auto items = drain(run);
        EXPECT_EQ(indices(items), range(0, 20));
        // 11-19 come back; the search then reads up to fifty frames past the anchor 19.
        EXPECT_EQ(run.frames_read(), 70);
        EXPECT_EQ(messages(log), std::vector<std::string>{"tracker vit lost the object at frame 20"});
    }
    {
        // The search never reads at or past the end of the range.
        ForwardRun run = iter_track_forward(video.path(), 0, STILL, 40, "auto", {}, {}, 0, w.maker());
        EXPECT_EQ(indices(drain(run)), range(0, 20));
        EXPECT_EQ(run.frames_read(), 40);
    }
    {
        // Nor past the end of the file.
        NumberedSequence short_video(30);
        ForwardRun run = iter_track_forward(short_video.path(), 0, STILL, 100, "auto", {}, {}, 0, w.maker());
        EXPECT_EQ(indices(drain(run)), range(0, 20));
        EXPECT_EQ(run.frames_read(), 31);
    }
}

TEST(ForwardRun, ObjectLeavingTheFrameIsCoveredAtBothPlacesAndEndsTheRun)
{
    NumberedSequence video(60);
    const BoxF object(40, 60, 100, 120);
    World w;
    w.object = [&](int) { return object; };
    w.decoy = [](int) { return BoxF(260, 60, 320, 120); }; // touches the right edge of 320
    w.jump_at = 3;
    CapturedLog log;
    ForwardRun run = iter_track_forward(video.path(), 0, Box{40, 60, 100, 120}, 60, "auto", {}, {}, 0, w.maker());
    const auto items = drain(run);

    EXPECT_EQ(indices(items), range(0, 11)) << "the run ends however far the range goes on";
    EXPECT_EQ(run.frames_read(), 11);
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(items[j].box, object);
    for (int j = 3; j <= 10; ++j) EXPECT_EQ(items[j].box, BoxF(40, 60, 320, 120)) << j;
    EXPECT_EQ(messages(log),
              (std::vector<std::string>{"tracker vit left the object between frames 1 and 10",
                                        "tracker vit kept frames 1-2 of that batch",
                                        "tracker vit: object leaving the frame at 10, covering both positions"}));

    // A batch that comes back is handed out even when it touches the edge, and the run goes on.
    World edge;
    edge.object = [](int) { return BoxF(0, 0, 320, 240); };
    ForwardRun on = iter_track_forward(video.path(), 0, Box{0, 0, 320, 240}, 25, "auto", {}, {}, 0, edge.maker());
    EXPECT_EQ(indices(drain(on)), range(0, 25));
}

// A hard cut ends the run on the frame before it, wherever the frame that begins the new shot is
// read: in a batch, in a re-hook's read-ahead, or before a re-hook seeks back over it. The tracker
// would carry on into the next shot; the run does not.
TEST(ForwardRun, EndsAtAHardCut)
{
    struct Case
    {
        const char* name;
        int cut;
        std::function<void(World&)> world;
        int last;  // the last frame handed out
        int reads; // frames read in all
        std::vector<int> seeks;
    };
    const Case cases[] = {
        {"in a batch", 23, [](World&) {}, 22, 24, {0}},
        // Lost at 20: the search reads ahead and stops at the cut.
        {"in the read-ahead", 35, [](World& w) { w.hidden = [](int i) { return i >= 20; }; }, 19, 36, {0}},
        // Taken in by the look-alike at once; the cut at 8 shortens the batch, the find at 5
        // seeks back to 6, and 6 and 7 are read again without being judged twice.
        {"before a seek back",
         8,
         [](World& w) {
             w.decoy = [](int) { return BoxF(220, 20, 300, 70); };
             w.jump_at = 1;
         },
         7, 11, {0, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NumberedSequence video(60, 320, 240, c.cut);
        World w;
        w.object = [](int) { return STILL; };
        c.world(w);
        CapturedLog log;
        ForwardRun run = iter_track_forward(video.path(), 0, STILL, 60, "auto", {}, {}, 0, w.maker());
        const auto items = drain(run);
        EXPECT_EQ(indices(items), range(0, c.last + 1));
        expect_pictures_match(items);
        EXPECT_EQ(run.cut_at(), c.cut);
        EXPECT_EQ(run.frames_read(), c.reads);
        EXPECT_EQ(run.seeks(), c.seeks);
        EXPECT_LE(w.highest_seen, c.cut - 1) << "no tracker was shown the next shot";
        const auto lines = messages(log);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "the shot changes at frame " + std::to_string(c.cut) + ": the run ends there"),
                  lines.end());
    }
    // One shot: no cut.
    NumberedSequence video(30);
    World w;
    w.object = [](int) { return STILL; };
    ForwardRun run = iter_track_forward(video.path(), 0, STILL, 30, "auto", {}, {}, 0, w.maker());
    EXPECT_EQ(indices(drain(run)), range(0, 30));
    EXPECT_EQ(run.cut_at(), std::nullopt);
}

TEST(ForwardRun, StopDropsTheBatchBeingRead)
{
    NumberedSequence video(100);
    auto stop = std::make_shared<Event>();
    World w;
    w.object = [](int) { return STILL; };
    // The stop comes while frame 15 is being tracked.
    auto stopping = [&](const QString& engine) {
        class Stopping : public follow_test::ScriptedTracker
        {
        public:
            Stopping(World& w, EventPtr s) : ScriptedTracker(w), s_(std::move(s)) {}
            std::optional<BoxF> update(const cv::Mat& f) override
            {
                if (frame_number(f) == 15) s_->set();
                return ScriptedTracker::update(f);
            }

        private:
            EventPtr s_;
        };
        w.engines_asked << engine;
        return std::unique_ptr<ObjectTracker>(std::make_unique<Stopping>(w, stop));
    };
    ForwardRun run = iter_track_forward(video.path(), 0, STILL, 100, "auto", stop, {}, 0, stopping);
    EXPECT_EQ(indices(drain(run)), range(0, 11));
    EXPECT_EQ(run.frames_read(), 16);

    // Inside the re-hook's reading: the search finds nothing more and the run ends.
    stop->clear();
    World gone;
    gone.object = [](int) { return STILL; };
    gone.hidden = [&](int i) {
        if (i == 29) stop->set();
        return i >= 20;
    };
    ForwardRun rehooking = iter_track_forward(video.path(), 0, STILL, 100, "auto", stop, {}, 0, gone.maker());
    EXPECT_EQ(indices(drain(rehooking)), range(0, 20));
    EXPECT_EQ(rehooking.frames_read(), 30);

    // A stop already set still hands out the drawn box.
    ForwardRun stopped = iter_track_forward(video.path(), 5, STILL, 100, "auto", stop, {}, 0, w.maker());
    EXPECT_EQ(indices(drain(stopped)), std::vector<int>{5});
    EXPECT_EQ(stopped.frames_read(), 1);
}

TEST(ForwardRun, OpeningFailuresAndErrors)
{
    World w;
    w.object = [](int) { return STILL; };
    ForwardRun missing = iter_track_forward("/nonexistent/video.mp4", 0, STILL, 10, "auto", {}, {}, 0, w.maker());
    try {
        missing.next();
        ADD_FAILURE() << "an unopened video must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to open the input video.");
    }
    EXPECT_EQ(w.trackers_made, 0);

    NumberedSequence video(20);
    // The first frame cannot be read: an empty sequence.
    ForwardRun past = iter_track_forward(video.path(), 25, STILL, 30, "auto", {}, {}, 0, w.maker());
    EXPECT_FALSE(past.next());
    EXPECT_EQ(w.trackers_made, 0);

    // A tracker error ends the sequence after the items before it and reaches the consumer.
    int built = 0;
    auto failing = [&](const QString&) -> std::unique_ptr<ObjectTracker> {
        if (++built > 1) throw std::runtime_error("No usable object tracker.");
        return std::make_unique<follow_test::ScriptedTracker>(w);
    };
    ForwardRun broken = iter_track_forward(video.path(), 0, STILL, 20, "auto", {}, {}, 0, failing);
    ASSERT_TRUE(broken.next());
    EXPECT_THROW(broken.next(), std::runtime_error);
    EXPECT_FALSE(broken.next());

    // Closing early stops the reading.
    ForwardRun closed = iter_track_forward(video.path(), 0, STILL, 20, "auto", {}, {}, 0, w.maker());
    ASSERT_TRUE(closed.next());
    closed.close();
    EXPECT_FALSE(closed.next());
    EXPECT_EQ(closed.frames_read(), 1);
}

} // namespace
} // namespace veilmark
