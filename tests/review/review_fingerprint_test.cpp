/*
 * Checks that the same review work gives the same fingerprint in whatever order it was stored, and
 * that a list of small changes each gives another. worked() and decisions() build the same rich
 * sample anew on each call, so a test can alter its own copy and compare it with an untouched one.
 * The text behind the fingerprint is examined as well, since it shows the ordering that a digest
 * hides. The last test follows saved_fingerprint through a save, a change and its undoing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "review/review_fingerprint.h"
#include "review/review_settings.h"

namespace veilmark::review {
namespace {

AnalysisResult bare() { return AnalysisResult(25.0, 640, 360, 100, FrameTracks(100), {}); }

// An analysis with two hand-drawn boxes (one followed and tracked) and a join.
AnalysisResult worked()
{
    AnalysisResult a(25.0, 640, 360, 100, FrameTracks(100), {1, 2});
    ManualTrack fixed(-1, 10, Box{10, 10, 50, 50});
    // A second checkpoint beside the one at frame 10, so the track has something to move in the
    // change test.
    fixed.upsert_checkpoint(40, Box{20, 10, 60, 50});
    ManualTrack followed(-2, 5, Box{100, 100, 150, 150}, true);
    // Two tracked frames after the start at frame 5, each box one pixel further right.
    followed.tracked[6] = Box{101, 100, 151, 150};
    followed.tracked[7] = Box{102, 100, 152, 150};
    // Set on this track only, so the text shows both forms: 60 here and null for the other.
    followed.removed_at = 60;
    // Drawn last, stored first: the fingerprint orders tracks by id.
    a.manual_tracks.insert_or_assign(std::move(followed));
    a.manual_tracks.insert_or_assign(std::move(fixed));
    a.joins.push_back(JoinRecord{1, 2, {20, 31}, {11, 20}});
    return a;
}

// Both orders hold the same settings. Unreversed, the ids run 10, 9, -2, the opposite of number
// order, so the fingerprint has to sort them itself.
ReviewState decisions(bool reversed = false)
{
    ReviewState s;
    std::vector<std::pair<int, TrackSettings>> tracks{{10, TrackSettings{true, "ellipse", std::nullopt}},
                                                      {9, TrackSettings{false, "rect", std::nullopt}},
                                                      {-2, TrackSettings{true, "sticker", QString("emoji:🐱")}}};
    if (reversed) std::reverse(tracks.begin(), tracks.end());
    s.tracks = tracks;
    s.blur_strength = 100;
    s.margins = reversed ? ShapeMargins{{"sticker", 0.2}, {"eyes", 0.2}, {"ellipse", 0.3}, {"rect", 0.2}}
                         : ShapeMargins{{"rect", 0.2}, {"ellipse", 0.3}, {"eyes", 0.2}, {"sticker", 0.2}};
    s.margin = 0.2;
    s.cover = "emoji:🙂";
    s.mute_ranges = {{5, 10}};
    return s;
}

TEST(ReviewFingerprint, TheEmptyRecordHasAKnownDigest)
{
    // Without decisions the state is written as null and not left out.
    EXPECT_EQ(detail::fingerprint_text(bare(), std::nullopt), R"({"joins": [], "manual": [], "state": null})");
    EXPECT_EQ(review_fingerprint(bare(), std::nullopt), QStringLiteral("fc34b3caf7717d56d4f31c89ecbf9d4b60c3551d"));
}

TEST(ReviewFingerprint, TheOrderMapsWereFilledInDoesNotMatter)
{
    EXPECT_EQ(review_fingerprint(worked(), decisions()), review_fingerprint(worked(), decisions(true)));
    // Track ids are in number order, hand-drawn boxes by id, ASCII only.
    const std::string text = detail::fingerprint_text(worked(), decisions());
    // The ids are written as text but sorted as numbers: as text, "10" would come before "9".
    EXPECT_LT(text.find("\"-2\": {"), text.find("\"9\": {"));
    EXPECT_LT(text.find("\"9\": {"), text.find("\"10\": {"));
    // Each box is written as its id, follow flag, removal frame, checkpoints and tracked frames,
    // and -2 comes before -1.
    EXPECT_NE(text.find(R"("manual": [[-2, true, 60, [[5, [100, 100, 150, 150]]], [[6, [101, 100, 151, 150]], )"
                        R"([7, [102, 100, 152, 150]]]], [-1, false, null, )"),
              std::string::npos)
        << text;
    // The sample holds emoji in a sticker and in the cover, so they must be escaped. The cast
    // matters where char is signed: a byte above 127 would be negative there and pass the test.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
}

TEST(ReviewFingerprint, EveryPieceOfWorkChangesIt)
{
    const QString base = review_fingerprint(worked(), decisions());
    // Each change works on a new sample, so no change can hide behind another. The positions rely
    // on the unreversed order: tracks[0] is id 10, and margins[1] is the ellipse, which goes from
    // 0.3 to 0.31.
    const std::pair<const char*, std::function<void(AnalysisResult&, ReviewState&)>> changes[] = {
        {"a checkpoint moved by one pixel",
         [](AnalysisResult& a, ReviewState&) { a.manual_tracks.at(-1).upsert_checkpoint(40, Box{21, 10, 61, 50}); }},
        {"one tracked frame more",
         [](AnalysisResult& a, ReviewState&) { a.manual_tracks.at(-2).tracked[8] = Box{103, 100, 153, 150}; }},
        {"a box followed instead of fixed", [](AnalysisResult& a, ReviewState&) { a.manual_tracks.at(-1).follow = true; }},
        {"a join undone", [](AnalysisResult& a, ReviewState&) { a.joins.clear(); }},
        {"one face switched off", [](AnalysisResult&, ReviewState& s) { s.tracks[0].second.enabled = false; }},
        {"a silenced stretch one frame longer", [](AnalysisResult&, ReviewState& s) { s.mute_ranges[0].end = 11; }},
        {"another margin", [](AnalysisResult&, ReviewState& s) { (*s.margins)[1].second = 0.31; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        AnalysisResult a = worked();
        ReviewState s = decisions();
        change(a, s);
        EXPECT_NE(review_fingerprint(a, s), base);
    }
    EXPECT_NE(review_fingerprint(worked(), std::nullopt), base);
}

TEST(ReviewFingerprint, SavedUntilTheWorkChangesAndAgainOnceItIsUndone)
{
    AnalysisResult a = worked();
    ReviewState s = decisions();
    EXPECT_FALSE(is_saved(a, s)) << "never saved";
    a.saved_fingerprint = OPENED_FROM_PROJECT;
    EXPECT_FALSE(is_saved(a, s)) << "the marker equals no fingerprint";

    a.saved_fingerprint = review_fingerprint(a, s); // what a save remembers
    EXPECT_TRUE(is_saved(a, s));
    // Position 1 is track 9, which the sample has switched off, so switching it on is a real
    // change.
    s.tracks[1].second.enabled = true;
    EXPECT_FALSE(is_saved(a, s));
    s.tracks[1].second.enabled = false; // undone by hand
    EXPECT_TRUE(is_saved(a, s));
    // Losing one tracked frame of a hand-drawn box counts as unsaved work just like a changed
    // decision.
    a.manual_tracks.at(-2).tracked.erase(7);
    EXPECT_FALSE(is_saved(a, s));
}

} // namespace
} // namespace veilmark::review
