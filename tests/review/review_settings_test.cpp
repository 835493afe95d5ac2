/*
 * Pins the review page's small lookup tables, from handle cursors to codec names, and checks that
 * its translated labels are fixed at their first use, which therefore has to happen in English
 * within the test process.
 */
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "review/review_player.h"
#include "review/review_settings.h"
#include "support/test_env.h"

namespace veilmark::review {
namespace {

TEST(ReviewConstants, HandlesAndSmallTables)
{
    // The loop indexes both tables with the same i, so unequal lengths have to stop the test here.
    ASSERT_EQ(HANDLE_CURSORS.size(), HANDLE_ORDER.size());
    for (std::size_t i = 0; i < HANDLE_ORDER.size(); ++i)
        EXPECT_STREQ(HANDLE_CURSORS[i].first, HANDLE_ORDER[i]);
    EXPECT_EQ(handle_cursor(QStringLiteral("tl")), Qt::SizeFDiagCursor);
    EXPECT_EQ(handle_cursor(QStringLiteral("bl")), Qt::SizeBDiagCursor);
    EXPECT_EQ(handle_cursor(QStringLiteral("b")), Qt::SizeVerCursor);
    EXPECT_EQ(handle_cursor(QStringLiteral("l")), Qt::SizeHorCursor);
    // A name outside the handle table falls back to the plain arrow.
    EXPECT_EQ(handle_cursor(QStringLiteral("middle")), Qt::ArrowCursor);

    // One null character plus the six letters of "custom" makes 7.
    EXPECT_EQ(CUSTOM_COVER.size(), 7);
    EXPECT_EQ(CUSTOM_COVER.at(0), QChar(0));
    EXPECT_TRUE(CUSTOM_COVER.endsWith(QStringLiteral("custom")));

    EXPECT_EQ(AUDIO_CODEC_NAMES().size(), 16u);
    EXPECT_EQ(audio_codec_name(QStringLiteral("eac3")), QStringLiteral("Dolby Digital Plus"));
    EXPECT_EQ(audio_codec_name(QStringLiteral("wmav1")), QStringLiteral("WMA"));
    EXPECT_EQ(audio_codec_name(QStringLiteral("pcm_s16le")), std::nullopt);
}

TEST(ReviewConstants, ShapeLabelsKeepTheLanguageOfTheirFirstUse)
{
    // These three reads have to come before the install below, since the first use settles the
    // language.
    const auto& shapes = BLUR_SHAPES();
    const QString confirm = default_confirm_label();
    const QString notice = voice_notice();
    EXPECT_EQ(confirm, QStringLiteral("Confirm and export"));
    const std::vector<std::pair<QString, QString>> expected{
        {"Rectangle", "rect"}, {"Oval", "ellipse"}, {"Eye strip", "eyes"}, {"Emoji", "sticker"}};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        EXPECT_EQ(shapes[i].label, expected[i].first);
        EXPECT_EQ(shapes[i].key, expected[i].second);
    }
    i18n::install(QString::fromLatin1(i18n::PSEUDO));
    // Unless the new language really changes a text, the unchanged labels below would prove
    // nothing.
    ASSERT_NE(_("Rectangle"), QStringLiteral("Rectangle")) << "the pseudo language changes texts";
    EXPECT_EQ(BLUR_SHAPES()[0].label, QStringLiteral("Rectangle"));
    EXPECT_EQ(default_confirm_label(), confirm);
    EXPECT_EQ(voice_notice(), notice);
    i18n::detail::reset();
}

} // namespace
} // namespace veilmark::review
