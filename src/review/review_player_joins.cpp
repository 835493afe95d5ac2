// The review page's joining and separating of faces on the analysis; the face list asks for them.
#include <QTimer>

#include <algorithm>

#include "core/i18n.h"
#include "editing/track_joins.h"
#include "review/review_player.h"
#include "review/review_session.h"
#include "ui/toast.h"

namespace veilmark::review {

namespace {

// The decision a face joined from these pieces carries, keeper first: a copy of the first covered
// piece's (else the first piece's), covered when any piece was, so a join never uncovers a face.
// A piece without a decision counts as a covered rectangle.
TrackSettings merged_settings(const std::map<int, TrackSettings>& decisions, const std::vector<int>& ids)
{
    std::vector<TrackSettings> pieces;
    for (int id : ids) {
        const auto found = decisions.find(id);
        pieces.push_back(found != decisions.end() ? found->second : TrackSettings{});
    }
    if (pieces.empty()) return TrackSettings{};
    const auto covered = std::find_if(pieces.begin(), pieces.end(), [](const TrackSettings& s) { return s.enabled; });
    TrackSettings merged = covered != pieces.end() ? *covered : pieces.front();
    merged.enabled = covered != pieces.end();
    return merged;
}

} // namespace

void ReviewPlayer::join_pieces(std::vector<int> ids)
{
    // The model checks every piece before it touches anything.
    if (const auto reason = track_joins::can_join_many(*analysis, ids)) {
        show_toast(this, _("These can't be joined"), reason->toHtmlEscaped(), ToastLevel::Warning);
        return;
    }
    // Earliest piece first: the one the model keeps, whose look leads the merged decision.
    const SpanMap order = track_joins::spans(*analysis, ids);
    const auto span_of = [&order](int id) {
        const TrackSpan* s = order.find(id);
        return s ? std::pair{s->first, s->last} : std::pair{0, 0};
    };
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return span_of(a) < span_of(b); });
    const TrackSettings merged = merged_settings(track_settings, ids);
    const int keep = track_joins::join_many(*analysis, ids).first;
    for (int id : ids)
        if (id != keep) track_settings.erase(id);
    track_settings[keep] = merged;
    after_join_change(keep);
}

void ReviewPlayer::join_faces(int keep, int other)
{
    const TrackSettings merged = merged_settings(track_settings, {keep, other});
    try {
        track_joins::join(*analysis, keep, other);
    } catch (const JoinError& e) {
        show_toast(this, _("These two can't be joined"), e.message().toHtmlEscaped(), ToastLevel::Warning);
        return;
    }
    track_settings.erase(other);
    track_settings[keep] = merged;
    after_join_change(keep);
}

void ReviewPlayer::separate_face(int tid)
{
    const std::vector<int> restored = track_joins::separate(*analysis, tid);
    if (restored.empty()) return;
    // Each piece comes back with the decision the user last saw on the joined face.
    const auto decision = track_settings.find(tid);
    const TrackSettings settings = decision != track_settings.end() ? decision->second : TrackSettings{};
    for (int id : restored) track_settings[id] = settings;
    after_join_change(tid);
    load_missing_thumbnails(restored);
}

void ReviewPlayer::separate_faces(const std::vector<int>& ids)
{
    if (ids.empty()) return;
    if (ids.size() == 1) {
        separate_face(ids.front());
        return;
    }
    std::vector<int> restored;
    for (int tid : ids) {
        const auto decision = track_settings.find(tid);
        const TrackSettings settings = decision != track_settings.end() ? decision->second : TrackSettings{};
        for (int id : track_joins::separate(*analysis, tid)) {
            track_settings[id] = settings;
            restored.push_back(id);
        }
    }
    after_join_change();
    load_missing_thumbnails(restored);
}

void ReviewPlayer::after_join_change(std::optional<int> focus)
{
    faces_->clear_detected_rows();
    session_->scan_tracks();
    refresh_density();
    faces_->rebuild_detected_rows();
    refresh_boxes();
    viewer_->refresh_timeline();
    resmooth();
    playback_->redraw();
    if (focus) faces_->focus_row(*focus);
}

} // namespace veilmark::review
