#include <gtest/gtest.h>

#include "render/voice.h"

namespace veilmark::voice {
namespace {

const Tone LOWER = QStringLiteral("lower");
const Tone HIGHER = QStringLiteral("higher");

TEST(MergeRanges, SortsDropsAndJoinsTouching)
{
    EXPECT_EQ(merge_ranges({{5, 9}, {0, 3}, {3, 4}, {8, 12}, {7, 7}, {9, 2}}),
              (std::vector<Stretch>{{0, 4}, {5, 12}}));
    EXPECT_TRUE(merge_ranges({}).empty());
}

TEST(MergeModalRanges, JoinsOnlyNeighboursOfOneTone)
{
    EXPECT_EQ(merge_modal_ranges({{0, 5, LOWER}, {5, 9, HIGHER}, {9, 12, LOWER}, {2, 3, LOWER}}),
              (std::vector<ToneStretch>{{0, 5, LOWER}, {5, 9, HIGHER}, {9, 12, LOWER}}));
    // Silenced stretches carry no tone and join as plain stretches would.
    EXPECT_EQ(merge_modal_ranges({{4, 8, {}}, {0, 4, {}}}), (std::vector<ToneStretch>{{0, 8, {}}}));
    // Same start and end keep their input order; tones are never ordered.
    EXPECT_EQ(merge_modal_ranges({{0, 4, HIGHER}, {0, 4, LOWER}}),
              (std::vector<ToneStretch>{{0, 4, HIGHER}, {0, 4, LOWER}}));
}

TEST(FlattenModalRanges, ResolvesOverlapsTheEarlierStretchKeeps)
{
    const struct
    {
        std::vector<ToneStretch> in;
        Tone fallback;
        std::vector<ToneStretch> out;
    } cases[] = {
        {{{0, 10, LOWER}, {2, 5, HIGHER}, {4, 12, LOWER}}, {}, {{0, 12, LOWER}}},
        {{{0, 10, HIGHER}, {0, 5, LOWER}}, {}, {{0, 5, LOWER}, {5, 10, HIGHER}}},
        {{{0, 10, HIGHER}, {0, 10, LOWER}}, {}, {{0, 10, HIGHER}}},
        {{{0, 10}, {5, 20, QStringLiteral("robot")}}, LOWER, {{0, 20, LOWER}}},
        {{{0, 4}, {6, 8}}, {}, {{0, 4, {}}, {6, 8, {}}}},
        // Joined before overlaps are resolved only where nothing of another tone sorts between.
        {{{0, 4, LOWER}, {4, 8, LOWER}}, {}, {{0, 8, LOWER}}},
        {{{0, 4, LOWER}, {3, 10, HIGHER}, {4, 8, LOWER}}, {}, {{0, 4, LOWER}, {4, 10, HIGHER}}},
        // The earliest end so far counts, not only the direct predecessor's.
        {{{0, 20, LOWER}, {5, 8, HIGHER}, {10, 25, HIGHER}}, {}, {{0, 20, LOWER}, {20, 25, HIGHER}}},
    };
    for (const auto& c : cases) {
        const auto flat = flatten_modal_ranges(c.in, c.fallback);
        EXPECT_EQ(flat, c.out);
        EXPECT_EQ(flatten_modal_ranges(flat, c.fallback), flat) << "flattening twice changes nothing";
    }
}

} // namespace
} // namespace veilmark::voice

