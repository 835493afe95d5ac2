/*
 * Feeds hand-built analysis results, scans and selections to the functions that decide what the
 * face list shows, and compares the plain values they return. No page, widget or decoder is
 * created, so rows are stood for by ids: negative for hand-drawn boxes, positive for detected
 * faces. The first four tests cover the row order, time range, header and check badge, the last
 * three the filter and the selection. Each test builds its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "review/face_list.h"

namespace veilmark::review {
namespace {

TEST(FaceList, HandDrawnBoxesComeFirstThenFacesInTheOrderTheyAppear)
{
    AnalysisResult a(25.0, 640, 360, 200, FrameTracks(200), {3, 5, 7});
    a.manual_tracks.insert_or_assign(ManualTrack(-1, 10, Box{0, 0, 10, 10}));
    a.manual_tracks.insert_or_assign(ManualTrack(-2, 20, Box{0, 0, 10, 10}, true));
    a.manual_tracks.insert_or_assign(ManualTrack(-3, 190, Box{0, 0, 10, 10}));
    // Faces 3 and 7 share frame 30, so the lower id goes first. Box -3 starts at frame 190, later
    // than every face, and must still stand above them.
    const std::map<int, std::pair<int, Box>> first_seen{
        {7, {30, Box{}}}, {3, {30, Box{}}}, {5, {10, Box{}}}, {-1, {10, Box{}}}, {-2, {20, Box{}}}, {-3, {190, Box{}}}};
    // The first number of each pair is the face's running number, counted from 1 over detected
    // faces. Hand-drawn boxes carry 0 and use up no number, so face 5 is still number 1.
    EXPECT_EQ(ordered_ids(first_seen),
              (std::vector<std::pair<int, int>>{{0, -1}, {0, -2}, {0, -3}, {1, 5}, {2, 3}, {3, 7}}));
    EXPECT_EQ(track_kind(a, -1), QStringLiteral("manual"));
    EXPECT_EQ(track_kind(a, -2), QStringLiteral("object"));
    EXPECT_EQ(track_kind(a, 5), QStringLiteral("auto"));
    EXPECT_TRUE(ordered_ids({}).empty());
}

TEST(FaceList, TheRangeReadsLikeAVideoTimestamp)
{
    // At 25 frames a second a time is the frame divided by 25 and cut to whole seconds: frame 99
    // is 3.96 s and reads 0:03.
    AnalysisResult a(25.0, 640, 360, 200, FrameTracks(200), {1, 2, 3});
    ManualTrack removed(-1, 0, Box{0, 0, 10, 10});
    removed.removed_at = 48;
    a.manual_tracks.insert_or_assign(std::move(removed));
    a.manual_tracks.insert_or_assign(ManualTrack(-2, 100, Box{0, 0, 10, 10}));
    TrackScan scan;
    // The scan has no entry for -1 or -2, so their ranges have to come from the manual tracks. The
    // frames of face 3 lie past the clip's 200 and are used as given: 90005 / 25 = 3600.2 s, which
    // adds the hour field.
    scan.first_seen = {{1, {0, Box{}}}, {2, {75, Box{}}}, {3, {90005, Box{}}}};
    scan.last_seen = {{1, 50}, {2, 99}, {3, 90400}};
    struct Case
    {
        int id;
        QString text;
    };
    // The end is the last frame the box covers, not the one after it. For -2 that is 199 / 25 =
    // 7.96 s, or 0:07; counting to frame 200 would give 0:08.
    const Case cases[] = {
        {1, "0:00–0:02"},           // frames 0 to 50
        {2, "0:03"},                // 75 to 99 fall into one second
        {3, "1:00:00–1:00:16"},     // past an hour
        {-1, "0:00–0:01"},          // removed from frame 48 on: ends at 47
        {-2, "0:04–0:07"},          // never removed: ends at 199
    };
    for (const auto& c : cases) EXPECT_EQ(range_text(a, scan, c.id, false), c.text) << c.id;
    scan.last_seen.erase(2);
    EXPECT_EQ(range_text(a, scan, 2, false), QStringLiteral("0:03")) << "no last frame: the first";
    EXPECT_EQ(range_text(a, scan, 1, true), QString()) << "a still image";
}

TEST(FaceList, TheHeaderSaysWhatTheListHolds)
{
    struct Case
    {
        FaceListHeader h;
        QString text;
    };
    // The third case has 3 faces to check but its text leaves them out: with a filter on, the
    // shown count takes that place.
    const Case cases[] = {
        {{false, 120, "all", 120, 0, 0}, "Detected faces (120)"},
        {{true, 121, "all", 121, 3, 2}, "Faces and regions (121) · 3 to check · 2 selected"},
        {{false, 120, "blurred", 12, 3, 0}, "Detected faces (120) · showing 12 of 120"},
        {{false, 0, "all", 0, 0, 0}, "Detected faces (0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(face_list_header(c.h), c.text);
}

TEST(FaceList, TheCheckBadgeMarksFewOrUnsureDetections)
{
    // Every score is the same, so the median equals `score` and a case can vary the count and the
    // score separately.
    const auto scan_of = [](int id, int count, double score) {
        TrackScan s;
        s.scores[id] = std::vector<double>(size_t(count), score);
        s.real_count[id] = count;
        return s;
    };
    struct Case
    {
        const char* name;
        TrackScan scan;
        std::map<int, QString> suspect;
        std::optional<QString> reason;
    };
    const QString landmark = "the nose isn't below the eyes";
    // Both limits are pinned from each side: 10 detections raise the badge and 11 don't, a median
    // of 0.7499 does and 0.75 doesn't. The percentage is cut, not rounded, so 74.99 reads 74%. A
    // landmark reason replaces the text of a badge that the count or score already raised.
    const Case cases[] = {
        {"10 detections", scan_of(4, 10, 0.9), {}, QString("Only 10 clear detections - worth checking this is a face")},
        {"11 detections", scan_of(4, 11, 0.9), {}, std::nullopt},
        {"a median of exactly 0.75", scan_of(4, 11, 0.75), {}, std::nullopt},
        {"a median of 0.7499", scan_of(4, 11, 0.7499), {},
         QString("The detector was unsure about this one (74% on average) - worth a look")},
        {"one detection", scan_of(4, 1, 0.8), {}, QString("Only 1 clear detection - worth checking this is a face")},
        {"a landmark reason with 5 detections", scan_of(4, 5, 0.5), {{4, landmark}},
         QString("Doesn't look like a face - the nose isn't below the eyes")},
        {"a landmark reason alone raises nothing", scan_of(4, 50, 0.9), {{4, landmark}}, std::nullopt},
        {"no scores anywhere", TrackScan{}, {}, std::nullopt},
        {"no scores for this face", scan_of(9, 3, 0.5), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_reason(4, c.scan, c.suspect), c.reason);
    }
    EXPECT_EQ(check_reason(-1, scan_of(-1, 1, 0.1), {}), std::nullopt) << "hand-drawn boxes never";
    // A still image has one frame, so its faces are always detected once: only the score counts.
    EXPECT_EQ(check_reason(4, scan_of(4, 1, 0.8), {}, true), std::nullopt) << "a clear face of a still";
    EXPECT_EQ(check_reason(4, scan_of(4, 1, 0.75), {}, true), std::nullopt) << "a still's face at exactly 0.75";
    EXPECT_EQ(check_reason(4, scan_of(4, 1, 0.6), {}, true),
              QString("The detector was unsure about this one (60% on average) - worth a look"));
    EXPECT_EQ(check_reason(4, scan_of(4, 1, 0.6), {{4, landmark}}, true),
              QString("Doesn't look like a face - the nose isn't below the eyes"));
    // The median of an even count is the mean of the middle two: (0.6 + 0.9) / 2 is not below 0.75,
    // (0.6 + 0.8) / 2 is.
    TrackScan even;
    // Out of order on purpose, since the median needs sorted scores: 0.2, 0.6, 0.9, 0.95 give
    // 0.75. The plain mean would be 0.6625 and would wrongly raise the badge.
    even.scores[4] = {0.9, 0.2, 0.6, 0.95};
    // Well above 10, so the count can't raise the badge and the median alone decides.
    even.real_count[4] = 20;
    EXPECT_EQ(check_reason(4, even, {}), std::nullopt);
    even.scores[4] = {0.8, 0.2, 0.6, 0.95};
    EXPECT_EQ(check_reason(4, even, {}),
              QString("The detector was unsure about this one (70% on average) - worth a look"));
}

TEST(FaceList, TheShowFilterOffersToCheckOnlyWithABadgeAndTestsEachRow)
{
    const auto modes = [](bool flagged) {
        QStringList out;
        for (const auto& [mode, label] : filter_entries(flagged)) out << mode + "=" + label;
        return out;
    };
    EXPECT_EQ(modes(false), (QStringList{"all=All faces", "blurred=Blurred", "visible=Left visible"}));
    EXPECT_EQ(modes(true), (QStringList{"all=All faces", "check=To check", "blurred=Blurred", "visible=Left visible"}));
    // The two flags are "to check" and "blurred", in that order. The pairs below swap them, so a
    // filter that read the wrong flag would fail.
    EXPECT_TRUE(row_passes_filter("check", true, false));
    EXPECT_FALSE(row_passes_filter("check", false, true));
    EXPECT_TRUE(row_passes_filter("blurred", false, true));
    EXPECT_FALSE(row_passes_filter("blurred", true, false));
    EXPECT_TRUE(row_passes_filter("visible", false, false));
    EXPECT_TRUE(row_passes_filter("all", false, false));
}

TEST(FaceSelection, ARowsChangeReachesTheWholeSelectionOnlyFromInsideIt)
{
    // The ids that have a decision. Targets come back in ascending order whatever the selection,
    // and a selected id without an entry here is dropped.
    const std::map<int, TrackSettings> settings{{-2, {}}, {3, {}}, {5, {}}, {8, {}}};
    EXPECT_EQ(selection_targets(5, {5, -2, 3}, settings), (std::vector<int>{-2, 3, 5}));
    EXPECT_EQ(selection_targets(8, {5, -2, 3}, settings), std::vector<int>{8}) << "outside the selection";
    EXPECT_EQ(selection_targets(5, {5}, settings), std::vector<int>{5}) << "the only selected row";
    EXPECT_EQ(selection_targets(5, {5, 9}, settings), std::vector<int>{5}) << "9 has no decision";
}

TEST(FaceSelection, CtrlTogglesAndShiftSelectsTheSpanFromTheAnchor)
{
    const int ctrl = int(Qt::ControlModifier);
    const int shift = int(Qt::ShiftModifier);
    // The order on screen, deliberately not sorted by id: a span follows positions, so 4 to 7
    // takes in 2 and 9. Id 3 is absent, which makes it the hidden anchor below.
    const std::vector<int> visible{-1, 4, 2, 9, 7};
    struct Case
    {
        const char* name;
        int id, mods;
        std::set<int> selected;
        std::optional<int> anchor;
        bool anchor_built;
        SelectionChange expected;
    };
    // A Shift span leaves the anchor where it was, so a further Shift click measures from the same
    // row. A toggle moves the anchor to the clicked row even when that row was just deselected,
    // and clears it once nothing is selected.
    const Case cases[] = {
        {"Shift downwards", 7, shift, {4}, 4, true, {{4, 2, 9, 7}, 4}},
        {"Shift upwards", -1, shift, {9}, 9, true, {{-1, 4, 2, 9}, 9}},
        {"Shift replaces the selection", 2, shift, {7, -1}, 9, true, {{2, 9}, 9}},
        {"Ctrl+Shift adds the span", 2, ctrl | shift, {7, -1}, 9, true, {{-1, 2, 9, 7}, 9}},
        {"Shift without an anchor toggles", 2, shift, {}, std::nullopt, false, {{2}, 2}},
        {"Shift from an anchor whose row is gone toggles", 2, shift, {4}, 4, false, {{4, 2}, 2}},
        {"Shift from a hidden anchor toggles", 2, shift, {3}, 3, true, {{3, 2}, 2}},
        {"Ctrl adds and anchors", 9, ctrl, {4}, 4, true, {{4, 9}, 9}},
        {"Ctrl removes from a larger selection and anchors there", 9, ctrl, {4, 9}, 4, true, {{4}, 9}},
        {"Ctrl on the only selected row clears the anchor", 4, ctrl, {4}, 4, true, {{}, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_with_keys(c.id, c.mods, c.selected, c.anchor, c.anchor_built, visible), c.expected);
    }
}

} // namespace
} // namespace veilmark::review
