/*
 * Checks the figures and phrases that sum up an export: how many regions were covered or left out,
 * which pictures covered them, which margins applied and which stretches were silenced. The tests
 * build an analysis with a chosen set of live ids, pair it with settings keyed by track id and
 * pass both to the counting and cover functions, with an optional default cover as the third
 * argument. The shape names gathered by the count then feed the margin wording. The live ids
 * decide what is a region, so settings for other ids must leave no trace in the results.
 */
#include <gtest/gtest.h>

#include "render/export_media.h"
#include "render/export_record_summary.h"
#include "render/stickers.h"
#include "support/test_env.h"

namespace veilmark::export_record {
namespace {

using export_test::settings;
using renderer::TrackSettingsMap;

const QString ROBOT = QStringLiteral("emoji:\U0001F916");
const QString CAT = QStringLiteral("emoji:\U0001F431");

// A video analysis whose live ids are `ids`; the negative ones are hand-drawn, followed when
// listed in `followed`.
AnalysisResult analysis_with(const std::set<int>& ids, const std::set<int>& followed = {})
{
    // The ten frames hold no boxes, so the tallies in these tests rest on the id set, the manual
    // tracks and the settings.
    AnalysisResult a(25.0, 320, 240, 10, FrameTracks(10), ids);
    for (int id : ids)
        if (id < 0) a.manual_tracks.insert_or_assign(ManualTrack(id, 0, Box{0, 0, 10, 10}, followed.count(id) > 0));
    return a;
}

std::map<QString, int> shapes(std::initializer_list<std::pair<const char*, int>> items)
{
    std::map<QString, int> m;
    // A label given twice would keep its last number instead of adding up.
    for (const auto& [k, v] : items) m[QString::fromUtf8(k)] = v;
    return m;
}

TEST(ExportRecordCounts, CountsTheLiveTracksAsTheExportCoversThem)
{
    // 1, 2, 3 detected; -1 added by hand; -2 followed; 7 was joined away and -3 removed: both
    // keep stale settings but are no longer regions. Track 3 has no settings: a rectangle.
    AnalysisResult a = analysis_with({1, 2, 3, -1, -2}, {-2});
    // Added after construction, so -3 stays out of the live set although it has both a manual
    // track and settings. Were it counted, its followed flag would raise tracked from 1 to 2.
    a.manual_tracks.insert_or_assign(ManualTrack(-3, 0, Box{0, 0, 5, 5}, true)); // not live
    const TrackSettingsMap ts{
        {1, settings("ellipse")},
        {2, settings("eyes", false)},
        {-1, settings("sticker", true, ROBOT)},
        {-2, settings("triangle")},
        {7, settings("ellipse")},
        {-3, settings("rect", false)},
    };
    // Blurred is 4 from tracks 1, 3, -1 and -2; track 2 is switched off and is the one excluded.
    const RegionCounts c = detail::counts(a, ts, std::nullopt);
    EXPECT_EQ(c.detected, 3);
    EXPECT_EQ(c.manual, 1);
    EXPECT_EQ(c.tracked, 1);
    EXPECT_EQ(c.blurred, 4);
    EXPECT_EQ(c.excluded, 1);
    // The labels are the record's wording, not the setting names: "ellipse" becomes "oval" and
    // "sticker" becomes "cover image". The eye strip is absent because track 2 is disabled.
    EXPECT_EQ(c.shapes, shapes({{"oval", 1}, {"cover image", 1}, {"triangle", 1}, {"rectangle", 1}}));
    // Both splits cover the same live regions, so the sums must agree: 3 + 1 + 1 = 4 + 1.
    EXPECT_EQ(c.detected + c.manual + c.tracked, c.blurred + c.excluded);

    // The same settings against an empty analysis give zeros throughout.
    const RegionCounts none = detail::counts(analysis_with({}), ts, std::nullopt);
    EXPECT_EQ(none, RegionCounts{});
}

TEST(ExportRecordCounts, ACoverImageWithoutAnyPictureIsBlurOnly)
{
    const AnalysisResult a = analysis_with({1, 2, 3});
    const TrackSettingsMap ts{
        {1, settings("sticker")},                           // no own cover, no default
        {2, settings("sticker", true, QStringLiteral(""))}, // an empty own cover is none
        {3, settings("sticker", true, CAT)},
    };
    const RegionCounts c = detail::counts(a, ts, std::nullopt);
    EXPECT_EQ(c.blurred, 3);
    EXPECT_EQ(c.shapes, shapes({{"rectangle", 2}, {"cover image", 1}}));
    // Drawn as a blur, but with the cover image's margin: that is the one the record states.
    EXPECT_EQ(c.margin_shapes, std::set<QString>{QStringLiteral("sticker")});
    // Track 1 alone is tallied as a rectangle, yet its margin must be the sticker's 0.50 and not
    // the rectangle's 0.20.
    const RegionCounts lone = detail::counts(analysis_with({1}), ts, std::nullopt);
    ShapeMargins wide_covers{{QStringLiteral("rect"), 0.2}, {QStringLiteral("sticker"), 0.5}};
    EXPECT_EQ(detail::margin_text(blur::Margin(wide_covers), lone.margin_shapes), QStringLiteral("0.50"));
    const std::vector<CoverUse> uses = detail::cover_usage(a, ts, std::nullopt);
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0], CoverUse(CAT, 1));

    // With a default cover all three wear a picture.
    EXPECT_EQ(detail::counts(a, ts, ROBOT).shapes, shapes({{"cover image", 3}}));
    // The default fills in for tracks 1 and 2, while track 3 keeps its own picture.
    EXPECT_EQ(detail::cover_usage(a, ts, ROBOT), (std::vector<CoverUse>{{ROBOT, 2}, {CAT, 1}}));
}

TEST(ExportRecordCoverUsage, OrdersByCountThenLabelThenFirstMet)
{
    const QString pic = QStringLiteral("/pictures/zebra.png");
    const AnalysisResult a = analysis_with({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const TrackSettingsMap ts{
        {1, settings("sticker", true, ROBOT)},
        {2, settings("sticker", true, ROBOT)},
        {3, settings("sticker", true, CAT)},
        {4, settings("sticker", true, CAT)},
        {5, settings("sticker", true, pic)},
        {6, settings("sticker", true, pic)},
        {7, settings("sticker", true, pic)},
        {8, settings("sticker", false, pic)},       // disabled: never counted
        {9, settings("ellipse", true, pic)},        // not a cover shape
        {10, settings("sticker", true, QStringLiteral("/b/lower.png"))},
        {11, settings("sticker", true, QStringLiteral("/a/Upper.png"))},
        {99, settings("sticker", true, pic)},       // no longer in the analysis
    };
    // The picture leads with 3. Robot and cat tie at 2, and the cat goes first although the robot
    // is met earlier, at id 1. The two single covers also come out against id order, 11 before 10.
    const std::vector<CoverUse> uses = detail::cover_usage(a, ts, std::nullopt);
    const std::vector<CoverUse> expected{{pic, 3}, {CAT, 2}, {ROBOT, 2},
                                         {QStringLiteral("/a/Upper.png"), 1}, {QStringLiteral("/b/lower.png"), 1}};
    EXPECT_EQ(uses, expected);
    // The covers listed are exactly the regions tallied as cover images.
    int listed = 0;
    // The sum is 3 + 2 + 2 + 1 + 1 = 9, for tracks 1 to 7, 10 and 11.
    for (const auto& u : uses) listed += u.second;
    EXPECT_EQ(listed, detail::counts(a, ts, std::nullopt).shapes.at(QStringLiteral("cover image")));

    // An own cover equal to the default joins the default's pair.
    const AnalysisResult b = analysis_with({1, 2});
    EXPECT_EQ(detail::cover_usage(b, {{1, settings("sticker", true, CAT)}, {2, settings("sticker")}}, CAT),
              (std::vector<CoverUse>{{CAT, 2}}));
    // Without settings both regions are plain rectangles, so a default cover alone gives no entry.
    EXPECT_TRUE(detail::cover_usage(b, {}, CAT).empty());
}

TEST(ExportRecordMarginText, StatesTheMarginOfEachShapeDrawn)
{
    auto keys = [](std::initializer_list<const char*> items) {
        std::set<QString> out;
        for (const char* k : items) out.insert(QString::fromLatin1(k));
        return out;
    };
    auto m = [](std::initializer_list<std::pair<const char*, double>> items) {
        ShapeMargins out;
        for (const auto& [k, v] : items) out.emplace_back(QString::fromLatin1(k), v);
        return blur::Margin(out);
    };
    const auto rect_oval = keys({"rect", "ellipse"});
    const auto oval = keys({"ellipse"});
    const auto oval_cover = keys({"ellipse", "sticker"});
    struct Case
    {
        blur::Margin margin;
        std::set<QString> drawn;
        const char* expected;
    };
    // One number is printed when the drawn shapes agree at two decimals, which is why 0.20 and
    // 0.20001 merge. A shape without its own entry takes the rectangle's margin: with rect 0.3 and
    // ellipse 0.1, a triangle gets 0.30. With nothing drawn the rectangle's value is stated. In
    // the longer form the rectangle comes before the eye strip, although "eyes" sorts before
    // "rect" in the set.
    const Case cases[] = {
        {0.25, oval, "0.25"},
        {blur::Margin(), oval, "0.20"},
        {m({{"rect", 0.2}, {"ellipse", 0.35}}), rect_oval, "per cover type: rectangle 0.20, oval 0.35"},
        {m({{"rect", 0.2}, {"ellipse", 0.35}}), oval, "0.35"},
        {m({{"rect", 0.2}, {"ellipse", 0.35}}), {}, "0.20"},
        {m({}), oval_cover, "0.20"},
        {m({{"rect", 0.3}}), oval_cover, "0.30"},
        {m({{"rect", 0.2}, {"ellipse", 0.20001}}), rect_oval, "0.20"},
        {m({{"rect", 0.2}, {"eyes", 0.1}, {"sticker", 0.5}}),
         keys({"rect", "eyes", "sticker"}),
         "per cover type: rectangle 0.20, eye strip 0.10, cover image 0.50"},
        {m({{"rect", 0.3}, {"ellipse", 0.1}}), keys({"triangle"}), "0.30"},
        // The values the export applies: an unreadable entry is the default, a negative one 0.
        {m({{"rect", std::nan("")}, {"ellipse", -0.4}}), rect_oval, "per cover type: rectangle 0.20, oval 0.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::margin_text(c.margin, c.drawn), QString::fromLatin1(c.expected));
}

TEST(ExportRecordMute, DescribesTheSilencedStretches)
{
    EXPECT_EQ(detail::describe_mute({}), QStringLiteral("none"));
    EXPECT_EQ(detail::describe_mute({{1.0, 3.5}}), QStringLiteral("1 stretch, 2.5s total (0:01.00-0:03.50)"));
    // The total adds the lengths, 1.2 + 4.5 = 5.7, and the brackets list the stretches in order.
    EXPECT_EQ(detail::describe_mute({{1.0, 2.2}, {65.5, 70.0}}),
              QStringLiteral("2 stretches, 5.7s total (0:01.00-0:02.20, 1:05.50-1:10.00)"));
    // Minutes run past 59 without turning into hours, so 3600.5 seconds reads 60:00.50.
    EXPECT_EQ(detail::describe_mute({{0.0, 0.4}, {3599.0, 3600.5}}),
              QStringLiteral("2 stretches, 1.9s total (0:00.00-0:00.40, 59:59.00-60:00.50)"));
}

} // namespace
} // namespace veilmark::export_record
