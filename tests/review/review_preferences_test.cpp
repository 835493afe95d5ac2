/*
 * Checks ReviewPreferences against INI files on disk: what an absent, malformed or stored value
 * reads as, and what a write leaves under its key. A Store owns a temporary directory and the
 * QSettings open on a file in it, and hands out a ReviewPreferences working on that same
 * QSettings. The tests put values in through settings, may call reopen() to carry them over to a
 * new QSettings on the same path, and read them through prefs(). The last test sends a table of
 * accessors through one sequence: empty store, stored text, malformed value, then a write read
 * back by a second QSettings.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "review/review_preferences.h"

namespace veilmark::review {
namespace {

// A store of its own in a temporary INI file, as the program's store reads back after a restart.
struct Store
{
    // The order of these two members matters: settings builds its path from dir, and members are
    // destroyed in reverse, so the QSettings is gone, its last changes written out, before the
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings =
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("review.ini")), QSettings::IniFormat);
    // Replaces the QSettings, so a ReviewPreferences taken earlier must not be used afterwards;
    // the tests call prefs() again after a reopen.
    void reopen()
    {
        settings->sync();
        const QString path = settings->fileName();
        // Destroying the old object before the new one is made keeps the two from being open on
        // the file together; assigning straight over it would build the new one first.
        settings.reset();
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    // The preferences over the store as it is now open.
    ReviewPreferences prefs() { return ReviewPreferences(*settings); }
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
    // Stops the test on a size mismatch, since the loop runs to table.size() and would index past
    // the end of expected if the table were longer.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(table[i].key, QString::fromLatin1(expected[i].key));
        // The type needs its own check: QVariant compares numbers across types, so an int 100
        // would equal a double 100.0 and a default of the wrong type would pass the value check
        // below.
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
    const QVariant strength = store.prefs().value(QStringLiteral("review/blur_strength"));
    EXPECT_EQ(strength.typeId(), QMetaType::Int);
    EXPECT_EQ(strength.toInt(), 40);
    const QVariant play = store.prefs().value(QStringLiteral("review/play_audio"));
    EXPECT_EQ(play.typeId(), QMetaType::Bool);
    EXPECT_TRUE(play.toBool());
    EXPECT_EQ(store.prefs().value(QStringLiteral("review/cover")).toString(),
              QStringLiteral("emoji:\U0001F642"));
    // A key outside the defaults table gives an invalid QVariant, which tells it apart from a
    // known key that is merely unset, such as the cover above.
    EXPECT_FALSE(store.prefs().value(QStringLiteral("review/unknown")).isValid());

    // A value that is not a number falls back on the default rather than reading as 0.
    store.settings->setValue(QStringLiteral("review/blur_strength"), QStringLiteral("strong"));
    EXPECT_EQ(store.prefs().value(QStringLiteral("review/blur_strength")).toInt(), 100);
}

TEST(ReviewSettings, MarginsFallBackOnTheSingleMarginAndAreWrittenOnce)
{
    {
        Store store; // empty: every margin 0.2, the four per-shape keys written and nothing else
        const ShapeMargins margins = store.prefs().margins();
        ASSERT_EQ(margins.size(), 4u);
        for (const auto& [shape, value] : margins) EXPECT_DOUBLE_EQ(value, 0.2) << shape.toStdString();
        // Reading is also a write here: margins() is the one call made on this store, yet four
        // keys are found after the reopen.
        store.reopen();
        EXPECT_EQ(store.settings->allKeys().size(), 4);
        EXPECT_DOUBLE_EQ(store.settings->value(QStringLiteral("review/margin_eyes")).toDouble(), 0.2);
        EXPECT_FALSE(store.settings->contains(QStringLiteral("review/margin")));
    }
    Store store; // an earlier version's single margin
    store.settings->setValue(QStringLiteral("review/margin"), 0.35);
    // A shape without its own key takes the single margin, 0.35, before the default of 0.2, and
    // the value is stored under the shape's key at once.
    ShapeMargins margins = store.prefs().margins();
    EXPECT_EQ(margins, (ShapeMargins{{"rect", 0.35}, {"ellipse", 0.35}, {"eyes", 0.35}, {"sticker", 0.35}}));
    store.reopen();
    EXPECT_DOUBLE_EQ(store.settings->value(QStringLiteral("review/margin_sticker")).toDouble(), 0.35);

    // Setting rect also writes the single margin, while setting eyes does not: review/margin holds
    // 0.5 after both calls, not 0.1.
    store.prefs().set_margin(QStringLiteral("rect"), 0.5);
    store.prefs().set_margin(QStringLiteral("eyes"), 0.1);
    store.reopen();
    EXPECT_DOUBLE_EQ(store.settings->value(QStringLiteral("review/margin")).toDouble(), 0.5);
    // Ellipse and sticker stay at 0.35 although the single margin is now 0.5, because the first
    // margins() call gave them keys of their own and the fallback no longer applies.
    margins = store.prefs().margins();
    EXPECT_EQ(margins, (ShapeMargins{{"rect", 0.5}, {"ellipse", 0.35}, {"eyes", 0.1}, {"sticker", 0.35}}));
}

TEST(ReviewSettings, StoredTextsOutsideTheirSetReadAsDefaults)
{
    Store store;
    EXPECT_EQ(store.prefs().default_shape(), QStringLiteral("ellipse"));
    EXPECT_EQ(store.prefs().voice_tone(), QStringLiteral("lower"));

    store.settings->setValue(QStringLiteral("review/default_shape"), QStringLiteral("eyes"));
    store.settings->setValue(QStringLiteral("review/voice_tone"), QStringLiteral("much_higher"));
    EXPECT_EQ(store.prefs().default_shape(), QStringLiteral("eyes"));
    EXPECT_EQ(store.prefs().voice_tone(), QStringLiteral("much_higher"));

    store.settings->setValue(QStringLiteral("review/default_shape"), QStringLiteral("triangle"));
    store.settings->setValue(QStringLiteral("review/voice_tone"), QStringLiteral("robot"));
    EXPECT_EQ(store.prefs().default_shape(), QStringLiteral("ellipse"));
    EXPECT_EQ(store.prefs().voice_tone(), QStringLiteral("lower"));

    store.prefs().set_voice_tone(QStringLiteral("squeaky"));
    // Looks at the raw key because voice_tone() could not tell the difference: "robot" and
    // "squeaky" would both read as "lower". The refused tone leaves the old text in place, neither
    // replacing nor clearing it.
    EXPECT_EQ(store.settings->value(QStringLiteral("review/voice_tone")).toString(), QStringLiteral("robot"));
    store.prefs().set_voice_tone(QStringLiteral("higher"));
    EXPECT_EQ(store.prefs().voice_tone(), QStringLiteral("higher"));
}

// Each accessor over its key: an empty store reads the default, a stored value reads back as the
// accessor's type, a malformed one reads as the default (a margin's being the single margin; a
// cover takes any text as it stands), and a write is what a second store on the same file reads.
TEST(ReviewPreferences, EachAccessorReadsItsKeyAndWritesWhatAnotherStoreReads)
{
    using Read = std::function<QVariant(ReviewPreferences&)>;
    using Write = std::function<void(ReviewPreferences&)>;
    // margins() returns all the shapes, so this picks one out to fit the Read signature. A missing
    // shape gives an invalid QVariant, which fails the comparison with 0.2.
    const auto eyes_margin = [](ReviewPreferences& p) {
        for (const auto& [shape, value] : p.margins())
            if (shape == QLatin1String("eyes")) return QVariant(value);
        return QVariant();
    };
    struct Row
    {
        const char* name;
        const char* key;
        Read read;
        QVariant empty;             // read from an empty store
        QVariant stored, read_back; // a stored text, as an INI store hands it back, and its reading
        QVariant malformed, read_malformed;
        Write write;
        QVariant written; // what the key then holds, read by a second store
    };
    const std::vector<Row> rows{
        {"default shape", "review/default_shape", [](ReviewPreferences& p) { return QVariant(p.default_shape()); },
         "ellipse", "eyes", "eyes", "triangle", "ellipse", [](ReviewPreferences& p) { p.set_default_shape("rect"); },
         "rect"},
        {"intensity", "review/blur_strength", [](ReviewPreferences& p) { return QVariant(p.blur_strength()); }, 100,
         "40", 40, "strong", 100, [](ReviewPreferences& p) { p.set_blur_strength(150); }, 150},
        {"cover", "review/cover", [](ReviewPreferences& p) { return QVariant(p.cover()); },
         QStringLiteral("emoji:\U0001F642"), "/pics/cat.png", "/pics/cat.png", 7, "7",
         [](ReviewPreferences& p) { p.set_cover("/pics/dog.png"); }, "/pics/dog.png"},
        {"sound", "review/play_audio", [](ReviewPreferences& p) { return QVariant(p.play_audio()); }, false, "true",
         true, "maybe", false, [](ReviewPreferences& p) { p.set_play_audio(true); }, true},
        {"tone", "review/voice_tone", [](ReviewPreferences& p) { return QVariant(p.voice_tone()); }, "lower",
         "much_higher", "much_higher", "robot", "lower", [](ReviewPreferences& p) { p.set_voice_tone("higher"); },
         "higher"},
        {"a tone that is none is not written", "review/voice_tone",
         [](ReviewPreferences& p) { return QVariant(p.voice_tone()); }, "lower", "higher", "higher", "", "lower",
         [](ReviewPreferences& p) { p.set_voice_tone("squeaky"); }, QVariant()},
        {"a shape's margin", "review/margin_eyes", eyes_margin, 0.2, "0.45", 0.45, "wide", 0.2,
         [](ReviewPreferences& p) { p.set_margin("eyes", 0.6); }, 0.6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString key = QString::fromLatin1(row.key);
        // Makes a new Store for each value, so one reading cannot lean on the value before it. The
        // preferences are a named local because Read takes a non-const reference, which the
        // temporary from prefs() cannot bind to.
        const auto reading = [&](const QVariant& value) {
            Store store;
            if (value.isValid()) store.settings->setValue(key, value);
            store.reopen();
            ReviewPreferences prefs = store.prefs();
            return row.read(prefs);
        };
        const QVariant empty = reading(QVariant());
        EXPECT_EQ(empty, row.empty);
        EXPECT_EQ(empty.typeId(), row.empty.typeId());
        EXPECT_EQ(reading(row.stored), row.read_back);
        EXPECT_EQ(reading(row.malformed), row.read_malformed);

        Store store;
        ReviewPreferences prefs = store.prefs();
        row.write(prefs);
        store.settings->sync();
        QSettings second(store.settings->fileName(), QSettings::IniFormat);
        if (row.written.isValid()) {
            // Compared as text because the raw value may come back as a string: true is held as
            // "true" and 150 as "150". The accessor over the second store then has to give the
            // typed value.
            EXPECT_EQ(second.value(key).toString(), row.written.toString());
            ReviewPreferences again(second);
            EXPECT_EQ(row.read(again), row.written);
        } else {
            // The write went to an empty store, so a refused tone must leave no key at all, not
            // even one holding the default.
            EXPECT_FALSE(second.contains(key));
        }
    }
}

} // namespace
} // namespace veilmark::review
