/*
 * Follows the review settings between the page's values, the state record and the remembered
 * preferences. Building a record splits audio stretches into parallel lists of ranges and tones;
 * opening one joins them again and falls back where a value is missing or unknown. Margins are
 * read from the record on their own, per shape, with the caller's defaults behind them.
 * Preferences are checked against a settings file in a temporary directory, and once against the
 * application's own store.
 */
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/settings_store.h"
#include "render/stickers.h"
#include "review/review_page_state.h"
#include "review/review_state_record.h"

namespace veilmark::review {
namespace {

// Each shape has its own value, so a fallback taken from the wrong shape shows up. The rectangle's
// 0.25 also differs from the built-in 0.2 that the tests below expect elsewhere.
const ShapeMargins DEFAULTS{{"rect", 0.25}, {"ellipse", 0.3}, {"eyes", 0.35}, {"sticker", 0.4}};

TEST(MarginsFromState, TakesWhatTheStateHoldsAndTheDefaultsForTheRest)
{
    struct Case
    {
        const char* name;
        std::optional<ReviewState> state;
        ShapeMargins expected;
    };
    ReviewState rect_only;
    rect_only.margins = ShapeMargins{{"rect", 0.3}};
    ReviewState unreadable_rect;
    // NaN stands for a stored value that is no number. Only that shape falls back, to 0.25, while
    // the 0.05 beside it is kept.
    unreadable_rect.margins = ShapeMargins{{"rect", std::numeric_limits<double>::quiet_NaN()}, {"eyes", 0.05}};
    ReviewState single;
    single.margin = 0.1;
    ReviewState both;
    // A margin of 0 is a real choice and must not be taken for a missing one. The single 0.9 set
    // next must not reach the three shapes left out here.
    both.margins = ShapeMargins{{"sticker", 0.0}};
    both.margin = 0.9;
    ReviewState empty_margins;
    // The presence of the map decides, not its content: even an empty one keeps the 0.9 from being
    // used.
    empty_margins.margins = ShapeMargins{};
    empty_margins.margin = 0.9;
    ReviewState no_margins;
    no_margins.blur_strength = 40;
    ReviewState unreadable_single;
    unreadable_single.margin = std::numeric_limits<double>::quiet_NaN();

    const Case cases[] = {
        {"no state", std::nullopt, DEFAULTS},
        {"an empty state", ReviewState{}, DEFAULTS},
        {"one shape", rect_only, {{"rect", 0.3}, {"ellipse", 0.3}, {"eyes", 0.35}, {"sticker", 0.4}}},
        {"a shape held as no number", unreadable_rect,
         {{"rect", 0.25}, {"ellipse", 0.3}, {"eyes", 0.05}, {"sticker", 0.4}}},
        {"the single margin of older states", single, {{"rect", 0.1}, {"ellipse", 0.1}, {"eyes", 0.1}, {"sticker", 0.1}}},
        {"per-shape margins win over the single one, a 0 kept as 0", both,
         {{"rect", 0.25}, {"ellipse", 0.3}, {"eyes", 0.35}, {"sticker", 0.0}}},
        {"an empty map of margins is still the per-shape form", empty_margins, DEFAULTS},
        {"a state without margins", no_margins, DEFAULTS},
        {"a single margin that is no number", unreadable_single, DEFAULTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Values are compared exactly, and a NaN that slipped through would fail, since NaN equals
        // nothing.
        EXPECT_EQ(margins_from_state(c.state, DEFAULTS), c.expected);
    }
}

TEST(RestoreDefaults, WritesEveryRememberedKeyAndRemovesNone)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // The first two values must be overwritten, 0.7 by 0.2 and 12 by 100. The third key is not one
    // the preferences write, so it has to survive.
    store.setValue("review/margin_rect", 0.7);
    store.setValue("review/blur_strength", 12);
    store.setValue("review/splitter_note", "kept");
    ReviewPreferences(store).restore_defaults();

    // QSettings objects on the same file in one process share their data, so this one sees the
    // writes without a sync.
    QSettings reread(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(reread.value("review/splitter_note").toString(), QStringLiteral("kept"));
    EXPECT_EQ(reread.value("review/default_shape").toString(), QStringLiteral("ellipse"));
    EXPECT_EQ(reread.value("review/blur_strength").toInt(), 100);
    EXPECT_EQ(reread.value("review/cover").toString(), stickers::DEFAULT_COVER);
    // A missing key would read as false too; the key count below is what needs it to be written.
    EXPECT_FALSE(reread.value("review/play_audio").toBool());
    EXPECT_EQ(reread.value("review/voice_tone").toString(), QStringLiteral("lower"));
    for (const char* key : {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes",
                            "review/margin_sticker", "review/margin"}) {
        ASSERT_TRUE(reread.contains(key)) << key;
        EXPECT_DOUBLE_EQ(reread.value(key).toDouble(), 0.2) << key;
    }
    // Five margins, five other preferences and the foreign note make 11, so a newly remembered key
    // has to be counted here.
    EXPECT_EQ(reread.allKeys().size(), 11);

    // The program's store is the application's own (the test's private one).
    QSettings().remove("review/margin");
    // The key was removed just before, so the 0.2 read back can only come from this restore.
    SettingsStore program;
    ReviewPreferences(program).restore_defaults();
    EXPECT_DOUBLE_EQ(QSettings().value("review/margin").toDouble(), 0.2);
}

// Without a mode the stretch has no tone of its own, which is different from naming the default
// one.
AudioStretch stretch(int start, int end, std::optional<QString> mode = std::nullopt) { return {start, end, mode}; }

TEST(FormReviewState, SplitsTheStretchesAndNamesTheFilesTone)
{
    struct Case
    {
        const char* name;
        std::vector<AudioStretch> voice;
        std::optional<QString> voice_mode;
        std::vector<std::optional<QString>> modes;
    };
    // The file's tone comes from the first stretch alone. When that has none it becomes "lower",
    // even though the second stretch says "much_higher".
    const Case cases[] = {
        {"no disguised stretch", {}, std::nullopt, {}},
        {"the first stretch without a tone", {stretch(0, 10), stretch(20, 30, "much_higher")}, QString("lower"),
         {std::nullopt, QString("much_higher")}},
        {"two tones", {stretch(0, 10, "higher"), stretch(20, 30, "lower")}, QString("higher"),
         {QString("higher"), QString("lower")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReviewState s = form_review_state({}, 100, DEFAULTS, "emoji:🙂", {stretch(5, 9)}, c.voice);
        EXPECT_EQ(s.voice_mode, c.voice_mode);
        EXPECT_EQ(s.voice_range_modes, c.modes);
        ASSERT_EQ(s.voice_ranges.size(), c.voice.size());
        for (size_t i = 0; i < c.voice.size(); ++i)
            EXPECT_EQ(s.voice_ranges[i], (FrameRange{c.voice[i].start, c.voice[i].end}));
        EXPECT_EQ(s.mute_ranges, (std::vector<MuteRange>{{5, 9}}));
    }
}

TEST(FormReviewState, SetsEveryKeyWithTheSingleMarginFromTheRectangle)
{
    const std::map<int, TrackSettings> tracks{{-1, TrackSettings{true, "rect", std::nullopt}},
                                              {3, TrackSettings{false, "sticker", QString("emoji:🐱")}}};
    const ReviewState s = form_review_state(tracks, 40, DEFAULTS, "/pictures/cat.png", {}, {});
    // The record holds the tracks as a list of pairs in the map's key order, so -1 comes before 3.
    EXPECT_EQ(s.tracks, (std::vector<std::pair<int, TrackSettings>>(tracks.begin(), tracks.end())));
    EXPECT_EQ(s.blur_strength, 40);
    EXPECT_EQ(s.margins, DEFAULTS);
    EXPECT_EQ(s.margin, 0.25);
    EXPECT_EQ(s.cover, QString("/pictures/cat.png"));
    EXPECT_FALSE(s.voice_mode);
    EXPECT_TRUE(s.mute_ranges.empty());
    EXPECT_TRUE(s.voice_range_modes.empty());

    const ReviewState no_rect = form_review_state({}, 100, ShapeMargins{{"eyes", 0.5}}, "emoji:🙂", {}, {});
    // Without a rectangle the single margin is the built-in 0.2, not the 0.5 of the shape that is
    // there.
    EXPECT_EQ(no_rect.margin, 0.2);
}

// The page's reading of the stretches of a stored state (initial_decisions).
struct Opened
{
    std::vector<AudioStretch> mute, voice;
};
// Reads a state the way an opening page does, with a fresh settings file so that no remembered
// preference plays a part. The analysis has one empty entry per frame, and the stretches are
// returned by value because everything else here ends with the call.
Opened open_with(const ReviewState& state, int frame_count)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const AnalysisResult analysis(25.0, 64, 48, frame_count, FrameTracks(size_t(frame_count)), {});
    ReviewPreferences preferences(store);
    const InitialDecisions d = initial_decisions(preferences, analysis, state);
    return {d.mute_ranges, d.voice_ranges};
}

TEST(StoredStretches, ReadWithKnownTonesOnly)
{
    ReviewState few_modes;
    // Deliberately out of order: the stretches come back as stored, not sorted.
    few_modes.mute_ranges = {{3, 8}, {1, 2}};
    few_modes.voice_ranges = {{10, 20}, {30, 40}, {50, 60}};
    // One tone for three ranges: the ranges past the end of the list open without a tone.
    few_modes.voice_range_modes = {QString("higher")};
    const Opened opened = open_with(few_modes, 100);
    EXPECT_EQ(opened.mute, (std::vector<AudioStretch>{stretch(3, 8), stretch(1, 2)}));
    EXPECT_EQ(opened.voice, (std::vector<AudioStretch>{stretch(10, 20, "higher"), stretch(30, 40), stretch(50, 60)}));

    ReviewState unknown;
    unknown.voice_ranges = {{10, 20}};
    unknown.voice_range_modes = {QString("robot")};
    // An unknown tone is dropped but its range stays.
    EXPECT_EQ(open_with(unknown, 100).voice, (std::vector<AudioStretch>{stretch(10, 20)}));

    // The file's single tone opens one stretch over the whole video, only without stored ones.
    ReviewState whole;
    whole.voice_mode = QString("much_higher");
    EXPECT_EQ(open_with(whole, 250).voice, (std::vector<AudioStretch>{stretch(0, 250, "much_higher")}));
    whole.voice_ranges = {{10, 20}};
    // The stored range has no tone, and the file's "much_higher" must not fill it in.
    whole.voice_range_modes = {std::nullopt};
    EXPECT_EQ(open_with(whole, 250).voice, (std::vector<AudioStretch>{stretch(10, 20)}));
    ReviewState unknown_mode;
    unknown_mode.voice_mode = QString("robot");
    // Unlike an unknown tone on a stored range, an unknown tone for the whole file opens no
    // stretch.
    EXPECT_TRUE(open_with(unknown_mode, 250).voice.empty());
}

} // namespace
} // namespace veilmark::review
