/*
 * Pins down the check that judges five landmarks against a face box, and the vote counting built
 * on its verdicts. One helper turns a face described in eye distances into ten pixel coordinates;
 * check returns either a plausible verdict without a reason or an implausible one naming the first
 * band that fails. Votes gathers such verdicts by track id, and suspect_ids picks the ids whose
 * share of implausible detections is high enough. The reasons are compared as text, so these tests
 * depend on the default language being installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/i18n.h"
#include "detection/face_geometry.h"

using namespace veilmark;
using namespace veilmark::face_geometry;

namespace {

// Compared word for word with what check returns, so rewording a message there means changing it
// here too.
const QString EYES = QStringLiteral("the eyes are the wrong distance apart for this box");
const QString NOSE_BELOW = QStringLiteral("the nose isn't below the eyes");
const QString MOUTH_BELOW = QStringLiteral("the mouth isn't below the eyes");
const QString MOUTH_ABOVE = QStringLiteral("the mouth is above the nose");
const QString MOUTH_WIDE = QStringLiteral("the mouth is the wrong width for the eyes");
const QString NOSE_SIDE = QStringLiteral("the nose is off to one side");
const QString MOUTH_SIDE = QStringLiteral("the mouth is off to one side");

// The canonical 112 x 112 alignment template.
const std::vector<double> TEMPLATE = {38.29, 51.70, 73.53, 51.50, 56.03, 71.74, 41.55, 92.37, 70.73, 92.20};

// Landmarks given in the face's own frame: eyes 40 pixels apart, level, centred on
// (100, 100); nose and mouth centre in eye units, mouth width in eye units.
struct Face
{
    double nose_x = 0.0;
    double nose_y = 0.57;
    double mouth_x = 0.0;
    double mouth_y = 1.15;
    double mouth_width = 0.83;
    // The one value in pixels: the offsets above are multiplied by it, so changing it scales the
    // whole face. Against the 100-pixel-wide BOX the default is 0.4 of the width.
    double eye_span = 40.0;
};

std::vector<double> marks_of(const Face& f)
{
    // The default face comes out with eyes at (80, 100) and (120, 100), the nose at (100, 122.8)
    // and mouth corners at (83.4, 146) and (116.6, 146).
    const double e = f.eye_span;
    return {100 - e / 2,
            100,
            100 + e / 2,
            100,
            100 + f.nose_x * e,
            100 + f.nose_y * e,
            100 + (f.mouth_x - f.mouth_width / 2) * e,
            100 + f.mouth_y * e,
            100 + (f.mouth_x + f.mouth_width / 2) * e,
            100 + f.mouth_y * e};
}

// A box 100 pixels wide around the face.
const std::vector<double> BOX = {50, 60, 150, 200};

// A missing reason becomes "(none)", so plausible and implausible cases go through the same
// comparison and a failure prints readable text.
std::string text(const std::optional<QString>& s) { return s ? s->toStdString() : "(none)"; }

} // namespace

TEST(FaceGeometry, TemplateFacePassesAtAnyRotation)
{
    const std::vector<double> box = {0, 0, 112, 112};
    const Verdict upright = check(box, TEMPLATE);
    EXPECT_TRUE(upright.plausible);
    EXPECT_FALSE(upright.reason.has_value());
    for (int degrees = 0; degrees < 360; degrees += 15) {
        SCOPED_TRACE("angle " + std::to_string(degrees));
        const double a = degrees * std::numbers::pi / 180.0;
        std::vector<double> turned(10);
        // Each point turns about (56, 56), the centre of the box, while the box stays as it is. At
        // 180 degrees the nose lies above the eyes in the picture, so this passes only if "below"
        // is measured in the face's own frame and not along the picture's y axis.
        for (int i = 0; i < 5; ++i) {
            const double dx = TEMPLATE[2 * i] - 56.0;
            const double dy = TEMPLATE[2 * i + 1] - 56.0;
            turned[2 * i] = 56.0 + dx * std::cos(a) - dy * std::sin(a);
            turned[2 * i + 1] = 56.0 + dx * std::sin(a) + dy * std::cos(a);
        }
        EXPECT_TRUE(check(box, turned).plausible) << text(check(box, turned).reason);
    }
}

TEST(FaceGeometry, BandEdgesPassAndJustBeyondFails)
{
    struct Case
    {
        std::string name;
        Face face;
        std::optional<QString> reason; // none: plausible
    };
    // Starts from the plausible default face and applies the change, so a case departs from it
    // only in the fields it names.
    const auto with = [](auto change) {
        Face f;
        change(f);
        return f;
    };
    // Limits are approached from both sides. With eyes 40 pixels apart, a nose 1.4 below is 56
    // pixels and passes, while 1.425 is 57 and fails. Some cases move a second landmark as well:
    // with the nose at 1.4 the default mouth at 1.15 would be 0.25 above it, beyond the 0.1
    // allowed, so the mouth goes down to 1.5.
    const std::vector<Case> cases = {
        {"typical face", Face{}, std::nullopt},
        {"nose 0.1 below", with([](Face& f) { f.nose_y = 0.1; }), std::nullopt},
        {"nose 1.4 below", with([](Face& f) { f.nose_y = 1.4; f.mouth_y = 1.5; }), std::nullopt},
        {"nose 0.0975 below", with([](Face& f) { f.nose_y = 0.0975; }), NOSE_BELOW},
        {"nose 1.425 below", with([](Face& f) { f.nose_y = 1.425; f.mouth_y = 1.5; }), NOSE_BELOW},
        {"mouth 0.5 below", with([](Face& f) { f.mouth_y = 0.5; }), std::nullopt},
        {"mouth 2.4 below", with([](Face& f) { f.mouth_y = 2.4; }), std::nullopt},
        {"mouth 0.475 below", with([](Face& f) { f.mouth_y = 0.475; f.nose_y = 0.5; }), MOUTH_BELOW},
        {"mouth 2.425 below", with([](Face& f) { f.mouth_y = 2.425; }), MOUTH_BELOW},
        {"mouth 0.1 above the nose", with([](Face& f) { f.nose_y = 1.0; f.mouth_y = 0.9; }), std::nullopt},
        {"mouth 0.11 above the nose", with([](Face& f) { f.nose_y = 1.0; f.mouth_y = 0.89; }), MOUTH_ABOVE},
        {"mouth 0.3 wide", with([](Face& f) { f.mouth_width = 0.3; }), std::nullopt},
        {"mouth 1.9 wide", with([](Face& f) { f.mouth_width = 1.9; }), std::nullopt},
        {"mouth 0.275 wide", with([](Face& f) { f.mouth_width = 0.275; }), MOUTH_WIDE},
        {"mouth 1.925 wide", with([](Face& f) { f.mouth_width = 1.925; }), MOUTH_WIDE},
        {"nose 1.0 to the side", with([](Face& f) { f.nose_x = 1.0; }), std::nullopt},
        {"nose -1.0 to the side", with([](Face& f) { f.nose_x = -1.0; }), std::nullopt},
        {"nose 1.025 to the side", with([](Face& f) { f.nose_x = 1.025; }), NOSE_SIDE},
        {"mouth 1.0 to the side", with([](Face& f) { f.mouth_x = -1.0; }), std::nullopt},
        {"mouth 1.025 to the side", with([](Face& f) { f.mouth_x = -1.025; }), MOUTH_SIDE},
        // Eye separation against the 100-pixel box.
        {"eyes 0.12 of the box", with([](Face& f) { f.eye_span = 12; }), std::nullopt},
        {"eyes 0.9 of the box", with([](Face& f) { f.eye_span = 90; }), std::nullopt},
        {"eyes 0.11 of the box", with([](Face& f) { f.eye_span = 11; }), EYES},
        {"eyes 0.91 of the box", with([](Face& f) { f.eye_span = 91; }), EYES},
        // Several faults: the earliest test names it.
        {"nose above the eyes and mouth aside", with([](Face& f) { f.nose_y = -0.3; f.mouth_x = 1.5; }), NOSE_BELOW},
        {"mouth too wide and nose aside", with([](Face& f) { f.mouth_width = 2.5; f.nose_x = 1.5; }), MOUTH_WIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = check(BOX, marks_of(c.face));
        EXPECT_EQ(v.plausible, !c.reason.has_value());
        EXPECT_EQ(text(v.reason), text(c.reason));
    }
}

TEST(FaceGeometry, MissingOrDegenerateInputIsPlausible)
{
    // The nose sits 80 pixels above the eyes, which fails on a proper box. The assertion below
    // confirms it, so a plausible verdict in the cases can only come from the missing or
    // degenerate input.
    const std::vector<double> marks = marks_of(Face{.nose_y = -2.0});
    ASSERT_FALSE(check(BOX, marks).plausible);

    struct Case
    {
        std::string name;
        std::vector<double> box;
        std::vector<double> marks;
    };
    std::vector<double> nine(marks.begin(), marks.begin() + 9);
    // With both eyes on one point the eye distance is zero, which leaves no unit to measure the
    // nose and mouth in.
    std::vector<double> same_eyes = marks;
    same_eyes[2] = same_eyes[0];
    same_eyes[3] = same_eyes[1];
    const std::vector<Case> cases = {
        {"no box", {}, marks},
        {"no marks", BOX, {}},
        {"nine numbers", BOX, nine},
        {"x2 equal to x1", {50, 60, 50, 200}, marks},
        {"y2 equal to y1", {50, 60, 150, 60}, marks},
        {"negative width", {150, 60, 50, 200}, marks},
        {"both eyes on one point", BOX, same_eyes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = check(c.box, c.marks);
        EXPECT_TRUE(v.plausible);
        EXPECT_FALSE(v.reason.has_value());
    }
    EXPECT_TRUE(check(Box{50, 60, 150, 200}, std::nullopt).plausible);
}

TEST(FaceGeometry, ExtraNumbersAreIgnoredAndShortBoxesAreCallerErrors)
{
    // The nose fault must still be found with two numbers too many, which shows that the first ten
    // are judged and the list is not dismissed as malformed.
    std::vector<double> twelve = marks_of(Face{.nose_y = -2.0});
    twelve.push_back(0);
    twelve.push_back(0);
    EXPECT_EQ(text(check(BOX, twelve).reason), text(NOSE_BELOW));
    std::vector<double> five_box = BOX;
    five_box.push_back(-1000);
    EXPECT_EQ(text(check(five_box, twelve).reason), text(NOSE_BELOW));
    EXPECT_TRUE(check(five_box, marks_of(Face{})).plausible);

    // Starts at one because an empty box counts as missing and is plausible; only a box of one to
    // three numbers throws.
    for (std::size_t n = 1; n <= 3; ++n) {
        const std::vector<double> short_box(BOX.begin(), BOX.begin() + static_cast<long>(n));
        EXPECT_THROW(check(short_box, marks_of(Face{})), std::invalid_argument);
        Votes votes;
        EXPECT_THROW(votes.offer(1, short_box, marks_of(Face{})), std::invalid_argument);
        // The refused offer must leave no entry for id 1, or a caller that catches the error would
        // go on with a detection counted that was never judged.
        EXPECT_TRUE(votes.counts.empty());
    }
}

TEST(FaceGeometry, NanFailsTheFirstBandItReaches)
{
    // Ordered comparisons with NaN are false, so a band has to ask whether the value lies inside
    // it; asking whether it lies outside would let NaN pass. The three indices are an eye's x, the
    // nose's y and a mouth corner's y, each reaching a later band than the one before.
    std::vector<double> marks = marks_of(Face{});
    marks[0] = std::nan("");
    EXPECT_EQ(text(check(BOX, marks).reason), text(EYES));
    marks = marks_of(Face{});
    marks[5] = std::nan("");
    EXPECT_EQ(text(check(BOX, marks).reason), text(NOSE_BELOW));
    marks = marks_of(Face{});
    marks[9] = std::nan("");
    EXPECT_EQ(text(check(BOX, marks).reason), text(MOUTH_BELOW));
}

TEST(FaceGeometry, ReasonsAreTranslatedWhenTheyAreMade)
{
    i18n::install(QString::fromUtf8(i18n::PSEUDO));
    const Verdict v = check(BOX, marks_of(Face{.nose_y = -2.0}));
    const QString translated = _("the nose isn't below the eyes");
    // The default language is put back before the assertions, since a failing ASSERT leaves the
    // test at once and would hand the pseudo language to the tests after it.
    i18n::install(QString::fromUtf8(i18n::DEFAULT));
    ASSERT_TRUE(v.reason.has_value());
    EXPECT_EQ(*v.reason, translated);
    // Without this difference the comparison above would also hold for a reason that was never
    // translated.
    EXPECT_NE(*v.reason, NOSE_BELOW);
    EXPECT_EQ(text(check(BOX, marks_of(Face{.nose_y = -2.0})).reason), text(NOSE_BELOW));
}

TEST(FaceGeometry, VotesCountEveryDetectionAndKeepTheFirstReason)
{
    Votes votes;
    // Track 5 gets a mouth that is too wide, a good face, then a nose above the eyes: two
    // implausible out of three, with the mouth's reason kept because it came first.
    votes.offer(5, BOX, marks_of(Face{.mouth_width = 2.5}));
    votes.offer(5, BOX, marks_of(Face{}));
    votes.offer(5, BOX, marks_of(Face{.nose_y = -1.0}));
    votes.offer(6, Box{50, 60, 150, 200}, std::nullopt); // no landmarks: counted as plausible
    Landmarks lm{};
    const auto good = marks_of(Face{});
    std::copy(good.begin(), good.end(), lm.begin());
    votes.offer(6, Box{50, 60, 150, 200}, lm);

    // Each pair is the implausible detections, then all detections.
    EXPECT_EQ(votes.counts.at(5), (std::array<int, 2>{2, 3}));
    EXPECT_EQ(votes.counts.at(6), (std::array<int, 2>{0, 2}));
    EXPECT_EQ(votes.reasons.size(), 1u);
    EXPECT_EQ(votes.reasons.at(5), MOUTH_WIDE);
    const VoteMap map = votes.as_dict();
    EXPECT_EQ(map, (VoteMap{{5, {2, 3}}, {6, {0, 2}}}));
    // A fresh copy: later offers do not reach it.
    votes.offer(5, BOX, marks_of(Face{}));
    EXPECT_EQ(map.at(5), (std::pair<int, int>{2, 3}));
}

TEST(FaceGeometry, TwoThirdsOfTheDetectionsMarkATrack)
{
    // The implausible detections needed for totals 1 to 10.
    const int needed[] = {1, 2, 2, 3, 4, 4, 5, 6, 6, 7};
    for (int total = 1; total <= 10; ++total) {
        SCOPED_TRACE("total " + std::to_string(total));
        const int n = needed[total - 1];
        // Track 1 has just enough implausible detections and track 2 one fewer. For a total of 4
        // that is 3 (9 >= 8, suspect) against 2 (6 < 8, not suspect).
        const VoteMap votes = {{1, {n, total}}, {2, {n - 1, total}}};
        EXPECT_EQ(suspect_ids(votes, 1), (std::set<int>{1}));
        // Checks the table itself against the two-thirds rule in whole numbers, free of rounding.
        EXPECT_EQ(3 * n >= 2 * total, true);
        EXPECT_EQ(3 * (n - 1) >= 2 * total, false);
    }

    // Tracks 1 (9 >= 8) and 5 (21 >= 20) reach two thirds; tracks 2 (6 < 8) and 6 (18 < 20) do
    // not. Track 3 has the share but only three detections, too few for the default minimum. Track
    // 4 would meet the share as 0 >= 0, so it has to be excluded by its lack of detections.
    const VoteMap video = {{1, {3, 4}}, {2, {2, 4}}, {3, {3, 3}}, {4, {0, 0}}, {5, {7, 10}}, {6, {6, 10}}};
    EXPECT_EQ(suspect_ids(video), (std::set<int>{1, 5}));
    EXPECT_EQ(suspect_ids(&video, Votes::MIN_DETECTIONS), (std::set<int>{1, 5}));
    // Three of three counts only where a single frame decides.
    EXPECT_EQ(suspect_ids(video, 1), (std::set<int>{1, 3, 5}));
    // (0, 0) is never suspect.
    EXPECT_EQ(suspect_ids(VoteMap{{4, {0, 0}}}, 0), (std::set<int>{}));

    EXPECT_TRUE(suspect_ids(nullptr).empty());
    EXPECT_TRUE(suspect_ids(VoteMap{}).empty());
}

TEST(FaceGeometry, StillImageMarksItsOneImplausibleFace)
{
    Votes votes;
    votes.offer(1, BOX, marks_of(Face{.nose_y = -2.0}));
    votes.offer(2, BOX, marks_of(Face{}));
    const VoteMap map = votes.as_dict();
    // A still image gives each face a single detection, so the minimum has to be lowered to 1;
    // with the default, as the next line shows, nothing would be marked.
    EXPECT_EQ(suspect_ids(map, 1), (std::set<int>{1}));
    EXPECT_TRUE(suspect_ids(map).empty());
}
