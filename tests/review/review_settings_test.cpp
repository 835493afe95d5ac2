#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "core/i18n.h"
#include "review/review_player.h"
#include "review/review_settings.h"
#include "support/test_env.h"

namespace veilmark::review {
namespace {

// A store of its own in a temporary INI file, as the program's store reads back after a restart.
struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings =
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("review.ini")), QSettings::IniFormat);
    void reopen()
    {
        settings->sync();
        const QString path = settings->fileName();
        settings.reset();
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
};

TEST(ReviewDefaults, TenKeysInRestoreOrderWithTheirTypes)
{
    struct Row { const char* key; QMetaType::Type type; QVariant value; };
    const std::vector<Row> expected{
        {"review/default_shape", QMetaType::QString, QStringLiteral("ellipse")},
        {"review/blur_strength", QMetaType::Int, 100},
        {"review/cover", QMetaType::QString, QStringLiteral("emoji:\U0001F642")},
        {"review/play_audio", QMetaType::Bool, false},
        {"review/voice_tone", QMetaType::QString, QStringLiteral("lower")},
        {"review/margin_rect", QMetaType::Double, 0.2},
        {"review/margin_ellipse", QMetaType::Double, 0.2},
        {"review/margin_eyes", QMetaType::Double, 0.2},
        {"review/margin_sticker", QMetaType::Double, 0.2},
        {"review/margin", QMetaType::Double, 0.2},
    };
    const auto& table = REVIEW_DEFAULTS();
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(table[i].key, QString::fromLatin1(expected[i].key));
        EXPECT_EQ(table[i].value.typeId(), expected[i].type);
        EXPECT_EQ(table[i].value, expected[i].value);
    }
}

TEST(ReviewSettings, AbsentKeysReadAsTheirTypedDefaults)
{
    Store store;
    // Values as an INI store hands them back after a restart: texts.
    store.settings->setValue(QStringLiteral("review/blur_strength"), 40);
    store.settings->setValue(QStringLiteral("review/play_audio"), true);
    store.reopen();
    const QVariant strength = read_setting(*store.settings, QStringLiteral("review/blur_strength"));
    EXPECT_EQ(strength.typeId(), QMetaType::Int);
    EXPECT_EQ(strength.toInt(), 40);
    const QVariant play = read_setting(*store.settings, QStringLiteral("review/play_audio"));
    EXPECT_EQ(play.typeId(), QMetaType::Bool);
    EXPECT_TRUE(play.toBool());
    EXPECT_EQ(read_setting(*store.settings, QStringLiteral("review/cover")).toString(),
              QStringLiteral("emoji:\U0001F642"));
    EXPECT_FALSE(read_setting(*store.settings, QStringLiteral("review/unknown")).isValid());

    // A value that is not a number falls back on the default rather than reading as 0.
    store.settings->setValue(QStringLiteral("review/blur_strength"), QStringLiteral("strong"));
    EXPECT_EQ(read_setting(*store.settings, QStringLiteral("review/blur_strength")).toInt(), 100);
}

TEST(ReviewSettings, MarginsFallBackOnTheSingleMarginAndAreWrittenOnce)
{
    {
        Store store; // empty: every margin 0.2, the four per-shape keys written and nothing else
        const ShapeMargins margins = read_margins(*store.settings);
        ASSERT_EQ(margins.size(), 4u);
        for (const auto& [shape, value] : margins) EXPECT_DOUBLE_EQ(value, 0.2) << shape.toStdString();
        store.reopen();
        EXPECT_EQ(store.settings->allKeys().size(), 4);
        EXPECT_DOUBLE_EQ(store.settings->value(QStringLiteral("review/margin_eyes")).toDouble(), 0.2);
        EXPECT_FALSE(store.settings->contains(QStringLiteral("review/margin")));
    }
    Store store; // an earlier version's single margin
    store.settings->setValue(QStringLiteral("review/margin"), 0.35);
    ShapeMargins margins = read_margins(*store.settings);
    EXPECT_EQ(margins, (ShapeMargins{{"rect", 0.35}, {"ellipse", 0.35}, {"eyes", 0.35}, {"sticker", 0.35}}));
    store.reopen();
    EXPECT_DOUBLE_EQ(store.settings->value(QStringLiteral("review/margin_sticker")).toDouble(), 0.35);

    write_margin(*store.settings, QStringLiteral("rect"), 0.5);
    write_margin(*store.settings, QStringLiteral("eyes"), 0.1);
    store.reopen();
    EXPECT_DOUBLE_EQ(store.settings->value(QStringLiteral("review/margin")).toDouble(), 0.5);
    margins = read_margins(*store.settings);
    EXPECT_EQ(margins, (ShapeMargins{{"rect", 0.5}, {"ellipse", 0.35}, {"eyes", 0.1}, {"sticker", 0.35}}));
}

TEST(ReviewSettings, StoredTextsOutsideTheirSetReadAsDefaults)
{
    Store store;
    EXPECT_EQ(read_default_shape(*store.settings), QStringLiteral("ellipse"));
    EXPECT_EQ(read_voice_tone(*store.settings), QStringLiteral("lower"));

    store.settings->setValue(QStringLiteral("review/default_shape"), QStringLiteral("eyes"));
    store.settings->setValue(QStringLiteral("review/voice_tone"), QStringLiteral("much_higher"));
    EXPECT_EQ(read_default_shape(*store.settings), QStringLiteral("eyes"));
    EXPECT_EQ(read_voice_tone(*store.settings), QStringLiteral("much_higher"));

    store.settings->setValue(QStringLiteral("review/default_shape"), QStringLiteral("triangle"));
    store.settings->setValue(QStringLiteral("review/voice_tone"), QStringLiteral("robot"));
    EXPECT_EQ(read_default_shape(*store.settings), QStringLiteral("ellipse"));
    EXPECT_EQ(read_voice_tone(*store.settings), QStringLiteral("lower"));

    write_voice_tone(*store.settings, QStringLiteral("squeaky"));
    EXPECT_EQ(store.settings->value(QStringLiteral("review/voice_tone")).toString(), QStringLiteral("robot"));
    write_voice_tone(*store.settings, QStringLiteral("higher"));
    EXPECT_EQ(read_voice_tone(*store.settings), QStringLiteral("higher"));
}

TEST(ReviewConstants, HandlesAndSmallTables)
{
    ASSERT_EQ(HANDLE_CURSORS.size(), HANDLE_ORDER.size());
    for (std::size_t i = 0; i < HANDLE_ORDER.size(); ++i)
        EXPECT_STREQ(HANDLE_CURSORS[i].first, HANDLE_ORDER[i]);
    EXPECT_EQ(handle_cursor(QStringLiteral("tl")), Qt::SizeFDiagCursor);
    EXPECT_EQ(handle_cursor(QStringLiteral("bl")), Qt::SizeBDiagCursor);
    EXPECT_EQ(handle_cursor(QStringLiteral("b")), Qt::SizeVerCursor);
    EXPECT_EQ(handle_cursor(QStringLiteral("l")), Qt::SizeHorCursor);
    EXPECT_EQ(handle_cursor(QStringLiteral("middle")), Qt::ArrowCursor);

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
    ASSERT_NE(_("Rectangle"), QStringLiteral("Rectangle")) << "the pseudo language changes texts";
    EXPECT_EQ(BLUR_SHAPES()[0].label, QStringLiteral("Rectangle"));
    EXPECT_EQ(default_confirm_label(), confirm);
    EXPECT_EQ(voice_notice(), notice);
    i18n::detail::reset();
}

} // namespace
} // namespace veilmark::review
