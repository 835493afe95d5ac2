/*
 * Checks which graphics adapter is picked from an enumerated list and an optional preference, with
 * hand-made descriptions so that no real card is needed. One table feeds choose_adapter, and each
 * row names the expected index and description. The last test expects dxgi_adapter to find
 * nothing, as on a system without DXGI.
 */
#include <gtest/gtest.h>

#include "platform/dxgi_adapter.h"

namespace veilmark::platform {
namespace {

// Equal arguments give equal descriptions, so a row may build its preferred card separately from
// the listed one.
AdapterDesc card(uint32_t luid, const char* name, bool software = false)
{
    return {luid, 0, QString::fromUtf8(name), software ? ADAPTER_FLAG_SOFTWARE : 0u};
}

TEST(DxgiAdapter, ChoiceTable)
{
    const AdapterDesc dedicated = card(20, "Dedicated Card");
    const AdapterDesc integrated = card(10, "Integrated Card");
    const AdapterDesc basic = card(99, "Basic Render Driver", true);
    struct Case
    {
        const char* what;
        std::vector<std::optional<AdapterDesc>> enumerated;
        std::optional<AdapterDesc> preferred;
        std::optional<GraphicsAdapter> answer;
    };
    // The index is the position in the enumerated list, with unusable entries counted: an
    // unreadable entry at 1 leaves the third card at 2. Without a usable preference, the first
    // card that is not the software adapter is the answer.
    const Case cases[] = {
        {"one card and the software adapter", {dedicated, basic}, dedicated,
         GraphicsAdapter{0, QStringLiteral("Dedicated Card")}},
        {"laptop preferring its dedicated card", {integrated, dedicated, basic}, dedicated,
         GraphicsAdapter{1, QStringLiteral("Dedicated Card")}},
        {"laptop without a preference", {integrated, dedicated, basic}, std::nullopt,
         GraphicsAdapter{0, QStringLiteral("Integrated Card")}},
        {"software adapter preferred", {integrated, dedicated, basic}, basic,
         GraphicsAdapter{0, QStringLiteral("Integrated Card")}},
        {"preferred adapter not enumerated", {integrated, dedicated}, card(77, "Other"),
         GraphicsAdapter{0, QStringLiteral("Integrated Card")}},
        {"only the software adapter", {basic}, basic, std::nullopt},
        {"no adapter", {}, std::nullopt, std::nullopt},
        {"unreadable adapter keeps the indices", {integrated, std::nullopt, card(30, "Third Card")},
         card(30, "Third Card"), GraphicsAdapter{2, QStringLiteral("Third Card")}},
        {"description trimmed", {card(5, "  Some  Card \t")}, std::nullopt,
         GraphicsAdapter{0, QStringLiteral("Some  Card")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = choose_adapter(c.enumerated, c.preferred);
        // Leaves the test on a mismatch, so an empty answer is not dereferenced below.
        ASSERT_EQ(got.has_value(), c.answer.has_value());
        if (got) {
            EXPECT_EQ(got->device_index, c.answer->device_index);
            EXPECT_EQ(got->description, c.answer->description);
        }
    }
}

TEST(DxgiAdapter, NoCardWithoutDxgi)
{
    EXPECT_FALSE(dxgi_adapter().has_value());
}

} // namespace
} // namespace veilmark::platform
