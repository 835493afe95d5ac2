#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>

#include "editing/track_joins.h"
#include "review/face_thumb_loader.h"
#include "review/review_session.h"
#include "scan_entries.h"

namespace veilmark::review {
namespace {

using test::seen;

// Where the row picture of a face without one is cut, from the session's scan.
std::pair<int, Box> picture_place(const ReviewSession& session, int id)
{
    return missing_pictures({id}, {}, session.scan().first_seen, session.scan().picture_at).at(id);
}

// Face 1 on frames 0-3, its first two entries held (no score); face 2 on frames 6-9; ten frames.
AnalysisResult two_faces()
{
    FrameTracks frames(10);
    for (int f = 0; f <= 3; ++f) frames[f].push_back(seen(1, f, f >= 2 ? std::optional(0.9) : std::nullopt));
    for (int f = 6; f <= 9; ++f) frames[f].push_back(seen(2, f, 0.8));
    return AnalysisResult(25.0, 320, 240, 10, std::move(frames), {1, 2});
}

TEST(ReviewSession, TheScanIsMadeAgainAfterFramesMovedBetweenIds)
{
    AnalysisResult analysis = two_faces();
    const std::map<int, TrackSettings> decisions{{1, {}}, {2, {}}};
    ReviewSession session(analysis, decisions);
    session.scan_tracks();
    EXPECT_EQ(session.scan().first_seen.at(2).first, 6);
    EXPECT_EQ(session.scan().last_seen.at(1), 3);
    // The row picture is cut from the first scored entry, not from a held one.
    EXPECT_EQ(picture_place(session, 1), std::pair(2, Box{2, 2, 12, 12}));
    session.refresh_density();
    ASSERT_EQ(session.density().size(), 10u);

    track_joins::join(analysis, 1, 2);
    EXPECT_TRUE(session.scan().first_seen.count(2)) << "the scan is the one made last";
    session.scan_tracks();
    EXPECT_FALSE(session.scan().first_seen.count(2));
    EXPECT_EQ(session.scan().last_seen.at(1), 9);
    EXPECT_EQ(session.scan().real_count.at(1), 6);
    EXPECT_TRUE(session.density().empty()) << "a new scan leaves the density to be counted again";
}

TEST(ReviewSession, TheDensityReadsTheDecisionsInPlace)
{
    const AnalysisResult analysis = two_faces();
    std::map<int, TrackSettings> decisions{{1, {}}, {2, {}}};
    ReviewSession session(analysis, decisions);
    session.scan_tracks();
    EXPECT_EQ(session.refresh_density(), (std::vector<int>{1, 1, 1, 1, 0, 0, 1, 1, 1, 1}));
    decisions[2].enabled = false;
    EXPECT_EQ(session.density()[6], 1) << "counted when refreshed, not on every read";
    EXPECT_EQ(session.refresh_density(), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(ReviewSession, DrawnBoxesAreFirstSeenWhereTheyAreSetAndDroppedOnesNowhere)
{
    const AnalysisResult analysis = two_faces();
    const std::map<int, TrackSettings> decisions;
    ReviewSession session(analysis, decisions);
    session.scan_tracks();
    session.set_first_seen(-1, {4, Box{1, 2, 3, 4}});
    EXPECT_EQ(picture_place(session, -1), std::pair(4, Box{1, 2, 3, 4}));
    session.set_first_seen(-1, {5, Box{5, 6, 7, 8}});
    EXPECT_EQ(session.scan().first_seen.at(-1).first, 5) << "put back elsewhere";
    session.forget_first_seen(-1);
    EXPECT_FALSE(session.scan().first_seen.count(-1));
    EXPECT_THROW(picture_place(session, -1), std::out_of_range);
}

TEST(ReviewSession, TheEffectiveCoverIsTheFacesOwnElseTheVideosDefault)
{
    const AnalysisResult analysis = two_faces();
    const CoverKey video_default = QStringLiteral("emoji:smile");
    struct Case
    {
        const char* what;
        std::optional<TrackSettings> decision;
        CoverKey expected;
    };
    TrackSettings own;
    own.cover = QStringLiteral("/pictures/cat.png");
    TrackSettings empty_own;
    empty_own.cover = QString();
    const std::vector<Case> cases{
        {"no decision", std::nullopt, video_default},
        {"a decision without a picture", TrackSettings{}, video_default},
        {"an empty picture", empty_own, video_default},
        {"a picture of its own", own, QStringLiteral("/pictures/cat.png")},
    };
    for (const Case& c : cases) {
        std::map<int, TrackSettings> decisions;
        if (c.decision) decisions[1] = *c.decision;
        const ReviewSession session(analysis, decisions);
        EXPECT_EQ(session.effective_cover(1, video_default), c.expected) << c.what;
    }
}

} // namespace
} // namespace veilmark::review
