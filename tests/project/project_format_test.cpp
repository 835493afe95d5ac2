/*
 * Tests the building blocks that turn analysis and review records into JSON and back, below the
 * level of whole files. Packing fixes the exact text of a row, a hand-drawn track or a review;
 * unpacking is tried on odd, old and broken values. Two outcomes of bad input are kept apart:
 * structure that cannot be understood throws Damage, while an unusable review setting falls back
 * to its default with a warning in the log. Changing an expected text here means changing the
 * stored format.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/log.h"
#include "project/project.h"
#include "project/project_format.h"
#include "project_fixture.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

using project::detail::Json;
namespace pd = project::detail;

Json parse(const char* text) { return json_text::parse(text); }

// Gives the text of the Damage that f throws, or \"(no damage)\". An exception of an unrelated
// type passes through and fails the test, so a wrong kind of error is not mistaken for damage.
std::string damage_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const pd::Damage& e) {
        return e.what();
    }
    return "(no damage)";
}

TEST(ProjectFormat, RoundsAsPythonRoundsTheExactDouble)
{
    // 0.125, 0.375 and 0.625 are exact in binary, so they are true ties and go to the even digit:
    // 0.12, 0.38, 0.62. 2.675 is stored slightly below its decimal value and 0.135 slightly above,
    // so they go down and up. Scaling by 100 and rounding the product could get these wrong.
    EXPECT_EQ(pd::round_places(0.125, 2), 0.12);
    EXPECT_EQ(pd::round_places(0.375, 2), 0.38);
    EXPECT_EQ(pd::round_places(0.625, 2), 0.62);
    EXPECT_EQ(pd::round_places(1e300, 2), 1e300);
    EXPECT_EQ(pd::round_places(2.675, 2), 2.67);
    EXPECT_EQ(pd::round_places(0.135, 2), 0.14);
    EXPECT_EQ(pd::round_places(0.87654, 4), 0.8765);
    EXPECT_EQ(pd::round_places(123.456, 2), 123.46);
    EXPECT_EQ(pd::round_places(-1.005, 2), -1.0);
    EXPECT_TRUE(std::isnan(pd::round_places(std::nan(""), 2)));
}

TEST(ProjectFormat, RowLengthTellsWhatTheEntryHolds)
{
    const auto text = [](const TrackEntry& e) { return json_text::dump(pd::pack_track(e)); };
    // Eyes are kept to two places and the score to four. 30.005 becomes 30.0 because its double
    // lies just below the tie.
    EXPECT_EQ(text(test::detected(4, {1, 2, 3, 4}, Eyes{10.123, 20.456, 30.005, 40.999}, 0.87654)),
              "[4,1,2,3,4,10.12,20.46,30.0,41.0,0.8765]");
    EXPECT_EQ(text(test::detected(4, {1, 2, 3, 4}, std::nullopt, std::nullopt)), "[4,1,2,3,4]");
    EXPECT_EQ(text(test::detected(4, {1, 2, 3, 4}, std::nullopt, 0.0)), "[4,1,2,3,4,0.0]");
    EXPECT_EQ(text(test::drawn(-1, {1, 2, 3, 4}, Eyes{1, 2, 3, 4})), "[-1,1,2,3,4,1.0,2.0,3.0,4.0]");
    TrackEntry extra = test::detected(2, {1, 2, 3, 4}, std::nullopt, 0.5);
    // The second box and the landmarks have no place in a row, so the text must come out as if
    // they were not set.
    extra.sbox = Box{0, 0, 9, 9};
    extra.landmarks = Landmarks{};
    EXPECT_EQ(text(extra), "[2,1,2,3,4,0.5]");

    struct Case { const char* row; bool scored; std::optional<Eyes> eyes; std::optional<double> score; bool has_score; };
    // A row holds 5 values for a box, 6 with a score, 9 with eyes and 10 with both. The flag says
    // whether the file has scores at all: it decides whether a detected face without a score
    // counts as a held box, while an id below 0 has no score either way. Other lengths keep what
    // can be told: 7 and 8 give the box alone, 11 gives box and eyes.
    const std::vector<Case> cases = {
        {"[4,1,2,3,4]", true, std::nullopt, std::nullopt, true},   // a held box
        {"[4,1,2,3,4]", false, std::nullopt, std::nullopt, false}, // a file without scores
        {"[-1,1,2,3,4,5,6,7,8]", true, Eyes{5, 6, 7, 8}, std::nullopt, false},
        {"[4,1,2,3,4,0.25]", false, std::nullopt, 0.25, true},
        {"[4,1,2,3,4,5,6,7,8,0.0]", true, Eyes{5, 6, 7, 8}, 0.0, true},
        {"[4,1,2,3,4,5,6]", true, std::nullopt, std::nullopt, true},
        {"[4,1,2,3,4,5,6,7]", false, std::nullopt, std::nullopt, false},
        {"[4,1,2,3,4,5,6,7,8,9,10]", true, Eyes{5, 6, 7, 8}, std::nullopt, true},
        {"[4.9,\"1\",true,3.7,4]", true, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const TrackEntry e = pd::unpack_track(parse(c.row), c.scored);
        EXPECT_EQ(e.eyes, c.eyes) << c.row;
        EXPECT_EQ(e.score, c.score) << c.row;
        EXPECT_EQ(e.has_score, c.has_score) << c.row;
    }
    // Reals are cut to integers, and numeric text and booleans are converted, as Python's int()
    // does: 4.9 gives 4, \"1\" and true give 1, 3.7 gives 3.
    EXPECT_EQ(pd::unpack_track(parse("[4.9,\"1\",true,3.7,4]"), true).box, (Box{1, 1, 3, 4}));
    EXPECT_EQ(pd::unpack_track(parse("[4.9,\"1\",true,3.7,4]"), true).id, 4);
    EXPECT_EQ(damage_of([] { pd::unpack_track(parse("[1,2,3,4]"), true); }), "a box does not have four sides");
    EXPECT_NE(damage_of([] { pd::unpack_track(parse("[1,2,3,\"x\",5]"), true); }), "(no damage)");
    EXPECT_NE(damage_of([] { pd::unpack_track(parse("[1,2,3,4,5,null]"), true); }), "(no damage)");
}

TEST(ProjectFormat, HandDrawnTrackReadsSortedAndRefusesWhatCannotBeOne)
{
    // The checkpoints are out of order on purpose, and follow is a number where a boolean is
    // written.
    const ManualTrack t = pd::unpack_manual(parse(
        "{\"id\":-3,\"follow\":1,\"removed_at\":9,\"checkpoints\":[[5,[1,1,2,2]],[2,[0,0,4,4]]],"
        "\"tracked\":{\"120\":[1,2,3,4],\"7\":[5,6,7,8]}}"));
    EXPECT_EQ(t.id, -3);
    EXPECT_TRUE(t.follow);
    EXPECT_EQ(t.removed_at, 9);
    ASSERT_EQ(t.checkpoints.size(), 2u);
    EXPECT_EQ(t.checkpoints[0].frame, 2);
    EXPECT_EQ(t.tracked.at(120), (Box{1, 2, 3, 4}));
    // Tracked frames come out in numeric order, 7 before 120; sorted as text, \"120\" would come
    // first.
    EXPECT_EQ(json_text::dump(pd::pack_manual(t)),
              "{\"id\":-3,\"follow\":true,\"removed_at\":9,\"checkpoints\":[[2,[0,0,4,4]],[5,[1,1,2,2]]],"
              "\"tracked\":{\"7\":[5,6,7,8],\"120\":[1,2,3,4]}}");

    for (const char* text : {"{\"id\":-1,\"checkpoints\":[]}", "{\"id\":-1}"}) {
        try {
            pd::unpack_manual(parse(text));
            ADD_FAILURE() << text;
        } catch (const project::ProjectError& e) {
            // An empty list and a missing one end in the same finished sentence, which reaches the
            // user without the \"damaged\" wording around it.
            EXPECT_EQ(e.message(), "This project has a hand-drawn box with no position.");
        }
    }
    EXPECT_EQ(damage_of([] { pd::unpack_manual(parse("{\"id\":-1,\"checkpoints\":[[0,[1,2,3,4]]],\"tracked\":{\"3\":[1,2,3]}}")); }),
              "a box does not have four sides");
    // A missing key is reported as the key itself in single quotes.
    EXPECT_EQ(damage_of([] { pd::unpack_manual(parse("{\"checkpoints\":[[0,[1,2,3,4]]]}")); }), "'id'");
    EXPECT_NE(damage_of([] { pd::unpack_manual(parse("{\"id\":-1,\"checkpoints\":[[0,[1,2,3,4],5]]}")); }), "(no damage)");
    EXPECT_NE(damage_of([] { pd::unpack_manual(parse("{\"id\":-1,\"checkpoints\":null}")); }), "(no damage)");
    // Hand-drawn ids are below 0; another would be taken for a detected face.
    EXPECT_NE(damage_of([] { pd::unpack_manual(parse("{\"id\":2,\"checkpoints\":[[0,[1,2,3,4]]]}")); }), "(no damage)");
}

TEST(ProjectFormat, ReviewOfNoneIsWrittenWithEveryKeyAndReadsBackEmpty)
{
    EXPECT_EQ(json_text::dump(pd::pack_review(std::nullopt)),
              "{\"tracks\":{},\"blur_strength\":null,\"margins\":null,\"margin\":null,\"cover\":null,"
              "\"voice_mode\":null,\"mute_ranges\":[],\"voice_ranges\":[],\"voice_range_modes\":[]}");
    EXPECT_EQ(pd::unpack_review(pd::pack_review(std::nullopt)), ReviewState{});
    // Anything Python counts as false stands for no review; a list with something in it does not.
    for (const char* falsy : {"false", "0", "\"\"", "[]", "null", "{}"}) EXPECT_EQ(pd::unpack_review(parse(falsy)), ReviewState{});
    EXPECT_EQ(damage_of([] { pd::unpack_review(parse("[1]")); }), "the review is not a set of decisions");
    EXPECT_EQ(damage_of([] { pd::unpack_review(parse("{\"tracks\":{\"1\":5}}")); }), "a face's decision is not readable");
    // The on/off setting must be a real boolean; 1 is not taken for true.
    EXPECT_EQ(damage_of([] { pd::unpack_review(parse("{\"tracks\":{\"1\":{\"enabled\":1}}}")); }),
              "a face's on/off setting is not readable");
    // A decision without \"enabled\" counts as switched on.
    const ReviewState s = pd::unpack_review(parse("{\"tracks\":{\"7\":{\"shape\":\"eyes\",\"cover\":null}}}"));
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].first, 7);
    EXPECT_EQ(s.tracks[0].second, (TrackSettings{true, "eyes", std::nullopt}));
}

// A disguised stretch written with its tone as a third value keeps that tone over the list's.
TEST(ProjectFormat, AStretchsOwnToneWinsOverTheToneList)
{
    struct Case { const char* review; std::vector<std::optional<QString>> modes; };
    // A tone of its own that is unknown, such as \"hum\", leaves the stretch without a tone and
    // does not bring back the list's \"lower\". In the last case the second stretch has neither
    // its own tone nor a list entry at its position.
    for (const Case& c : {Case{"{\"voice_ranges\":[[10,20,\"much_lower\"]],\"voice_range_modes\":[\"lower\"]}", {"much_lower"}},
                          Case{"{\"voice_ranges\":[[10,20,\"hum\"]],\"voice_range_modes\":[\"lower\"]}", {std::nullopt}},
                          Case{"{\"voice_ranges\":[[10,50,\"higher\"],[60,90]],\"voice_range_modes\":[\"lower\"]}",
                               {"higher", std::nullopt}}}) {
        const ReviewState s = pd::unpack_review(parse(c.review));
        EXPECT_EQ(s.voice_range_modes, c.modes) << c.review;
        // The two lists are read side by side by index, so their lengths have to match.
        EXPECT_EQ(s.voice_ranges.size(), c.modes.size()) << c.review;
    }
}

// Values that a reader downstream could not use take the review's default, with a log line.
TEST(ProjectFormat, ReviewValuesAreCheckedWhereTheyAreRead)
{
    struct Case { const char* review; ReviewState expected; };
    ReviewState margins_default;
    // One bad margin is replaced alone: the infinite ellipse becomes 0.2 and the other two stay as
    // stored.
    margins_default.margins = ShapeMargins{{"rect", 0.2}, {"eyes", 0.3}, {"ellipse", 0.2}};
    ReviewState ranges_kept;
    ranges_kept.mute_ranges = {{4, 9}};
    ranges_kept.voice_ranges = {{1, 3}, {5, 6}};
    // Tones are matched by position before bad stretches are dropped. [2,2] is empty and goes
    // together with its \"lower\", so [5,6.0] still gets \"much_higher\" and not its neighbour's
    // tone. The unknown \"alien\" leaves [1,3] without one.
    ranges_kept.voice_range_modes = {std::nullopt, QString("much_higher")};
    ReviewState in_range;
    // The one row made of usable values: 201 is accepted where 202 is not, and a margin of 0
    // counts as set.
    in_range.blur_strength = 201;
    in_range.voice_mode = "much_lower";
    in_range.margin = 0.0;
    const std::vector<Case> cases = {
        {"{\"blur_strength\":2}", {}},
        {"{\"blur_strength\":202}", {}},
        {"{\"blur_strength\":\"15\"}", {}},
        {"{\"blur_strength\":15.0}", {}},
        {"{\"blur_strength\":true}", {}},
        {"{\"blur_strength\":201,\"voice_mode\":\"much_lower\",\"margin\":0}", in_range},
        {"{\"margin\":NaN}", {}},
        {"{\"margin\":\"0.3\"}", {}},
        {"{\"margins\":5}", {}},
        {"{\"margins\":{\"rect\":0.2,\"eyes\":0.3,\"ellipse\":Infinity}}", margins_default},
        {"{\"voice_mode\":\"robot\"}", {}},
        {"{\"voice_mode\":3}", {}},
        {"{\"cover\":7}", {}},
        {"{\"mute_ranges\":[[4,9],[9,4],[3,3],[1.5,2],[\"1\",2],[1],true,[1,true]],"
         "\"voice_ranges\":[[1,3],[2,2],[5,6.0]],\"voice_range_modes\":[\"alien\",\"lower\",\"much_higher\"]}",
         ranges_kept},
        {"{\"mute_ranges\":{\"a\":1}}", {}},
    };
    for (const Case& c : cases) {
        log::Capture capture(log::Level::Warning);
        EXPECT_EQ(pd::unpack_review(parse(c.review)), c.expected) << c.review;
        // Every row but the usable one must leave a warning, so no setting is replaced silently.
        const bool fits = c.expected == in_range;
        EXPECT_EQ(capture.messages("project").empty(), fits) << c.review;
    }
}

TEST(ProjectFormat, ReviewWrittenByThisProgramReadsBackUnchanged)
{
    const ReviewState s = test::every_decision();
    log::Capture capture(log::Level::Warning);
    EXPECT_EQ(pd::unpack_review(json_text::parse(json_text::dump(pd::pack_review(s)))), s);
    // A warning here would mean that the writer produces values its own reader rejects.
    EXPECT_TRUE(capture.messages("project").empty());
}

TEST(ProjectFormat, ConversionsOfStoredValues)
{
    // Cutting goes toward zero, so -640.9 gives -640 and not -641.
    EXPECT_EQ(pd::to_int(parse("640.9"), "w"), 640);
    EXPECT_EQ(pd::to_int(parse("-640.9"), "w"), -640);
    EXPECT_EQ(pd::to_int(parse("\" 640 \""), "w"), 640);
    EXPECT_EQ(pd::to_int(parse("true"), "w"), 1);
    // Text must hold a whole number, unlike a JSON real: 6.5 would be cut, but \"6.5\" is refused.
    // 1e300 is finite yet far outside an int.
    for (const char* bad : {"\"abc\"", "Infinity", "NaN", "null", "[]", "{}", "\"6.5\"", "1e300", "\"\""})
        EXPECT_THROW(pd::to_int(parse(bad), "w"), pd::Damage) << bad;
    EXPECT_EQ(pd::to_real(parse("\"2.5\""), "r"), 2.5);
    EXPECT_EQ(pd::to_real(parse("false"), "r"), 0.0);
    EXPECT_EQ(pd::to_real(parse("7"), "r"), 7.0);
    for (const char* bad : {"\"x\"", "null", "[1]", "\"+-1\""}) EXPECT_THROW(pd::to_real(parse(bad), "r"), pd::Damage) << bad;
    // Follows Python's truth rules: text is false only when empty, so \"0\" is true, and NaN is
    // true because it is not zero.
    for (const char* no : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(pd::truthy(parse(no))) << no;
    for (const char* yes : {"true", "-1", "0.5", "\"0\"", "[0]", "{\"a\":0}", "NaN"}) EXPECT_TRUE(pd::truthy(parse(yes))) << yes;
    // Windows and Unix paths are both cut on any system, since a project may be opened on another
    // one than it was saved on. \"D:a.mp4\" has a drive but no separator.
    EXPECT_EQ(pd::final_component("C:\\clips\\a.mp4"), "a.mp4");
    EXPECT_EQ(pd::final_component("D:a.mp4"), "a.mp4");
    EXPECT_EQ(pd::final_component("/x/y/b.mov"), "b.mov");
}

TEST(ProjectFormat, SavedAtIsLocalTimeToWholeSecondsWithItsOffset)
{
    // The 900 ms tell cutting from rounding: rounded up, the time would land on the next day.
    const QDateTime utc(QDate(2026, 3, 1), QTime(23, 59, 59, 900), Qt::UTC);
    EXPECT_EQ(pd::saved_at_text(utc), "2026-03-01T23:59:59+00:00");
    // The offset has to move the clock as well as be written: 23:59:59 less 5:30 is 18:29:59, and
    // an hour more crosses into the next day.
    EXPECT_EQ(pd::saved_at_text(utc.toOffsetFromUtc(-(5 * 3600 + 30 * 60))), "2026-03-01T18:29:59-05:30");
    EXPECT_EQ(pd::saved_at_text(utc.toOffsetFromUtc(3600)), "2026-03-02T00:59:59+01:00");
}

} // namespace
} // namespace veilmark
