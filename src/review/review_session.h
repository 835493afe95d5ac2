#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "media/frame_clock.h"
#include "model/manual_track.h"
#include "model/review_state.h"
#include "review/review_playback.h"
#include "review/review_settings.h"

namespace veilmark::review {

struct FaceListProbe;     // tests only
struct BoxesProbe;        // tests only
struct ReviewPlayerProbe; // tests only

// What a page worked out of an analysis' tracks: the scan, and the density with the faces that
// were switched off when it was counted (none counted: empty).
struct TrackFacts
{
    TrackScan scan;
    std::vector<int> density;
    std::set<int> density_off;
};

// How the covers look across the whole file: the blur's intensity, the margin around each cover
// type and the picture worn by faces set to Emoji that have none of their own.
struct CoverLook
{
    int blur_strength = 100;
    ShapeMargins margins;
    CoverKey cover;
};

// The review's model: the per-face decisions, the look of the covers, the undo record of the
// last deletion, one scan of the analysis' tracks (where each is first and last seen, where its
// row picture is cut, its detector scores), why each suspect track does not look like a face, and
// how many covered faces each frame holds. Its edits work on the analysis it is given and on
// what it owns, never on a widget, and say when they changed nothing; the page shows the result.
class ReviewSession : public QObject
{
    Q_OBJECT
public:
    ReviewSession(AnalysisResult& analysis, std::map<int, TrackSettings> decisions, CoverLook look = {},
                  QObject* parent = nullptr);

    // ---- Decisions ----
    // Per-face decisions, by track id; they change only through the session's edits.
    const std::map<int, TrackSettings>& decisions() const { return decisions_; }
    // Each sets one part of the decision of those of ids that have one (the others are passed
    // over), names the faces it changed with decisionsChanged, and returns false, saying
    // nothing, when it changed none.
    bool set_enabled(const std::vector<int>& ids, bool enabled);
    // The faces that wear a picture have their boxes smoothed again before the signal.
    bool set_shape(const std::vector<int>& ids, const QString& shape);
    // The picture a face wears as Emoji; none: the video's default.
    bool set_track_cover(const std::vector<int>& ids, const std::optional<CoverKey>& cover);
    // The picture a face wears while its type is Emoji: its own, else the video's default.
    CoverKey effective_cover(int track_id) const;
    // Why each suspect track does not look like a face.
    const std::map<int, QString>& suspect_shape() const { return suspect_shape_; }

    // ---- The look ----
    int blur_strength() const { return look_.blur_strength; }
    const ShapeMargins& margins() const { return look_.margins; }
    const CoverKey& cover() const { return look_.cover; }
    // Each returns false, and says nothing, when the value is the one held.
    bool set_blur_strength(int strength);
    // A cover type the look has no margin for yet gets one.
    bool set_margin(const QString& shape, double margin);
    bool set_cover(const CoverKey& key);

    // ---- Edits of the tracks ----
    // Each edit that changes the analysis says so with tracksChanged.
    // A new hand-drawn box at frame, covered as a rectangle and first seen there; returns its id.
    int add_box(int frame, const Box& box, bool follow);
    // The hand-drawn box track_id is at box from frame on; false when there is no such box.
    bool move_box(int track_id, int frame, const Box& box);
    // What ending a hand-drawn box at a frame did.
    enum class Cut { None, Shortened, Deleted };
    // Ends the hand-drawn box track_id at frame (exclusive); from its first frame or before, it is
    // deleted whole, with its decision and first sight. None when there is no such box.
    Cut cut_box(int track_id, int frame);
    // None when all of ids may become one face, else the reason, translated.
    std::optional<QString> join_refusal(const std::vector<int>& ids) const;
    // Joins the pieces into the earliest one, whose id is returned; the joined face carries the
    // first covered piece's decision (covered when any piece was). None when they can't be
    // joined, with the reason in refusal when asked for; nothing has changed then.
    std::optional<int> join(std::vector<int> ids, QString* refusal = nullptr);
    // Joins face other into face keep, which keeps its id; false (and the reason) when refused.
    bool join_pair(int keep, int other, QString* refusal = nullptr);
    // Undoes every join made into each of ids; each piece comes back with the decision of the
    // face it left. Returns the pieces that came back; none when nothing was joined into them.
    std::vector<int> separate(const std::vector<int>& ids);
    // Deletes those of ids that are hand-drawn boxes, each with its decision, and keeps them as
    // the one undo record; false when none was (the record is then left as it was).
    bool delete_boxes(const std::vector<int>& ids);
    // The ids the undo record holds, in the order they were deleted.
    std::vector<int> undo_ids() const;
    bool can_undo() const { return !deleted_.empty(); }
    // Puts back each deleted box whose id is free, with its decision and first sight, and empties
    // the record; returns the ids put back.
    std::vector<int> undo_delete();
    // A track that left the analysis: its decision and first sight go too.
    void drop_track(int track_id);
    // Smooths the boxes of the covered faces that wear a picture, over the whole video; the
    // others keep the boxes as tracked.
    void smooth_picture_boxes();

    // ---- The scan and the density ----
    // Scans the tracks again (at the start; the joins do it themselves); the density is then
    // empty until it is refreshed.
    void scan_tracks();
    // Takes what an earlier page of the same analysis worked out of its tracks as they now stand
    // in place of scanning again; the density is then empty until it is refreshed.
    void adopt(TrackFacts facts);
    const TrackScan& scan() const { return scan_; }
    // The scan, and the density last counted with the faces then switched off, while no edit of
    // the tracks has come since the scan: they are then exactly what working them out again
    // would give. None otherwise.
    std::optional<TrackFacts> whole_facts() const;
    // The page says when the tracks were changed behind the session's back (a follow pass).
    void tracks_changed_elsewhere();
    // A hand-drawn box drawn or put back is first seen here.
    void set_first_seen(int track_id, const std::pair<int, Box>& place);
    // Counts again, per frame, the detected faces that will be covered (unless neither the
    // tracks nor the faces switched off have changed since the last count).
    const std::vector<int>& refresh_density();
    const std::vector<int>& density() const { return density_; }
    // When each frame of the analysis is shown: every time the page shows goes through it.
    const media::FrameClock& clock() const { return clock_; }

Q_SIGNALS:
    // The decisions of these faces changed through set_enabled, set_shape or set_track_cover.
    void decisionsChanged(const std::vector<int>& ids);
    // Frames, boxes or ids of the analysis' tracks changed through an edit of the session.
    void tracksChanged();
    // The intensity, a margin or the default picture changed.
    void lookChanged();
    // The default picture changed; sent before lookChanged.
    void coverChanged();

private:
    friend struct FaceListProbe;
    friend struct BoxesProbe;
    friend struct ReviewPlayerProbe;

    // A deleted box as it was: the track, its decision and where it was first seen.
    struct DeletedBox
    {
        ManualTrack track;
        TrackSettings settings;
        std::optional<std::pair<int, Box>> first_seen;
    };

    // The decision a piece carries: its own, else a covered rectangle.
    TrackSettings decision_of(int track_id) const;
    // Says which faces' decisions changed; false when none did.
    bool report_decisions(const std::vector<int>& changed);

    AnalysisResult& analysis_;
    std::map<int, TrackSettings> decisions_;
    CoverLook look_;
    std::map<int, QString> suspect_shape_;
    std::vector<DeletedBox> deleted_;
    TrackScan scan_;
    bool scan_whole_ = false;
    std::vector<int> density_;
    // The count held for these faces switched off, on the tracks as they are; none: count again.
    std::optional<std::set<int>> density_off_;
    // A count kept from an earlier page, taken on the first refresh when it is still right.
    std::optional<std::pair<std::vector<int>, std::set<int>>> kept_density_;
    media::FrameClock clock_;
};

} // namespace veilmark::review
