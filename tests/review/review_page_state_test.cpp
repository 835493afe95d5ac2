/*
 * Checks how stored settings and an earlier project state are merged into the decisions a review
 * page starts with, and the small lookups the page works from. The main test is a table: each row
 * fills a fresh settings file, optionally parses a project state, calls `initial_decisions`, then
 * compares both the returned decisions and the keys that appeared in the file. The remaining tests
 * call the helpers directly with hand-built values. No state is shared between tests, and the
 * table's rows are kept apart by a temporary directory each.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "core/i18n.h"
#include "project/json_text.h"
#include "project/project_format.h"
#include "review/review_page_state.h"

namespace veilmark::review {
namespace {

// A state as a project file holds it, read by the project reader.
std::optional<ReviewState> state(const char* json)
{
    // The JSON passes through the real project reader, so a failing row in the table may come from
    // the reader as well as from `initial_decisions`.
    return project::detail::unpack_review(json_text::parse(json));
}

// The ids come from the set alone; the frames hold no boxes. The 300 frames matter to the row with
// the oldest single tone, whose stretch is expected to span 0 to 300.
AnalysisResult tracks_1_2_and_box(int frames = 300)
{
    return AnalysisResult(25.0, 320, 240, frames, FrameTracks(std::size_t(frames)), {1, 2, -1});
}

// Names all four shapes, so comparing with the result also fails when a shape is missing or an
// unknown one has slipped in.
ShapeMargins margins(double rect, double ellipse, double eyes, double sticker)
{
    return {{"rect", rect}, {"ellipse", ellipse}, {"eyes", eyes}, {"sticker", sticker}};
}

TEST(InitialDecisions, SettingsAndEarlierStatesGiveTheStartingDecisions)
{
    using Stored = std::vector<std::pair<const char*, QVariant>>;
    // Tracks 1 and 2 are expected to take the default shape, ellipse when the store has no valid
    // one. The box with id -1 stays a rect even when the store says eyes.
    const TrackSettings ellipse{true, "ellipse", std::nullopt};
    const TrackSettings rect{true, "rect", std::nullopt};
    const std::vector<AudioStretch> none;
    struct Case
    {
        const char* name;
        Stored stored;
        const char* state; // project JSON, or none
        // In "state decisions" track 2 carries only enabled=false and comes out as a rect, not as
        // the default ellipse. Track 9 is dropped because the analysis has no such id.
        std::map<int, TrackSettings> tracks;
        // A state's strength wins over the stored one: 40 against 150. A stored 500 comes out as
        // 201, and text that is no number as 100.
        int strength;
        // Each shape is settled by itself: a state with only eyes at 0.5 leaves the other three at
        // 0.2. A single older margin, from the store or the state, fills all four.
        ShapeMargins margins;
        // An empty cover in the state counts as unset, so the stored picture path is used.
        QString cover;
        // Tones in the "stretches with tones" row: 0-50 has none of its own and takes "higher"
        // from the parallel list, 60-90 meets null there and stays without, 100-120 keeps its own
        // "much_lower" over the list's "lower". 130-140 names the unknown "hum" and ends without a
        // tone, although the list offers "lower". The row's single voice_mode adds no stretch,
        // since stretches are present.
        std::vector<AudioStretch> mute, voice;
        // Keys that must be new in the store afterwards. A margin key that was already there is
        // not listed, as in the eyes row. Just the names are compared, not the values written.
        std::vector<const char*> written;
    };
    const QStringList all_margins{"review/margin_rect", "review/margin_ellipse", "review/margin_eyes",
                                  "review/margin_sticker"};
    const QString smile = QStringLiteral("emoji:\U0001F642");
    const std::vector<Case> cases{
        {"empty store, no state", {}, nullptr, {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100,
         margins(0.2, 0.2, 0.2, 0.2), smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"an empty state is none", {}, "{}", {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100, margins(0.2, 0.2, 0.2, 0.2),
         smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"only the single margin", {{"review/margin", 0.35}}, nullptr, {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100,
         margins(0.35, 0.35, 0.35, 0.35), smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"only the eyes margin", {{"review/margin_eyes", 0.1}}, nullptr, {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100,
         margins(0.2, 0.2, 0.1, 0.2), smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_sticker"}},
        {"a shape that is none", {{"review/default_shape", "blob"}}, nullptr, {{1, ellipse}, {2, ellipse}, {-1, rect}},
         100, margins(0.2, 0.2, 0.2, 0.2), smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"intensity 500 is clamped", {{"review/blur_strength", 500}, {"review/default_shape", "eyes"}}, nullptr,
         {{1, {true, "eyes", std::nullopt}}, {2, {true, "eyes", std::nullopt}}, {-1, rect}}, 201,
         margins(0.2, 0.2, 0.2, 0.2), smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"intensity abc", {{"review/blur_strength", "abc"}}, nullptr, {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100,
         margins(0.2, 0.2, 0.2, 0.2), smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"state decisions", {{"review/blur_strength", 150}, {"review/cover", "/pics/cat.png"}},
         R"({"tracks":{"2":{"enabled":false},"9":{"enabled":false,"shape":"eyes"}},"blur_strength":40,"cover":"",
             "margins":{"eyes":0.5}})",
         {{1, ellipse}, {2, {false, "rect", std::nullopt}}, {-1, rect}}, 40, margins(0.2, 0.2, 0.5, 0.2),
         "/pics/cat.png", none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"own cover and an older single margin", {}, R"({"cover":"emoji:X","margin":0.4})",
         {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100, margins(0.4, 0.4, 0.4, 0.4), "emoji:X", none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"stretches with tones", {},
         R"({"voice_ranges":[[0,50],[60,90],[100,120,"much_lower"],[130,140,"hum"]],
             "voice_range_modes":["higher",null,"lower","lower"],"mute_ranges":[[12.0,30.0,5]],"voice_mode":"lower"})",
         {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100, margins(0.2, 0.2, 0.2, 0.2), smile,
         {{12, 30, std::nullopt}},
         {{0, 50, "higher"}, {60, 90, std::nullopt}, {100, 120, "much_lower"}, {130, 140, std::nullopt}},
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"the oldest single tone", {}, R"({"voice_mode":"lower"})", {{1, ellipse}, {2, ellipse}, {-1, rect}}, 100,
         margins(0.2, 0.2, 0.2, 0.2), smile, none, {{0, 300, "lower"}},
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
        {"a single tone that is none", {}, R"({"voice_mode":"weird","blur_strength":60})",
         {{1, ellipse}, {2, ellipse}, {-1, rect}}, 60, margins(0.2, 0.2, 0.2, 0.2), smile, none, none,
         {"review/margin_rect", "review/margin_ellipse", "review/margin_eyes", "review/margin_sticker"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the settings, so it is destroyed after them and the directory still
        // exists when QSettings writes its file on destruction.
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        for (const auto& [key, value] : c.stored) settings.setValue(QString::fromLatin1(key), value);
        // Taken before the preferences object is built, so that a key written by its constructor
        // would count as new too.
        const QStringList before = settings.allKeys();
        ReviewPreferences preferences(settings);
        const AnalysisResult analysis = tracks_1_2_and_box();
        const InitialDecisions d = initial_decisions(preferences, analysis, c.state ? state(c.state) : std::nullopt);
        EXPECT_EQ(d.track_settings, c.tracks);
        EXPECT_EQ(d.init_strength, c.strength);
        EXPECT_EQ(d.init_margins, c.margins);
        EXPECT_EQ(d.init_cover, c.cover);
        EXPECT_EQ(d.mute_ranges, c.mute);
        EXPECT_EQ(d.voice_ranges, c.voice);
        QStringList written;
        for (const QString& key : settings.allKeys())
            if (!before.contains(key)) written << key;
        QStringList expected;
        for (const char* key : c.written) expected << QString::fromLatin1(key);
        // Both lists are sorted so that the order of keys in the store or the table cannot fail a
        // row.
        written.sort();
        expected.sort();
        EXPECT_EQ(written, expected);
        // The comparison above finds added keys but not changed ones. This loop shows that even
        // unusable values such as 500 or "blob" stay in the store while the decisions use a
        // replacement.
        for (const auto& [key, value] : c.stored)
            EXPECT_EQ(settings.value(QString::fromLatin1(key)), value) << key << " is left as it was";
    }
}

TEST(InitialDecisions, MarginsFromAStoredState)
{
    // Four different defaults, so a value taken from the wrong shape shows up.
    const ShapeMargins defaults = margins(0.3, 0.25, 0.1, 0.2);
    EXPECT_EQ(margins_from_state(std::nullopt, defaults), defaults);
    EXPECT_EQ(margins_from_state(ReviewState{}, defaults), defaults);
    ReviewState partial;
    // Eyes takes 0.6, the NaN for sticker falls back to 0.2, and the unknown "cloud" is dropped.
    // Rect and ellipse keep their defaults of 0.3 and 0.25, not the single 0.7.
    partial.margins = ShapeMargins{{"eyes", 0.6}, {"sticker", std::nan("")}, {"cloud", 0.9}};
    partial.margin = 0.7; // the per-shape margins win
    EXPECT_EQ(margins_from_state(partial, defaults), margins(0.3, 0.25, 0.6, 0.2)) << "a missing shape is never 0";
    ReviewState single;
    // Zero is a real margin here, distinct from an unset one, so it must replace every default.
    single.margin = 0.0;
    EXPECT_EQ(margins_from_state(single, defaults), margins(0.0, 0.0, 0.0, 0.0));
}

TEST(WorkingState, StillImagesSuspectsAndThumbnails)
{
    // Both conditions are needed: at most one frame and no frame rate. One frame at 25 fps is
    // still a video.
    struct Still { int frames; double fps; bool still; };
    for (const Still& c : {Still{1, 0, true}, Still{1, 25, false}, Still{0, 0, true}, Still{10, 0, false}})
        EXPECT_EQ(is_still_image(c.frames, c.fps), c.still) << c.frames << " frames at " << c.fps;

    // The suspect ids decide what is returned: 3 keeps its given reason, 7 has none and gets the
    // general text, and 9 is left out because it is not suspect.
    const std::map<int, QString> reasons =
        suspect_shape({3, 7}, {{3, QStringLiteral("the nose isn't below the eyes")}, {9, QStringLiteral("x")}});
    EXPECT_EQ(reasons, (std::map<int, QString>{{3, QStringLiteral("the nose isn't below the eyes")},
                                               {7, QStringLiteral("its landmarks aren't where a face's would be")}}));

    const std::map<int, std::pair<int, Box>> seen{{1, {0, Box{}}}, {2, {5, Box{}}}};
    const std::map<int, std::pair<int, Box>> nobody;
    // A QPixmap needs a running QGuiApplication, so the test program has to create one first.
    QPixmap pic(4, 4);
    EXPECT_FALSE(thumbnails_cover(std::nullopt, nobody)) << "none handed in";
    EXPECT_TRUE(thumbnails_cover(std::map<int, QPixmap>{}, nobody)) << "an empty map and no tracks";
    EXPECT_TRUE(thumbnails_cover(std::map<int, QPixmap>{{1, pic}, {2, pic}, {8, pic}}, seen)) << "extra ids";
    EXPECT_FALSE(thumbnails_cover(std::map<int, QPixmap>{{1, pic}}, seen)) << "one missing";
}

TEST(WorkingState, TheBoxesOfAFrameAndHowTheCanvasColoursThem)
{
    FrameTracks frames(3);
    frames[0] = {TrackEntry{1, Box{0, 0, 10, 10}}};
    // Id -4 is absent from the analysis's id set and has an empty box, yet it is still returned
    // among the three entries of frame 2.
    frames[2] = {TrackEntry{1, Box{0, 0, 10, 10}}, TrackEntry{2, Box{20, 0, 30, 10}}, TrackEntry{-4, Box{}}};
    const AnalysisResult analysis(25.0, 320, 240, 3, std::move(frames), {1, 2});
    struct Case { int idx; std::size_t boxes; };
    // Before the first frame counts as the first; past the last there is nothing.
    for (const Case& c : {Case{-1, 1}, Case{0, 1}, Case{1, 0}, Case{2, 3}, Case{3, 0}})
        EXPECT_EQ(frame_tracks(analysis, c.idx).size(), c.boxes) << c.idx;

    std::map<int, TrackSettings> decisions;
    // Indexing creates a default decision for the track, of which just this one field is changed.
    decisions[1].enabled = false;
    decisions[2].enabled = true;
    EXPECT_EQ(boxes_enabled(frame_tracks(analysis, 2), decisions), (EnabledMap{{1, false}, {2, true}, {-4, true}}))
        << "a box without a decision is covered";
}

} // namespace
} // namespace veilmark::review
