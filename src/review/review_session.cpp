// The review's model: the decisions, the look, the edits of the tracks with their undo record,
// the track scan and the faces density.
#include "review/review_session.h"

#include <algorithm>

#include "detection/box_smoothing.h"
#include "editing/manual_tracks.h"
#include "editing/track_joins.h"
#include "review/review_page_state.h"

namespace veilmark::review {

namespace {

// The decision a face joined from these pieces carries, keeper first: a copy of the first covered
// piece's (else the first piece's), covered when any piece was, so a join never uncovers a face.
TrackSettings merged_settings(const std::vector<TrackSettings>& pieces)
{
    // Example: pieces that are off/"ellipse", on/"sticker" and on/"rect" give a covered "sticker",
    // since the first covered piece wins over the keeper. With every piece off, the keeper's own
    // decision comes back, still off.
    if (pieces.empty()) return TrackSettings{};
    const auto covered = std::find_if(pieces.begin(), pieces.end(), [](const TrackSettings& s) { return s.enabled; });
    TrackSettings merged = covered != pieces.end() ? *covered : pieces.front();
    merged.enabled = covered != pieces.end();
    return merged;
}

// Sets one field of the decision of each of ids that has one; returns the ids whose field changed.
template <typename Field>
std::vector<int> change_each(std::map<int, TrackSettings>& decisions, const std::vector<int>& ids,
                             Field TrackSettings::*field, const Field& value)
{
    // An id without a decision gets none here, since find never inserts. An id listed twice is
    // reported once: on its second turn the field already equals value and is passed over.
    std::vector<int> changed;
    for (int id : ids) {
        const auto decision = decisions.find(id);
        if (decision == decisions.end() || decision->second.*field == value) continue;
        decision->second.*field = value;
        changed.push_back(id);
    }
    return changed;
}

} // namespace

// The analysis is held by reference and edited in place, so it must outlive the session. No scan
// is made here: scan_ stays empty until scan_tracks or adopt fills it. The connection to
// tracksChanged is made before any outside listener can connect, so with direct connections the
// held facts are already marked stale when those listeners run.
ReviewSession::ReviewSession(AnalysisResult& analysis, std::map<int, TrackSettings> decisions, CoverLook look,
                             QObject* parent)
    : QObject(parent), analysis_(analysis), decisions_(std::move(decisions)), look_(std::move(look)),
      suspect_shape_(review::suspect_shape(analysis)), clock_(frame_clock(analysis))
{
    // Every edit of the tracks says so: the scan may no longer be one of the analysis.
    connect(this, &ReviewSession::tracksChanged, this, &ReviewSession::tracks_changed_elsewhere);
}

// ---- Decisions and the look ------------------------------------------------------------------------

TrackSettings ReviewSession::decision_of(int track_id) const
{
    // Looked up with find rather than operator[], so asking about an unknown track leaves no entry
    // behind in decisions_.
    const auto found = decisions_.find(track_id);
    return found != decisions_.end() ? found->second : TrackSettings{};
}

bool ReviewSession::report_decisions(const std::vector<int>& changed)
{
    if (changed.empty()) return false;
    Q_EMIT decisionsChanged(changed);
    return true;
}

bool ReviewSession::set_enabled(const std::vector<int>& ids, bool enabled)
{
    return report_decisions(change_each(decisions_, ids, &TrackSettings::enabled, enabled));
}

bool ReviewSession::set_shape(const std::vector<int>& ids, const QString& shape)
{
    const std::vector<int> changed = change_each(decisions_, ids, &TrackSettings::shape, shape);
    // This must come before report_decisions, so that whoever answers decisionsChanged by drawing
    // finds the boxes already smoothed. It runs for any change of shape, whichever shape was set.
    if (!changed.empty()) smooth_picture_boxes();
    return report_decisions(changed);
}

bool ReviewSession::set_track_cover(const std::vector<int>& ids, const std::optional<CoverKey>& cover)
{
    return report_decisions(change_each(decisions_, ids, &TrackSettings::cover, cover));
}

CoverKey ReviewSession::effective_cover(int track_id) const
{
    const auto decision = decisions_.find(track_id);
    // A cover that is set but empty counts as none and falls through to the look's. The face's
    // shape is not consulted: the caller asks only when a picture matters.
    if (decision != decisions_.end() && decision->second.cover && !decision->second.cover->isEmpty())
        return *decision->second.cover;
    return look_.cover;
}

bool ReviewSession::set_blur_strength(int strength)
{
    if (strength == look_.blur_strength) return false;
    look_.blur_strength = strength;
    Q_EMIT lookChanged();
    return true;
}

bool ReviewSession::set_margin(const QString& shape, double margin)
{
    // Margins are a list of pairs searched by shape, so a new shape is appended and the existing
    // ones keep their order. The comparison with the held value is exact, and any difference,
    // however small, is stored and signalled.
    const auto kept = std::find_if(look_.margins.begin(), look_.margins.end(),
                                   [&](const std::pair<QString, double>& m) { return m.first == shape; });
    if (kept == look_.margins.end())
        look_.margins.emplace_back(shape, margin);
    else if (kept->second == margin)
        return false;
    else
        kept->second = margin;
    Q_EMIT lookChanged();
    return true;
}

bool ReviewSession::set_cover(const CoverKey& key)
{
    if (key == look_.cover) return false;
    look_.cover = key;
    Q_EMIT coverChanged();
    Q_EMIT lookChanged();
    return true;
}

// ---- Hand-drawn boxes ------------------------------------------------------------------------------

int ReviewSession::add_box(int frame, const Box& box, bool follow)
{
    const int id = manual_tracks::allocate_manual_track_id(analysis_);
    manual_tracks::create_manual_track(analysis_, frame, box, id, follow);
    // The decision and the first sight are both in place before tracksChanged goes out, so a
    // listener that looks up the new id finds them.
    TrackSettings settings;
    settings.enabled = true;
    settings.shape = QStringLiteral("rect");
    decisions_[id] = settings;
    set_first_seen(id, {frame, box});
    Q_EMIT tracksChanged();
    return id;
}

bool ReviewSession::move_box(int track_id, int frame, const Box& box)
{
    if (!analysis_.manual_tracks.contains(track_id)) return false;
    manual_tracks::move_manual_checkpoint(analysis_, track_id, frame, box);
    Q_EMIT tracksChanged();
    return true;
}

ReviewSession::Cut ReviewSession::cut_box(int track_id, int frame)
{
    if (!analysis_.manual_tracks.contains(track_id)) return Cut::None;
    // The return value tells whether the whole track went. Only then are the decision and the
    // first sight dropped; a shortened box keeps both. This path writes nothing to the undo
    // record, which stays with delete_boxes.
    const bool whole = manual_tracks::remove_manual_track_from(analysis_, track_id, frame, analysis_.frame_count);
    if (whole) drop_track(track_id);
    Q_EMIT tracksChanged();
    return whole ? Cut::Deleted : Cut::Shortened;
}

bool ReviewSession::delete_boxes(const std::vector<int>& ids)
{
    std::vector<DeletedBox> gone;
    for (int id : ids) {
        const ManualTrack* track = analysis_.manual_tracks.find(id);
        if (!track) continue;
        // The entry copies the track, its decision and its first sight before the removal below,
        // because track points into the analysis and must not be used once the box is gone.
        DeletedBox entry{*track, decision_of(id), std::nullopt};
        if (const auto seen = scan_.first_seen.find(id); seen != scan_.first_seen.end())
            entry.first_seen = seen->second;
        // Cutting from the track's own first frame removes it whole. An id repeated in ids is then
        // no longer found and is skipped, so it is recorded once.
        const int start = track->start_frame();
        gone.push_back(std::move(entry));
        manual_tracks::remove_manual_track_from(analysis_, id, start, analysis_.frame_count);
        drop_track(id);
    }
    if (gone.empty()) return false;
    // The previous record is replaced only once something was really deleted. There is a single
    // level of undo: deleting box 4 and then box 7 leaves only box 7 to bring back.
    deleted_ = std::move(gone);
    Q_EMIT tracksChanged();
    return true;
}

std::vector<int> ReviewSession::undo_ids() const
{
    std::vector<int> ids;
    for (const DeletedBox& entry : deleted_) ids.push_back(entry.track.id);
    return ids;
}

std::vector<int> ReviewSession::undo_delete()
{
    std::vector<int> restored;
    for (const DeletedBox& entry : deleted_) {
        const int id = entry.track.id;
        // An id that is in use again is skipped so that the live track is not overwritten. Its
        // entry is still lost, because the record is cleared as a whole after the loop.
        if (analysis_.manual_tracks.contains(id)) continue;
        manual_tracks::restore_manual_track(analysis_, entry.track);
        decisions_[id] = entry.settings;
        if (entry.first_seen) {
            set_first_seen(id, *entry.first_seen);
        } else {
            const int start = entry.track.start_frame();
            // Without a recorded first sight, the box at the start frame stands in, or the first
            // checkpoint's. The argument of value_or is evaluated in either case, so a track in
            // the record must have at least one checkpoint.
            set_first_seen(id, {start, entry.track.box_at(start).value_or(entry.track.checkpoints.front().box)});
        }
        restored.push_back(id);
    }
    deleted_.clear();
    if (!restored.empty()) Q_EMIT tracksChanged();
    return restored;
}

void ReviewSession::drop_track(int track_id)
{
    // Touches only what the session holds, not the analysis, and sends no signal: cut_box and
    // delete_boxes remove the track first and emit tracksChanged once afterwards.
    tracks_changed_elsewhere();
    decisions_.erase(track_id);
    scan_.first_seen.erase(track_id);
}

// Only the faces that wear a picture, and only when that or their boxes change: never per frame.
// A preview worker composes from its own copy of the entries, so these writes race with nothing.
void ReviewSession::smooth_picture_boxes()
{
    // Gathers all covered picture faces, not just those whose shape was last changed, so a face
    // already smoothed is handed over again.
    std::vector<int> ids;
    for (const auto& [id, s] : decisions_)
        if (s.enabled && s.shape == QLatin1String("sticker")) ids.push_back(id);
    if (ids.empty()) return;
    tracking::smooth_boxes(analysis_.frames, ids);
}

// ---- Joins and separations -------------------------------------------------------------------------

std::optional<QString> ReviewSession::join_refusal(const std::vector<int>& ids) const
{
    return track_joins::can_join_many(analysis_, ids);
}

std::optional<int> ReviewSession::join(std::vector<int> ids, QString* refusal)
{
    // Every piece is checked before anything is touched.
    if (const std::optional<QString> reason = join_refusal(ids)) {
        // Returning here leaves the analysis and the decisions untouched, and refusal is written
        // only when the caller passed a pointer.
        if (refusal) *refusal = *reason;
        return std::nullopt;
    }
    // Earliest piece first: the one that is kept, whose look leads the merged decision.
    const SpanMap order = track_joins::spans(analysis_, ids);
    const auto span_of = [&order](int id) {
        const TrackSpan* s = order.find(id);
        return s ? std::pair{s->first, s->last} : std::pair{0, 0};
    };
    // Sorts by first frame, then last frame; equal spans keep the caller's order. Example: face 5
    // over frames 40 to 90 and face 2 over 10 to 30 give 2, 5, so face 2 leads.
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return span_of(a) < span_of(b); });
    std::vector<TrackSettings> pieces;
    // Decisions are read after the sort, as merged_settings takes its first piece for the keeper.
    for (int id : ids) pieces.push_back(decision_of(id));
    const TrackSettings merged = merged_settings(pieces);
    const int keep = track_joins::join_many(analysis_, ids).first;
    for (int id : ids)
        if (id != keep) decisions_.erase(id);
    decisions_[keep] = merged;
    // The scan is renewed before the signal, so listeners read first sights and suspect shapes of
    // the joined face.
    scan_tracks();
    Q_EMIT tracksChanged();
    return keep;
}

bool ReviewSession::join_pair(int keep, int other, QString* refusal)
{
    // Here the caller picks the keeper, whichever face starts first. If keep is off and other is
    // on, the result is other's decision, covered.
    const TrackSettings merged = merged_settings({decision_of(keep), decision_of(other)});
    try {
        track_joins::join(analysis_, keep, other);
    } catch (const JoinError& e) {
        // The join reports its refusal by throwing, so the decisions below are changed only after
        // it succeeded.
        if (refusal) *refusal = e.message();
        return false;
    }
    decisions_.erase(other);
    decisions_[keep] = merged;
    scan_tracks();
    Q_EMIT tracksChanged();
    return true;
}

std::vector<int> ReviewSession::separate(const std::vector<int>& ids)
{
    std::vector<int> restored;
    for (int tid : ids) {
        const TrackSettings settings = decision_of(tid);
        for (int id : track_joins::separate(analysis_, tid)) {
            // Each returned piece gets its own copy, so later changes to one piece do not reach
            // the others.
            decisions_[id] = settings;
            restored.push_back(id);
        }
    }
    if (restored.empty()) return restored;
    scan_tracks();
    Q_EMIT tracksChanged();
    return restored;
}

// ---- The scan and the density ----------------------------------------------------------------------

void ReviewSession::scan_tracks()
{
    // A join or a separation makes other faces of the pieces: each is judged as it now stands.
    suspect_shape_ = review::suspect_shape(analysis_);
    scan_ = review::scan_tracks(analysis_);
    scan_whole_ = true;
    // Clearing the count, its key and the kept one forces the next refresh_density to count anew.
    density_.clear();
    density_off_.reset();
    kept_density_.reset();
}

void ReviewSession::adopt(TrackFacts facts)
{
    scan_ = std::move(facts.scan);
    scan_whole_ = true;
    density_.clear();
    density_off_.reset();
    kept_density_.reset();
    // An empty density means that nothing was counted, so there is nothing to keep. Otherwise the
    // count waits with its set of switched-off faces until refresh_density can compare that set
    // with the current decisions.
    if (!facts.density.empty()) kept_density_.emplace(std::move(facts.density), std::move(facts.density_off));
}

std::optional<TrackFacts> ReviewSession::whole_facts() const
{
    if (!scan_whole_) return std::nullopt;
    TrackFacts facts{scan_, {}, {}};
    // density_off_ is the mark that density_ is valid; without it the facts go out with the scan
    // alone.
    if (density_off_) {
        facts.density = density_;
        facts.density_off = *density_off_;
    }
    return facts;
}

void ReviewSession::tracks_changed_elsewhere()
{
    // Only the marks of validity are dropped. scan_ and density_ keep their old contents, so
    // readers still get the last values until a new scan or count.
    scan_whole_ = false;
    density_off_.reset();
    kept_density_.reset();
}

void ReviewSession::set_first_seen(int track_id, const std::pair<int, Box>& place)
{
    tracks_changed_elsewhere();
    scan_.first_seen[track_id] = place;
}

const std::vector<int>& ReviewSession::refresh_density()
{
    // The count goes by the faces switched off alone (faces_density).
    std::set<int> off;
    for (const auto& [id, settings] : decisions_)
        if (!settings.enabled) off.insert(id);
    // Example: with face 3 off at the last count, changing the shape of face 5 leaves the set at
    // {3} and the held count is returned; switching face 5 off makes it {3, 5} and forces a new
    // one.
    if (density_off_ && *density_off_ == off) return density_;
    if (kept_density_ && kept_density_->second == off)
        density_ = std::move(kept_density_->first);
    else
        density_ = faces_density(analysis_.frames, decisions_);
    // The kept count is offered once: whether it was moved out or did not match, it is dropped.
    kept_density_.reset();
    density_off_ = std::move(off);
    return density_;
}

} // namespace veilmark::review
