#include <gtest/gtest.h>

#include "editing/object_tracking.h"
#include "editing/scripted_tracker.h"

namespace veilmark {
namespace {

using namespace object_tracking;
using follow_test::frame_number;
using follow_test::numbered_frame;
using follow_test::World;

TEST(CentreOffset, MeasuresInTheReferenceBoxSize)
{
    struct Case
    {
        BoxF box;
        BoxF ref;
        double dx, dy, error;
    };
    const std::vector<Case> cases{
        {{110, 100, 210, 150}, {100, 100, 200, 150}, 0.1, 0.0, 0.1},
        {{100, 100, 300, 200}, {100, 100, 200, 150}, 0.5, 0.5, std::sqrt(0.5)},
        {{100, 100, 200, 150}, {100, 100, 300, 200}, -0.25, -0.25, std::sqrt(0.125)},
        {{90, 100, 190, 150}, {100, 100, 200, 150}, -0.1, 0.0, 0.1},
        // A reference without width or height is measured against one pixel.
        {{101, 100, 101, 150}, {100, 100, 100, 150}, 1.0, 0.0, 1.0},
        {{100, 110, 200, 110}, {100, 100, 200, 100}, 0.0, 10.0, 10.0},
        // Corners given the wrong way round use the absolute width.
        {{110, 100, 210, 150}, {200, 100, 100, 150}, 0.1, 0.0, 0.1},
    };
    for (const Case& c : cases) {
        const auto [dx, dy] = detail::centre_offset(c.box, c.ref);
        EXPECT_NEAR(dx, c.dx, 1e-12);
        EXPECT_NEAR(dy, c.dy, 1e-12);
        EXPECT_NEAR(detail::centre_error(c.box, c.ref), c.error, 1e-12);
    }
    EXPECT_EQ(detail::union_box({100, 100, 200, 150}, {120.5, 90.0, 210.25, 140.0}),
              BoxF(100, 90.0, 210.25, 150));
}

// Frames 0.. with their numbers; the anchor is frame 0.
std::vector<cv::Mat> frames(int n)
{
    std::vector<cv::Mat> out;
    for (int i = 0; i < n; ++i) out.push_back(numbered_frame(i, 64, 48));
    return out;
}

std::vector<detail::RunFrame> batch(const std::vector<cv::Mat>& f, World& w, int last)
{
    std::vector<detail::RunFrame> run;
    for (int i = 1; i <= last; ++i) run.push_back({i, w.object(i), f[static_cast<size_t>(i)]});
    return run;
}

TEST(ComesBack, LooserAgainstTheDrawnBoxThanAgainstAFoundAnchor)
{
    const BoxF anchor(100, 100, 200, 150);
    struct Case
    {
        BoxF landing; // the backward tracker's answer on the anchor frame
        bool first;
        bool back;
    };
    const std::vector<Case> cases{
        {{150, 125, 250, 175}, true, true},   // |dx| = |dy| = 0.5, error 0.71
        {{151, 125, 251, 175}, true, false},  // dx 0.51
        {{50, 75, 150, 125}, true, true},     // -0.5, -0.5
        {{130, 115, 230, 165}, true, true},   // 0.3, 0.3
        {{130, 115, 230, 165}, false, false}, // error 0.42
        {{125, 100, 225, 150}, false, true},  // error exactly 0.25
        {{126, 100, 226, 150}, false, false}, // 0.26
        {{100, 112.5, 200, 162.5}, false, true},
        // Only the centre counts, not the size.
        {{140, 120, 160, 130}, false, true},
    };
    const auto f = frames(3);
    for (const Case& c : cases) {
        World w;
        w.object = [&](int i) { return i == 0 ? c.landing : BoxF(10, 10, 30, 30); };
        EXPECT_EQ(detail::comes_back("vit", f[0], anchor, batch(f, w, 2), c.first, false, w.maker()), c.back)
            << c.landing.x1 << " first " << c.first;
        EXPECT_EQ(w.engines_asked, QStringList{"vit"});
    }
}

TEST(ComesBack, GapsFailTheCheckUnlessThroughGaps)
{
    const auto f = frames(5);
    const BoxF anchor(100, 100, 200, 150);
    World w;
    w.object = [&](int) { return anchor; };
    w.hidden = [](int i) { return i == 2; };
    EXPECT_FALSE(detail::comes_back("mil", f[0], anchor, batch(f, w, 4), false, false, w.maker()));
    EXPECT_TRUE(detail::comes_back("mil", f[0], anchor, batch(f, w, 4), false, true, w.maker()));

    // No answer on the anchor frame never comes back.
    w.hidden = [](int i) { return i == 0; };
    EXPECT_FALSE(detail::comes_back("mil", f[0], anchor, batch(f, w, 4), true, true, w.maker()));
    // A run of one frame: started there, updated with the anchor only.
    w.hidden = {};
    EXPECT_TRUE(detail::comes_back("mil", f[0], anchor, batch(f, w, 1), false, false, w.maker()));
}

// A frame source over numbered frames that records what was asked for and can run dry.
struct Source
{
    explicit Source(std::vector<cv::Mat> f, int dry = 1 << 30) : frames(std::move(f)), dry_from(dry) {}
    std::vector<cv::Mat> frames;
    int dry_from;
    std::vector<int> asked;
    detail::FrameAfter fn()
    {
        return [this](int k) -> cv::Mat {
            asked.push_back(k);
            if (k >= dry_from || k >= static_cast<int>(frames.size())) return {};
            return frames[static_cast<size_t>(k)];
        };
    }
};

TEST(Rehook, FindsTheObjectThroughHiddenFramesAndHandsBackItsTracker)
{
    const BoxF anchor(100, 100, 200, 150);
    World w;
    w.object = [&](int i) { return BoxF(anchor.x1 + i, anchor.y1, anchor.x2 + i, anchor.y2); };
    w.hidden = [](int i) { return i >= 1 && i <= 3; };
    w.decoy = [](int) { return BoxF(0, 0, 20, 20); };
    w.jump_at = 6;
    Source src{frames(60)};
    auto hooked = detail::rehook("vit", src.frames[0], anchor, src.fn(), true, w.maker());
    ASSERT_TRUE(hooked);
    EXPECT_EQ(hooked->k, 5);
    EXPECT_EQ(hooked->box, w.object(5));
    // One forward tracker, one backward tracker; both of the engine asked for.
    EXPECT_EQ(w.engines_asked, (QStringList{"vit", "vit"}));
    // The frames in between were asked for after the find.
    EXPECT_EQ(src.asked, (std::vector<int>{5, 1, 2, 3, 4}));
    // The tracker handed back last saw frame 5: frame 6 is its next frame.
    EXPECT_EQ(hooked->tracker->update(src.frames[6]), w.decoy(6));
}

TEST(Rehook, ShiftLimitAndSmallestAcceptedStep)
{
    const BoxF anchor(100, 100, 200, 150);
    struct Case
    {
        double shift_at_5; // in anchor widths
        int k;
    };
    for (const Case c : {Case{0.5, 5}, Case{0.51, 10}}) {
        World w;
        w.object = [&](int i) {
            const double dx = i == 5 ? c.shift_at_5 * 100.0 : 0.0;
            return BoxF(anchor.x1 + dx, anchor.y1, anchor.x2 + dx, anchor.y2);
        };
        Source src{frames(60)};
        auto hooked = detail::rehook("mil", src.frames[0], anchor, src.fn(), false, w.maker());
        ASSERT_TRUE(hooked);
        EXPECT_EQ(hooked->k, c.k);
    }
}

TEST(Rehook, RunningOutOfFramesEndsTheSearch)
{
    const BoxF anchor(100, 100, 200, 150);
    World w;
    w.object = [&](int) { return anchor; };
    {
        Source src{frames(60), 5};
        EXPECT_FALSE(detail::rehook("mil", src.frames[0], anchor, src.fn(), false, w.maker()));
        EXPECT_EQ(src.asked, std::vector<int>{5});
        EXPECT_EQ(w.trackers_made, 0);
    }
    {
        w.hidden = [](int i) { return i > 0; };
        Source src{frames(60), 20};
        EXPECT_FALSE(detail::rehook("mil", src.frames[0], anchor, src.fn(), false, w.maker()));
        EXPECT_EQ(src.asked, (std::vector<int>{5, 10, 15, 20}));
        EXPECT_EQ(w.trackers_made, 3) << "a find that is no answer builds no backward tracker";
    }
    {
        // Ten attempts at most, every fifth frame up to the fiftieth.
        Source src{frames(60)};
        EXPECT_FALSE(detail::rehook("mil", src.frames[0], anchor, src.fn(), false, w.maker()));
        EXPECT_EQ(src.asked, (std::vector<int>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50}));
    }
}

TEST(Rehook, AFindThatDoesNotComeBackIsDropped)
{
    const BoxF anchor(100, 100, 200, 150);
    World w;
    // At frame 5 the search lands on a look-alike close by (centre error 0.3); tracked back it
    // stays on the look-alike and misses the anchor. At frame 10 it finds the object.
    w.object = [&](int) { return anchor; };
    w.decoy = [&](int) { return BoxF(130, 100, 230, 150); };
    w.skip_to_decoy_at = 5;
    Source src{frames(60)};
    auto hooked = detail::rehook("mil", src.frames[0], anchor, src.fn(), false, w.maker());
    ASSERT_TRUE(hooked);
    EXPECT_EQ(hooked->k, 10);
    EXPECT_EQ(hooked->box, anchor);
    EXPECT_EQ(w.trackers_made, 4);

    // Against the drawn box the looser check lets the same find through.
    World w2;
    w2.object = w.object;
    w2.decoy = w.decoy;
    w2.skip_to_decoy_at = 5;
    Source src2{frames(60)};
    hooked = detail::rehook("mil", src2.frames[0], anchor, src2.fn(), true, w2.maker());
    ASSERT_TRUE(hooked);
    EXPECT_EQ(hooked->k, 5);
}

} // namespace
} // namespace veilmark
