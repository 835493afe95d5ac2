// Folding an exported file's decisions onto a fresh analysis of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/carry_over.h"

namespace veilmark {
namespace {

using ::testing::ElementsAre;
using carry_over::carried_state;
using carry_over::shift_range;

// A range is moved by the shift first, then clipped to 0..frames, and comes back as nullopt when
// no frame is left. So 30..80 by 50 becomes 80..130, which 120 frames cut to 80..120.
TEST(CarryOver, ShiftRangeMovesAndClipsOrDrops)
{
    struct Case
    {
        FrameRange range;
        int shift;
        int frames;
        std::optional<FrameRange> expected;
    };
    const Case cases[] = {
        {{10, 10}, 0, 100, std::nullopt},
        {{90, 120}, 0, 100, FrameRange{90, 100}},
        {{5, 20}, -10, 100, FrameRange{0, 10}},
        {{30, 80}, -50, 200, FrameRange{0, 30}},
        {{10, 40}, -50, 200, std::nullopt},
        {{30, 80}, 50, 120, FrameRange{80, 120}},
        {{30, 80}, 50, 200, FrameRange{80, 130}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shift_range(c.range, c.shift, c.frames), c.expected) << c.range.start << ".." << c.range.end << " by " << c.shift;
}

// Each call builds a new state, so a test can alter its copy and still compare against a fresh
// one.
ReviewState exported()
{
    ReviewState s;
    // The flag is true for even ids, -2 included; -1 % 2 is -1, so -1 gets false.
    for (int id : {1, 2, 3, 4, 5, -1, -2}) s.tracks.push_back({id, TrackSettings{id % 2 == 0, "ellipse", std::nullopt}});
    s.blur_strength = 77;
    s.margins = ShapeMargins{{"rect", 0.3}};
    s.cover = QStringLiteral("emoji:\U0001F600");
    s.voice_mode = QStringLiteral("lower");
    // Out of order on purpose: the carried list has to keep this order, not a sorted one.
    s.mute_ranges = {{30, 80}, {10, 40}};
    s.voice_ranges = {{0, 20}, {60, 90}, {100, 150}};
    // Paired with voice_ranges by index.
    s.voice_range_modes = {QStringLiteral("higher"), QStringLiteral("robot"), QStringLiteral("lower")};
    return s;
}

TEST(CarryOver, OnlyCarriedHandDrawnDecisionsAndTheFilesLookStay)
{
    // The set names the drawn ids to keep. A negative id is not enough: -2 is absent from the set
    // and goes with the positive ones.
    const ReviewState s = carried_state(exported(), {-1}, 0, 200);
    // Must stop the test on failure, since tracks[0] is read next.
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].first, -1);
    EXPECT_EQ(s.tracks[0].second.shape, "ellipse");
    EXPECT_EQ(s.blur_strength, 77);
    EXPECT_EQ(s.margins, exported().margins);
    EXPECT_EQ(s.cover, exported().cover);
    EXPECT_EQ(s.voice_mode, QStringLiteral("lower"));
    EXPECT_THAT(s.mute_ranges, ElementsAre(FrameRange{30, 80}, FrameRange{10, 40}));
}

TEST(CarryOver, StretchesMoveWithTheTrimAndKeepTheirOwnTones)
{
    // The new trim starts 50 frames later: the first disguised stretch is cut off.
    const ReviewState later = carried_state(exported(), {}, -50, 200);
    // 30..80 becomes -20..30 and is clipped at 0; 10..40 ends at -10 and is dropped.
    EXPECT_THAT(later.mute_ranges, ElementsAre(FrameRange{0, 30}));
    EXPECT_THAT(later.voice_ranges, ElementsAre(FrameRange{10, 40}, FrameRange{50, 100}));
    // "higher" goes with its stretch 0..20; otherwise the remaining tones would slip onto the
    // wrong stretches.
    EXPECT_THAT(later.voice_range_modes, ElementsAre(QStringLiteral("robot"), QStringLiteral("lower")));

    // Two stretches and one tone: the second keeps none.
    ReviewState short_modes = exported();
    short_modes.voice_ranges = {{0, 20}, {60, 90}};
    short_modes.voice_range_modes = {QStringLiteral("higher")};
    const ReviewState paired = carried_state(short_modes, {}, 0, 200);
    // The tones are padded to one per stretch.
    EXPECT_THAT(paired.voice_range_modes, ElementsAre(QStringLiteral("higher"), std::nullopt));

    // Every disguised stretch cut off: no voice mode is left; the silenced stretches are unaffected.
    const ReviewState cut = carried_state(exported(), {}, 0, 0);
    EXPECT_TRUE(cut.voice_ranges.empty());
    EXPECT_TRUE(cut.voice_range_modes.empty());
    EXPECT_FALSE(cut.voice_mode);
    // The last stretch ends at 150, so a shift of -160 puts everything before frame 0.
    const ReviewState earlier_cut = carried_state(exported(), {}, -160, 200);
    EXPECT_FALSE(earlier_cut.voice_mode);
    EXPECT_TRUE(earlier_cut.mute_ranges.empty());
}

} // namespace
} // namespace veilmark
