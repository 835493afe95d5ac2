/*
 * Runs ReviewSession edits over small hand-built analyses and checks the frames, the decisions by
 * face id, the scan, the density and the signals sent. The session works on the caller's
 * AnalysisResult in place, so the tests read analysis after an edit and compare its frames with a
 * fresh two_faces() to show that they were restored. scan_tracks() fills the scan, and the
 * session's joins, separations and box edits then keep it current; a change made on the analysis
 * directly needs another scan. Density is counted on request by refresh_density(). Edits report
 * whether they changed something, and QSignalSpy objects count the signals.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "editing/manual_tracks.h"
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
    // at() throws std::out_of_range when the scan has no place for the id, which the test of
    // dropped boxes relies on.
    return missing_pictures({id}, {}, session.scan().first_seen, session.scan().picture_at).at(id);
}

// Face 1 on frames 0-3, its first two entries held (no score); face 2 on frames 6-9; ten frames.
AnalysisResult two_faces()
{
    FrameTracks frames(10);
    // Frames 0 and 1 have no score, so the first scored entry is on frame 2. Frames 4 and 5 stay
    // empty, which gives the density a gap, and the two faces never share a frame, so they can be
    // joined.
    for (int f = 0; f <= 3; ++f) frames[f].push_back(seen(1, f, f >= 2 ? std::optional(0.9) : std::nullopt));
    for (int f = 6; f <= 9; ++f) frames[f].push_back(seen(2, f, 0.8));
    return AnalysisResult(25.0, 320, 240, 10, std::move(frames), {1, 2});
}

TEST(ReviewSession, TheScanIsMadeAgainAfterFramesMovedBetweenIds)
{
    AnalysisResult analysis = two_faces();
    ReviewSession session(analysis, {{1, {}}, {2, {}}});
    session.scan_tracks();
    EXPECT_EQ(session.scan().first_seen.at(2).first, 6);
    EXPECT_EQ(session.scan().last_seen.at(1), 3);
    // The row picture is cut from the first scored entry, not from a held one.
    EXPECT_EQ(picture_place(session, 1), std::pair(2, Box{2, 2, 12, 12}));
    session.refresh_density();
    ASSERT_EQ(session.density().size(), 10u);

    // Joined on the analysis itself and not through the session, so the session's scan stays as it
    // was until scan_tracks() runs again. session.join() would bring the scan up to date itself.
    track_joins::join(analysis, 1, 2);
    EXPECT_TRUE(session.scan().first_seen.count(2)) << "the scan is the one made last";
    session.scan_tracks();
    EXPECT_FALSE(session.scan().first_seen.count(2));
    EXPECT_EQ(session.scan().last_seen.at(1), 9);
    // Held entries are left out: face 1 brings 2 scored entries of its 4 and the joined face 2
    // brings 4, so 6 and not 8.
    EXPECT_EQ(session.scan().real_count.at(1), 6);
    EXPECT_TRUE(session.density().empty()) << "a new scan leaves the density to be counted again";
}

TEST(ReviewSession, TheDensityReadsTheDecisionsInPlace)
{
    AnalysisResult analysis = two_faces();
    ReviewSession session(analysis, {{1, {}}, {2, {}}});
    session.scan_tracks();
    EXPECT_EQ(session.refresh_density(), (std::vector<int>{1, 1, 1, 1, 0, 0, 1, 1, 1, 1}));
    session.set_enabled({2}, false);
    EXPECT_EQ(session.density()[6], 1) << "counted when refreshed, not on every read";
    // Faces that are not covered drop out of the count, so frames 6 to 9 go from 1 to 0. The
    // unscored entries on frames 0 and 1 still count.
    EXPECT_EQ(session.refresh_density(), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(ReviewSession, DrawnBoxesAreFirstSeenWhereTheyAreSetAndDroppedOnesNowhere)
{
    AnalysisResult analysis = two_faces();
    ReviewSession session(analysis, {{-1, {}}});
    session.scan_tracks();
    // No frame holds an entry for -1, so its place can come from this call alone, and the second
    // call overwrites it instead of keeping the earlier frame 4.
    session.set_first_seen(-1, {4, Box{1, 2, 3, 4}});
    EXPECT_EQ(picture_place(session, -1), std::pair(4, Box{1, 2, 3, 4}));
    session.set_first_seen(-1, {5, Box{5, 6, 7, 8}});
    EXPECT_EQ(session.scan().first_seen.at(-1).first, 5) << "put back elsewhere";
    session.drop_track(-1);
    EXPECT_FALSE(session.scan().first_seen.count(-1));
    EXPECT_FALSE(session.decisions().count(-1)) << "its decision goes with it";
    EXPECT_THROW(picture_place(session, -1), std::out_of_range);
}

TEST(ReviewSession, TheEffectiveCoverIsTheFacesOwnElseTheVideosDefault)
{
    AnalysisResult analysis = two_faces();
    const CoverKey video_default = QStringLiteral("emoji:smile");
    struct Case
    {
        const char* what;
        // nullopt leaves the face out of the decisions map altogether, unlike TrackSettings{},
        // which is a decision whose cover is unset.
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
        const ReviewSession session(analysis, decisions, CoverLook{100, {}, video_default});
        EXPECT_EQ(session.effective_cover(1), c.expected) << c.what;
    }
}

TrackSettings look(bool enabled, const char* shape)
{
    return TrackSettings{enabled, QString::fromLatin1(shape), std::nullopt};
}

// The decision setters: each changes the field asked for on the faces that have a decision,
// names the faces whose decision it changed, and says false, sending nothing, when none changed.
TEST(ReviewSession, TheDecisionSettersChangeOnlyWhatDiffersAndNameTheFacesChanged)
{
    const CoverKey cat = QStringLiteral("/pictures/cat.png");
    const TrackSettings on_rect = look(true, "rect");
    const TrackSettings off_ellipse_cat{false, QStringLiteral("ellipse"), cat};
    struct Case
    {
        const char* what;
        std::function<bool(ReviewSession&)> edit;
        std::map<int, TrackSettings> want;
        // Empty stands for an edit that must return false and send nothing; otherwise it is the id
        // list the signal must carry. For set_shape({2, 1, 7}, "ellipse") it is {1}: 2 is an
        // ellipse already and 7 has no decision.
        std::vector<int> changed;
    };
    // Takes the settings by value, so a row changes a copy and the starting decisions shared by
    // the rows stay as they are.
    const auto with = [](TrackSettings s, auto&& change) {
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"covering both, one already covered", [](ReviewSession& s) { return s.set_enabled({1, 2}, true); },
         {{1, on_rect}, {2, with(off_ellipse_cat, [](TrackSettings& t) { t.enabled = true; })}}, {2}},
        {"uncovering the covered one", [](ReviewSession& s) { return s.set_enabled({1}, false); },
         {{1, look(false, "rect")}, {2, off_ellipse_cat}}, {1}},
        {"covering a covered face", [](ReviewSession& s) { return s.set_enabled({1}, true); },
         {{1, on_rect}, {2, off_ellipse_cat}}, {}},
        {"a face without a decision", [](ReviewSession& s) { return s.set_enabled({7}, false); },
         {{1, on_rect}, {2, off_ellipse_cat}}, {}},
        {"no faces", [](ReviewSession& s) { return s.set_shape({}, QStringLiteral("eyes")); },
         {{1, on_rect}, {2, off_ellipse_cat}}, {}},
        {"one cover type for both", [](ReviewSession& s) { return s.set_shape({2, 1, 7}, QStringLiteral("ellipse")); },
         {{1, look(true, "ellipse")}, {2, off_ellipse_cat}}, {1}},
        {"the cover type held", [](ReviewSession& s) { return s.set_shape({2}, QStringLiteral("ellipse")); },
         {{1, on_rect}, {2, off_ellipse_cat}}, {}},
        {"a picture for both, one wearing it", [](ReviewSession& s) { return s.set_track_cover({1, 2}, QStringLiteral("/pictures/cat.png")); },
         {{1, with(on_rect, [&](TrackSettings& t) { t.cover = cat; })}, {2, off_ellipse_cat}}, {1}},
        {"back to the video default", [](ReviewSession& s) { return s.set_track_cover({1, 2}, std::nullopt); },
         {{1, on_rect}, {2, with(off_ellipse_cat, [](TrackSettings& t) { t.cover.reset(); })}}, {2}},
    };
    for (const Case& c : cases) {
        AnalysisResult analysis = two_faces();
        ReviewSession session(analysis, {{1, on_rect}, {2, off_ellipse_cat}});
        QSignalSpy changed(&session, &ReviewSession::decisionsChanged);
        EXPECT_EQ(c.edit(session), !c.changed.empty()) << c.what;
        EXPECT_EQ(session.decisions(), c.want) << c.what;
        if (c.changed.empty()) {
            EXPECT_EQ(changed.count(), 0) << c.what;
        } else {
            ASSERT_EQ(changed.count(), 1) << c.what;
            EXPECT_EQ(changed.front().front().value<std::vector<int>>(), c.changed) << c.what;
        }
    }
}

// A face that comes to wear a picture has its boxes smoothed by the time its change is told; one
// left uncovered keeps the boxes as tracked.
TEST(ReviewSession, APictureOnACoveredFaceSmoothsItsBoxesBeforeTheChangeIsTold)
{
    AnalysisResult analysis = two_faces();
    ReviewSession session(analysis, {{1, look(true, "rect")}, {2, look(false, "rect")}});
    const auto smoothed = [&analysis](int id) {
        for (const std::vector<TrackEntry>& frame : analysis.frames)
            for (const TrackEntry& e : frame)
                if (e.id == id && e.sbox) return true;
        return false;
    };
    ASSERT_FALSE(smoothed(1));
    // Stays empty if the signal never comes, so the check tells that apart from a signal sent
    // before the smoothing, which would leave false.
    std::optional<bool> smoothed_when_told;
    // The slot runs as a direct call inside set_shape(), so it sees the boxes as they are at the
    // moment the change is told; looking after the return could not show the order.
    QObject::connect(&session, &ReviewSession::decisionsChanged, [&] { smoothed_when_told = smoothed(1); });
    EXPECT_TRUE(session.set_shape({1, 2}, QStringLiteral("sticker")));
    EXPECT_EQ(smoothed_when_told, true);
    EXPECT_FALSE(smoothed(2)) << "an uncovered face keeps its boxes";
}

// two_faces() with a third face on frames 2-4, at the same time as face 1 and so never one with it.
AnalysisResult three_faces()
{
    AnalysisResult analysis = two_faces();
    // Faces 1 and 3 are both on frames 2 and 3, which is why a join of the two is refused.
    for (int f = 2; f <= 4; ++f) analysis.frames[f].push_back(seen(3, 40 + f, 0.7));
    analysis.track_ids.insert(3);
    return analysis;
}

TEST(ReviewSession, AJoinKeepsTheEarliestPieceWithACoveredDecisionAndASeparationGivesItBack)
{
    AnalysisResult analysis = two_faces();
    ReviewSession session(analysis, {{1, look(false, "eyes")}, {2, look(true, "ellipse")}});
    session.scan_tracks();
    QSignalSpy tracks(&session, &ReviewSession::tracksChanged);

    // Asked latest first: the earliest piece is still the one kept, in the covered piece's look.
    EXPECT_EQ(session.join({2, 1}), 1);
    // The kept id and the kept look come from different pieces: id 1 because it starts at frame 0
    // rather than 6, the ellipse from face 2 because face 1 was uncovered.
    EXPECT_EQ(session.decisions(), (std::map<int, TrackSettings>{{1, look(true, "ellipse")}}));
    EXPECT_FALSE(session.scan().first_seen.count(2)) << "the scan follows the join";
    EXPECT_EQ(session.scan().last_seen.at(1), 9);

    // Both settings are changed while joined, so the separation below must hand face 2 the latest
    // ones, not the covered ellipse it had before the join.
    session.set_enabled({1}, false);
    session.set_shape({1}, QStringLiteral("rect"));
    EXPECT_EQ(session.separate({1}), std::vector<int>{2});
    EXPECT_EQ(session.decisions(), (std::map<int, TrackSettings>{{1, look(false, "rect")}, {2, look(false, "rect")}}))
        << "each piece wears what the joined face wore last";
    EXPECT_EQ(session.scan().first_seen.at(2).first, 6);
    EXPECT_EQ(session.scan().last_seen.at(1), 3);
    EXPECT_EQ(analysis.frames, two_faces().frames);

    // join_pair() keeps the id named first, even where it is the later face: here 2 stays and 1
    // goes, unlike join(), which kept 1 from the same two.
    EXPECT_TRUE(session.join_pair(2, 1));
    EXPECT_EQ(session.decisions(), (std::map<int, TrackSettings>{{2, look(false, "rect")}}));
    // One signal each for the join, the separation and the pair; the two decision edits in between
    // send none of these.
    EXPECT_EQ(tracks.count(), 3);
}

TEST(ReviewSession, ADeletedBoxComesBackWithItsDecisionAndFirstSight)
{
    AnalysisResult analysis = two_faces();
    ReviewSession session(analysis, {{1, {}}, {2, {}}});
    session.scan_tracks();
    const int box = session.add_box(4, Box{30, 30, 60, 60}, false);
    // A new box starts covered, as a rect and without a picture, without the caller giving it a
    // decision.
    EXPECT_EQ(session.decisions().at(box), look(true, "rect"));
    // Moved off the starting settings so that the undo can be told from a box merely added again
    // with its defaults.
    session.set_enabled({box}, false);
    session.set_shape({box}, QStringLiteral("ellipse"));
    // Copied by value, as are the frames, because the deletion removes the originals that the undo
    // is compared with.
    const ManualTrack drawn = *analysis.manual_tracks.find(box);
    const FrameTracks with_box = analysis.frames;
    QSignalSpy tracks(&session, &ReviewSession::tracksChanged);

    // A detected face among the ids is passed over: only hand-drawn boxes are deleted.
    EXPECT_TRUE(session.delete_boxes({1, box}));
    EXPECT_EQ(session.undo_ids(), std::vector<int>{box});
    EXPECT_FALSE(analysis.manual_tracks.contains(box));
    EXPECT_FALSE(session.decisions().count(box));
    EXPECT_TRUE(session.decisions().count(1));
    EXPECT_FALSE(session.scan().first_seen.count(box));
    // Face 1 was in the deleted list too, so equal frames show that none of its entries went with
    // the box.
    EXPECT_EQ(analysis.frames, two_faces().frames);

    EXPECT_EQ(session.undo_delete(), std::vector<int>{box});
    EXPECT_EQ(*analysis.manual_tracks.find(box), drawn);
    EXPECT_EQ(analysis.frames, with_box);
    EXPECT_EQ(session.decisions().at(box), look(false, "ellipse"));
    EXPECT_EQ(session.scan().first_seen.at(box), std::pair(4, Box{30, 30, 60, 60}));
    EXPECT_FALSE(session.can_undo()) << "one step only";
    EXPECT_TRUE(session.undo_delete().empty());
    EXPECT_EQ(tracks.count(), 2);
}

TEST(ReviewSession, ABoxCutAtOrBeforeItsFirstFrameGoesWhole)
{
    struct Case
    {
        int at;
        ReviewSession::Cut want;
    };
    // The box starts on frame 4, so a cut at 4 or at 2 leaves nothing and removes the track, its
    // decision and its scan entry. A cut at 7 leaves a shorter box and keeps all three.
    for (const Case& c : {Case{4, ReviewSession::Cut::Deleted}, Case{2, ReviewSession::Cut::Deleted},
                          Case{7, ReviewSession::Cut::Shortened}}) {
        AnalysisResult analysis = two_faces();
        ReviewSession session(analysis, {});
        session.scan_tracks();
        const int box = session.add_box(4, Box{30, 30, 60, 60}, false);
        EXPECT_EQ(session.cut_box(box, c.at), c.want) << c.at;
        const bool kept = c.want == ReviewSession::Cut::Shortened;
        EXPECT_EQ(analysis.manual_tracks.contains(box), kept) << c.at;
        EXPECT_EQ(session.decisions().count(box) == 1, kept) << c.at;
        EXPECT_EQ(session.scan().first_seen.count(box) == 1, kept) << c.at;
        EXPECT_TRUE(analysis.frames[8].size() == 1) << c.at << ": the box is gone from the frames after the cut";
        EXPECT_FALSE(session.can_undo()) << "a cut is not a deletion to undo";
    }
}

// Face id on every frame of the analysis.
void add_face(AnalysisResult& analysis, int id)
{
    // The position depends on the id and not on the frame, so each face stands still: 100 for face
    // 1, 200 for face 2.
    for (auto& frame : analysis.frames) frame.push_back(seen(id, 100 * id, 0.9));
    analysis.track_ids.insert(id);
}

// How many of the face's entries carry a smoothed box.
int smoothed(const AnalysisResult& analysis, int id)
{
    int n = 0;
    for (const auto& frame : analysis.frames)
        for (const TrackEntry& t : frame) n += t.id == id && t.sbox;
    return n;
}

TEST(ReviewSession, OnlyCoveredFacesWearingAPictureAreSmoothed)
{
    AnalysisResult analysis(25.0, 640, 480, 10, FrameTracks(10), {});
    for (int id : {1, 2, 3}) add_face(analysis, id);
    // Faces 2 and 3 each miss one of the two conditions, so smoothing by the shape alone or by
    // covering alone would fail the test.
    ReviewSession session(analysis, {{1, look(true, "sticker")}, {2, look(false, "sticker")}, {3, look(true, "rect")}});
    session.smooth_picture_boxes();
    EXPECT_EQ(smoothed(analysis, 1), 10);
    EXPECT_EQ(smoothed(analysis, 2), 0) << "not covered";
    EXPECT_EQ(smoothed(analysis, 3), 0) << "no picture";
}

TEST(ReviewSession, AnEditThatChangesNothingSaysSo)
{
    AnalysisResult analysis = three_faces();
    const std::map<int, TrackSettings> start{{1, look(true, "eyes")}, {2, look(false, "rect")}, {3, {}}};
    ReviewSession session(analysis, start, CoverLook{50, {{QStringLiteral("rect"), 0.2}}, QStringLiteral("emoji:a")});
    session.scan_tracks();
    // Added and deleted to leave an undo record, which the refused edits below must not clear or
    // replace. This has to come before the copies and the spies, or its own changes would be taken
    // for theirs.
    const int box = session.add_box(0, Box{30, 30, 60, 60}, false);
    ASSERT_TRUE(session.delete_boxes({box}));
    const std::map<int, TrackSettings> decisions = session.decisions();
    const FrameTracks frames = analysis.frames;
    const TrackScan scan = session.scan();
    QSignalSpy look_spy(&session, &ReviewSession::lookChanged);
    QSignalSpy cover_spy(&session, &ReviewSession::coverChanged);
    QSignalSpy tracks_spy(&session, &ReviewSession::tracksChanged);

    struct Case
    {
        const char* what;
        // Returns true when the edit misbehaves: it reported a change or, for the two joins of
        // faces seen together, refused without giving a reason in why.
        std::function<bool()> edit;
    };
    const std::vector<Case> cases{
        {"a join of faces seen at the same time",
         [&] {
             QString why;
             const bool joined = session.join({1, 3}, &why).has_value();
             return joined || why.isEmpty();
         }},
        {"a join of one face with itself", [&] { return session.join({1}).has_value(); }},
        {"a pair seen at the same time",
         [&] {
             QString why;
             return session.join_pair(1, 3, &why) || why.isEmpty();
         }},
        {"a separation of faces nothing was joined into", [&] { return !session.separate({1, 2}).empty(); }},
        {"a deletion of a detected face and of an unknown id", [&] { return session.delete_boxes({1, -40}); }},
        {"a move of a box that is not hand-drawn", [&] { return session.move_box(1, 2, Box{0, 0, 9, 9}); }},
        {"a cut of a box that is gone", [&] { return session.cut_box(box, 0) != ReviewSession::Cut::None; }},
        {"the intensity held", [&] { return session.set_blur_strength(50); }},
        {"the margin held", [&] { return session.set_margin(QStringLiteral("rect"), 0.2); }},
        {"the default picture held", [&] { return session.set_cover(QStringLiteral("emoji:a")); }},
    };
    // The cases share one session, so a change let through by one would also show in those after
    // it.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.edit()) << c.what;
        EXPECT_EQ(session.decisions(), decisions) << c.what;
        EXPECT_EQ(analysis.frames, frames) << c.what;
        EXPECT_EQ(session.scan().first_seen, scan.first_seen) << c.what;
        EXPECT_EQ(session.undo_ids(), std::vector<int>{box}) << c.what << ": the undo record stays";
    }
    EXPECT_EQ(look_spy.count(), 0);
    EXPECT_EQ(cover_spy.count(), 0);
    EXPECT_EQ(tracks_spy.count(), 0);
    EXPECT_TRUE(analysis.joins.empty());
}

TEST(ReviewSession, AChangedLookIsSaidOnce)
{
    AnalysisResult analysis = two_faces();
    ReviewSession session(analysis, {}, CoverLook{50, {{QStringLiteral("rect"), 0.2}}, QStringLiteral("emoji:a")});
    QSignalSpy look_spy(&session, &ReviewSession::lookChanged);
    QSignalSpy cover_spy(&session, &ReviewSession::coverChanged);

    EXPECT_TRUE(session.set_blur_strength(80));
    EXPECT_TRUE(session.set_margin(QStringLiteral("rect"), 0.35));
    EXPECT_TRUE(session.set_margin(QStringLiteral("ellipse"), 0.1)) << "a type without a margin gets one";
    EXPECT_EQ(look_spy.count(), 3);
    EXPECT_EQ(cover_spy.count(), 0);
    EXPECT_TRUE(session.set_cover(QStringLiteral("/pictures/cat.png")));
    // A new default picture is a change of look as well, so both signals go out for it.
    EXPECT_EQ(look_spy.count(), 4);
    EXPECT_EQ(cover_spy.count(), 1);

    EXPECT_EQ(session.blur_strength(), 80);
    // The session holds the margins it was given and those set since; it does not fill in the
    // other shapes as ReviewPreferences::margins() does.
    EXPECT_EQ(session.margins(),
              (ShapeMargins{{QStringLiteral("rect"), 0.35}, {QStringLiteral("ellipse"), 0.1}}));
    EXPECT_EQ(session.effective_cover(1), QStringLiteral("/pictures/cat.png"));
}

} // namespace
} // namespace veilmark::review
