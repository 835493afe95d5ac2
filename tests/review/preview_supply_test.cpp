/*
 * Checks how FrameSupply obtains one frame at a given width, and counts what that costs in seeks,
 * grabs and reads of a fake source. The counts show which way was taken: reading on, grabbing over
 * a gap, seeking, or answering from the cache at no cost. Further tests cover filling the cache
 * with the frames before a step back, the cache's byte budget, the scaled sizes, and the choice
 * between the source and the smaller preview copy. The supply remembers its width, cache and
 * source position between calls, so the order of the steps within a test is part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "review/preview_fakes.h"

namespace veilmark::review {
namespace {

using detail::FrameSupply;
using test::CopyLog;
using test::SourceLog;

PreviewFacts video_facts(int w, int h, int frames)
{
    PreviewFacts f;
    f.fps = 25.0;
    f.width = w;
    f.height = h;
    f.frame_count = frames;
    return f;
}

struct Costs
{
    int seeks, grabs, reads;
    bool operator==(const Costs&) const = default;
};
// Lets GoogleTest print the three counts when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Costs& c)
{
    return os << "{seeks " << c.seeks << ", grabs " << c.grabs << ", reads " << c.reads << "}";
}

// A supply on a fake source of 200 frames of 320 x 240; the copy opener is optional.
struct Rig
{
    // Shared with the fake source, so the counts can be read while the supply owns that source.
    std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
    std::unique_ptr<FrameSupply> supply;
    explicit Rig(PreviewFacts facts = video_facts(320, 240, 200), CopyOpener copy = {})
    {
        supply = std::make_unique<FrameSupply>(QStringLiteral("/fake.mp4"), facts,
                                               test::fake_source_opener(log, facts.frame_count, facts.width,
                                                                        facts.height),
                                               std::move(copy));
        // The supply is started before any frame is asked of it; attach() and the tests that build
        // their own supply keep the same order.
        supply->start();
    }
    // Costs of obtaining one frame (the picture's index checked), counted from zero.
    Costs step(int idx, int width = 320, std::optional<std::pair<int, int>>* backfill = nullptr,
               const std::optional<QString>& copy = std::nullopt)
    {
        // Clears only the counters, so the costs are those of this step alone; frames listed as
        // failing stay listed.
        log->reset();
        auto got = supply->obtain(idx, width, copy);
        EXPECT_TRUE(got) << "frame " << idx;
        if (got) {
            EXPECT_EQ(test::index_of(got->picture), idx);
            // Written even when no back-fill is planned, so a caller's span never keeps the value
            // of an earlier step.
            if (backfill) *backfill = got->backfill;
        }
        return {log->seeks, log->grabs, log->reads};
    }
};

TEST(PreviewSupply, ForwardStepsReadGrabOrSeek)
{
    Rig rig;
    EXPECT_EQ(rig.step(0), (Costs{1, 0, 1})) << "no known position: seek";
    EXPECT_EQ(rig.step(1), (Costs{0, 0, 1})) << "the next frame: one read";
    // From frame 1 to frame 33 the supply grabs frames 2 to 32, which makes 31, and reads the
    // 33rd. One frame further apart, from 33 to 66, it seeks instead.
    EXPECT_EQ(rig.step(33), (Costs{0, 31, 1})) << "32 ahead: grab";
    EXPECT_EQ(rig.step(66), (Costs{1, 0, 1})) << "33 ahead: seek";
    EXPECT_EQ(rig.step(66), (Costs{0, 0, 0})) << "cached";
    // The source already stands behind frame 66, so the same frame at another width needs a seek
    // back to it.
    EXPECT_EQ(rig.step(66, 160), (Costs{1, 0, 1})) << "a new width empties the cache; ahead 0 seeks";
    EXPECT_EQ(rig.step(66, 320), (Costs{1, 0, 1})) << "back to an earlier width: emptied again";
}

TEST(PreviewSupply, StepsBackPlanTheBackFillBeforeTheFrame)
{
    Rig rig;
    std::optional<std::pair<int, int>> span;
    // Passed where prefill_back asks whether to give up; this one lets it run to the end.
    const auto never = [](int, int) { return false; };

    rig.step(50);
    EXPECT_EQ(rig.step(0, 320, &span), (Costs{1, 0, 1}));
    EXPECT_EQ(span, std::nullopt) << "nothing before frame 0";

    rig.step(60);
    EXPECT_EQ(rig.step(10, 320, &span), (Costs{1, 0, 1}));
    // The span is half open: frames 0 to 9, without frame 10, which has just been obtained.
    ASSERT_EQ(span, std::pair(0, 10));
    rig.log->reset();
    rig.supply->prefill_back(*span, rig.supply->scale_for(320), never);
    // One seek to the start of the span and then plain reads up to its end, which leaves the
    // source at frame 9.
    EXPECT_EQ(rig.log->seeks, 1);
    EXPECT_EQ(rig.log->reads, 10);
    EXPECT_EQ(rig.supply->last_idx(), 9);
    for (int i = 9; i >= 0; --i) EXPECT_EQ(rig.step(i), (Costs{0, 0, 0})) << "frame " << i << " from memory";

    rig.step(90);
    rig.step(40, 320, &span);
    // The stretch is at most 32 frames long: 40 - 32 = 8. For frame 10 it was cut short at frame
    // 0.
    EXPECT_EQ(span, std::pair(8, 40));

    // Served by the cache: no back-fill, and the source stays where it was.
    rig.step(41);
    EXPECT_EQ(rig.supply->last_idx(), 41);
    EXPECT_EQ(rig.step(40, 320, &span), (Costs{0, 0, 0}));
    EXPECT_EQ(span, std::nullopt);
    EXPECT_EQ(rig.supply->last_idx(), 41);
    // Frame 40 came from memory and the source stayed at 41, so frame 42 is simply the next read.
    EXPECT_EQ(rig.step(42), (Costs{0, 0, 1}));
}

TEST(PreviewSupply, BackFillGivesWayToARequestOutsideItsStretch)
{
    // The stretch is 8 to 40 with 40 left out. A pending request for 8 or 39 lies inside and lets
    // all 32 reads run; 5, 40 and 41 lie outside and stop it after three.
    struct Case { std::optional<int> pending; int reads; };
    // A request arrives after the back-fill has read three frames.
    for (const Case c : {Case{std::nullopt, 32}, Case{39, 32}, Case{8, 32}, Case{40, 3}, Case{41, 3}, Case{5, 3}}) {
        SCOPED_TRACE(c.pending ? *c.pending : -1);
        Rig rig;
        rig.step(90);
        rig.step(40);
        rig.log->reset();
        const auto elsewhere = [&](int start, int end) {
            // The read counter serves as the clock, so the request arrives at the same point on
            // each run.
            const bool arrived = rig.log->reads >= 3;
            return arrived && c.pending && !(start <= *c.pending && *c.pending < end);
        };
        rig.supply->prefill_back({8, 40}, rig.supply->scale_for(320), elsewhere);
        EXPECT_EQ(rig.log->reads, c.reads);
        // The position matches the reads actually made: 8 + 3 - 1 = 10 when stopped early, 8 + 32
        // - 1 = 39 when finished.
        EXPECT_EQ(rig.supply->last_idx(), 8 + c.reads - 1);
        if (c.pending == 39) { EXPECT_EQ(rig.step(39), (Costs{0, 0, 0})) << "answered from the cache"; }
    }

    Rig rig; // asked for elsewhere before it starts: the source is not moved
    rig.step(90);
    rig.step(40);
    rig.log->reset();
    rig.supply->prefill_back({8, 40}, rig.supply->scale_for(320), [](int, int) { return true; });
    EXPECT_EQ(rig.log->seeks + rig.log->reads, 0);
    // Giving up before the first seek keeps the position at 40, so a following step forward would
    // still cost one read.
    EXPECT_EQ(rig.supply->last_idx(), 40);
}

TEST(PreviewSupply, FailedReadsForgetThePosition)
{
    Rig rig;
    rig.log->failing = {5};
    rig.step(4);
    EXPECT_FALSE(rig.supply->obtain(5, 320, std::nullopt));
    // After a failed read the decoder's place is unknown. Were the old position kept, frame 6
    // would be reached by reading or grabbing on and could turn out to be the wrong picture.
    EXPECT_EQ(rig.supply->last_idx(), std::nullopt);
    EXPECT_EQ(rig.step(6), (Costs{1, 0, 1})) << "the next request seeks";
}

TEST(PreviewSupply, ScaleForTheCanvasWidth)
{
    Rig rig(video_facts(1920, 1080, 10));
    struct Case { int target; double scale; std::optional<cv::Size> size; };
    for (const Case& c : {Case{0, 1.0, std::nullopt}, Case{1920, 1.0, std::nullopt}, Case{2500, 1.0, std::nullopt},
                          Case{960, 0.5, cv::Size(960, 540)}, Case{1, 1.0 / 1920, cv::Size(1, 1)},
                          // 1080 * 701 / 1920 = 394.3125; 1080 * 100 / 1920 = 56.25
                          Case{701, 701.0 / 1920, cv::Size(701, 394)}, Case{100, 100.0 / 1920, cv::Size(100, 56)}}) {
        const detail::Scale s = rig.supply->scale_for(c.target);
        EXPECT_DOUBLE_EQ(s.scale, c.scale) << c.target;
        EXPECT_EQ(s.size, c.size) << c.target;
    }
    // A source without a known size yields no target size, since there is no width to divide by.
    Rig empty(video_facts(0, 0, 10));
    EXPECT_EQ(empty.supply->scale_for(640).size, std::nullopt);
    // Heights to the nearest whole pixel, an exact half to the even one, never below 1.
    EXPECT_EQ(Rig(video_facts(100, 1, 10)).supply->scale_for(10).size, cv::Size(10, 1));
    // The height is source height * target width / source width: 6 * 5 / 8 = 3.75, which becomes
    // 4.
    EXPECT_EQ(Rig(video_facts(8, 6, 10)).supply->scale_for(5).size, cv::Size(5, 4)); // 3.75
    EXPECT_EQ(Rig(video_facts(4, 10, 10)).supply->scale_for(2).size, cv::Size(2, 5));
    // It takes both halves to settle the rule: 12.5 to 12 excludes rounding halves up, and 17.5 to
    // 18 excludes rounding them down.
    EXPECT_EQ(Rig(video_facts(8, 20, 10)).supply->scale_for(5).size, cv::Size(5, 12)); // 12.5
    EXPECT_EQ(Rig(video_facts(8, 28, 10)).supply->scale_for(5).size, cv::Size(5, 18)); // 17.5
}

TEST(PreviewSupply, CacheEvictsTheOldestAndKeepsTheNewestAlone)
{
    Rig rig;
    // Headers over one untouched buffer: the budget counts pixel bytes, not memory in use.
    cv::Mat big(7000, 7000, CV_8UC3);
    // A header on the start of big's memory, so `big` has to stay alive as long as this is used.
    const cv::Mat part(4000, 4000, CV_8UC3, big.data); // 48 000 000 bytes
    rig.supply->obtain(0, 320, std::nullopt);           // sets the cache width; frame 0 cached
    const std::int64_t small = rig.supply->cache_bytes();
    rig.supply->remember(1, part);
    rig.supply->remember(2, part);
    EXPECT_EQ(rig.supply->cache_size(), 3u);
    rig.supply->remember(1, test::index_frame(9, 10, 10, 0));
    EXPECT_EQ(rig.supply->cache_bytes(), small + 2 * 48000000) << "an index already cached is kept as it was";
    // The sum is now 144 230 400 bytes. Dropping frame 0 leaves 144 000 000, still over the
    // budget, so frame 1 goes as well and 96 000 000 remain.
    rig.supply->remember(3, part); // 144 MB + frame 0: frames 0 and 1 go
    EXPECT_FALSE(rig.supply->cached(0));
    EXPECT_FALSE(rig.supply->cached(1));
    EXPECT_TRUE(rig.supply->cached(2));
    EXPECT_TRUE(rig.supply->cached(3));
    EXPECT_EQ(rig.supply->cache_bytes(), 2 * 48000000);
    // At 147 000 000 bytes no eviction can make it fit, yet the newest frame is never the one to
    // go.
    rig.supply->remember(4, big); // more than the whole budget: kept, alone
    EXPECT_EQ(rig.supply->cache_size(), 1u);
    EXPECT_TRUE(rig.supply->cached(4));
    EXPECT_EQ(rig.supply->cache_bytes(), std::int64_t(7000) * 7000 * 3);
}

// A 1920 x 1080 source with a copy 1280 pixels wide.
struct CopyRig : Rig
{
    std::shared_ptr<CopyLog> copy = std::make_shared<CopyLog>();
    std::shared_ptr<int> opened = std::make_shared<int>(0);
    // The base class is built before `copy` and `opened` exist, so it gets no copy opener;
    // attach() then replaces its supply with one that has both decoders.
    CopyRig() : Rig(video_facts(1920, 1080, 100), nullptr) {}
    void attach()
    {
        // A new supply also means an empty cache and no known position, while the logs and the
        // open count carry on.
        supply = std::make_unique<FrameSupply>(QStringLiteral("/fake.mp4"), video_facts(1920, 1080, 100),
                                               test::fake_source_opener(log, 100, 1920, 1080),
                                               test::fake_copy_opener(copy, 100, opened));
        supply->start();
    }
    // Which decoder the picture came from, and its size.
    std::pair<int, cv::Size> from(int idx, int width, const std::optional<QString>& path = QStringLiteral("/copy.mp4"))
    {
        auto got = supply->obtain(idx, width, path);
        EXPECT_TRUE(got);
        if (!got) return {};
        EXPECT_EQ(test::index_of(got->picture), idx);
        const cv::Vec3b px = got->picture.at<cv::Vec3b>(got->picture.rows / 2, got->picture.cols / 2);
        // The red channel names the decoder, and the size shows whether the picture was scaled to
        // the width asked for.
        return {px[2], got->picture.size()};
    }
};

TEST(PreviewSupply, CopyServesUpToAQuarterEnlargement)
{
    CopyRig rig;
    rig.attach();
    // 1600 / 1280 is exactly 1.25, the largest enlargement still served by the copy; one pixel
    // more goes to the source. There the height is 1080 * 1601 / 1920 = 900.56, so 901.
    EXPECT_EQ(rig.from(10, 1600), std::pair(test::COPY_RED, cv::Size(1600, 900)));
    EXPECT_EQ(rig.from(11, 1601), std::pair(test::SOURCE_RED, cv::Size(1601, 901)));
    EXPECT_EQ(rig.from(12, 1280), std::pair(test::COPY_RED, cv::Size(1280, 720)));
    EXPECT_EQ(rig.from(13, 640), std::pair(test::COPY_RED, cv::Size(640, 360)));
    EXPECT_EQ(rig.from(14, 0), std::pair(test::SOURCE_RED, cv::Size(1920, 1080))) << "source size wanted";

    // Steps back served by the copy plan no back-fill and leave the source alone.
    rig.from(50, 1280);
    rig.log->reset();
    auto got = rig.supply->obtain(40, 1280, QStringLiteral("/copy.mp4"));
    ASSERT_TRUE(got);
    // The step from 50 back to 40 would plan a back-fill if the source had served it.
    EXPECT_EQ(got->backfill, std::nullopt);
    EXPECT_EQ(rig.log->seeks + rig.log->reads, 0);

    // The fake paints the number band of frame 60 plain grey, so its number cannot be confirmed
    // and the source answers in its place.
    rig.copy->unprovable = {60};
    EXPECT_EQ(rig.from(60, 1280).first, test::SOURCE_RED) << "a frame the copy cannot prove";
    // All the requests above named the same path, so the copy was opened just once.
    EXPECT_EQ(*rig.opened, 1);
}

TEST(PreviewSupply, LateOrUnusableCopyPath)
{
    CopyRig rig;
    rig.attach();
    EXPECT_EQ(rig.from(1, 1280, std::nullopt).first, test::SOURCE_RED);
    // Without a path the opener is not even called.
    EXPECT_EQ(*rig.opened, 0);
    {
        log::Capture capture(log::Level::Warning);
        // Too small a source to have a copy: the reader refuses it.
        rig.supply = std::make_unique<FrameSupply>(QStringLiteral("/fake.mp4"), video_facts(90, 60, 10),
                                                   test::fake_source_opener(rig.log, 10, 90, 60),
                                                   test::fake_copy_opener(rig.copy, 10, rig.opened));
        rig.supply->start();
        // The refused copy does not cost any frame: each request is answered from the source, and
        // the same path is not reported again.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.supply->obtain(i, 90, QStringLiteral("/copy.mp4")));
        EXPECT_FALSE(rig.supply->has_copy());
        const auto lines = capture.messages("review_player");
        ASSERT_EQ(lines.size(), 1u) << "logged once per path";
        EXPECT_EQ(lines[0], "WARNING review_player: preview copy unusable, reading the source: no copy for a "
                            "source this small");
    }
    rig.attach(); // the path turns up after the review opened
    EXPECT_EQ(rig.from(1, 1280, std::nullopt).first, test::SOURCE_RED);
    // The path is looked at on every call, so a copy finished later is used from the next frame on
    // without a new supply.
    EXPECT_EQ(rig.from(2, 1280, QStringLiteral("/late.mp4")).first, test::COPY_RED);
    EXPECT_EQ(rig.from(3, 1280, QStringLiteral("")).first, test::SOURCE_RED);
    EXPECT_FALSE(rig.supply->has_copy());
}

} // namespace
} // namespace veilmark::review
