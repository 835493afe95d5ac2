/*
 * Works out what the face list shows and selects from plain values, keeping no state between
 * calls. The analysis and its scan give the order, kind, time range and reason for a Check badge.
 * filter_entries and row_passes_filter share the same mode strings, and an unknown mode shows the
 * row. selection_targets and select_with_keys take the current selection and return the ids to act
 * on or the new selection, which the caller has to store.
 */
#include "review/face_list.h"

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/pymath.h"
#include "review/review_settings.h"

namespace veilmark::review {

// With boxes -2 and -1, faces 5 and 3 first seen on frame 0 and face 8 on frame 12, the result is
// (0, -1), (0, -2), (1, 3), (2, 5), (3, 8).
std::vector<std::pair<int, int>> ordered_ids(const std::map<int, std::pair<int, Box>>& first_seen)
{
    std::vector<int> drawn;
    std::vector<std::pair<int, int>> detected; // (first frame, id)
    for (const auto& [id, seen] : first_seen) {
        if (id < 0)
            drawn.push_back(id);
        else
            detected.emplace_back(seen.first, id);
    }
    std::sort(drawn.begin(), drawn.end(), std::greater<>());
    std::sort(detected.begin(), detected.end());
    std::vector<std::pair<int, int>> out;
    for (int id : drawn) out.emplace_back(0, id);
    int n = 0;
    for (const auto& [frame, id] : detected) out.emplace_back(++n, id);
    return out;
}

QString track_kind(const AnalysisResult& analysis, int track_id)
{
    const ManualTrack* t = analysis.manual_tracks.find(track_id);
    if (!t) return QStringLiteral("auto");
    return t->follow ? QStringLiteral("object") : QStringLiteral("manual");
}

QString range_text(const AnalysisResult& analysis, const TrackScan& scan, int track_id, bool is_still)
{
    return range_text(analysis, scan, track_id, is_still, frame_clock(analysis));
}

QString range_text(const AnalysisResult& analysis, const TrackScan& scan, int track_id, bool is_still,
                   const media::FrameClock& clock)
{
    if (is_still) return {};
    int first = 0;
    int last = 0;
    if (const ManualTrack* t = analysis.manual_tracks.find(track_id)) {
        first = t->start_frame();
        // end_frame is one past the last frame: a box from 10 with an end of 40 is last shown on
        // 39.
        last = t->end_frame(analysis.frame_count) - 1;
    } else {
        const auto seen = scan.first_seen.find(track_id);
        if (seen == scan.first_seen.end()) return {};
        first = seen->second.first;
        const auto end = scan.last_seen.find(track_id);
        // A track with no last sighting counts as seen on its first frame alone.
        last = end != scan.last_seen.end() ? end->second : first;
    }
    const QString a = timecode(first, clock);
    const QString b = timecode(last, clock);
    return a == b ? a : a + QChar(0x2013) + b;
}

QString face_list_header(const FaceListHeader& h)
{
    const QString noun = h.has_boxes ? _("Faces and regions") : _("Detected faces");
    QString suffix;
    // The count to check appears only while the filter is "all": 12 faces, 3 marked and 2 selected
    // read "Detected faces (12) · 3 to check · 2 selected".
    if (h.filter_mode != QLatin1String("all"))
        suffix = fill(_(" · showing {shown} of {total_faces}"), {{"shown", h.shown}, {"total_faces", h.total_faces}});
    else if (h.marked > 0)
        suffix = fill(_(" · {marked} to check"), {{"marked", h.marked}});
    if (h.selected > 0) suffix += fill(_(" · {selected} selected"), {{"selected", h.selected}});
    return noun + QStringLiteral(" (") + QString::number(h.total_faces) + QStringLiteral(")") + suffix;
}

std::optional<QString> check_reason(int track_id, const TrackScan& scan, const std::map<int, QString>& suspect_shape,
                                    bool is_still)
{
    if (track_id < 0 || scan.scores.empty()) return std::nullopt;
    const auto found = scan.scores.find(track_id);
    if (found == scan.scores.end() || found->second.empty()) return std::nullopt;
    // A copy, since nth_element reorders it. For 0.9, 0.5, 0.7, 0.6 the middle is 0.7, the largest
    // before it 0.6 and the median 0.65.
    std::vector<double> scores = found->second;
    const size_t n = scores.size();
    // The middle one in order, and for an even count the one before it: the largest of the lower half.
    const auto middle = scores.begin() + std::ptrdiff_t(n / 2);
    std::nth_element(scores.begin(), middle, scores.end());
    const double upper = *middle;
    const double median = n % 2 ? upper : (*std::max_element(scores.begin(), middle) + upper) / 2.0;
    const auto counted = scan.real_count.find(track_id);
    const int real = counted != scan.real_count.end() ? counted->second : 0;
    if (median >= CHECK_MEDIAN_SCORE && (is_still || real > CHECK_MAX_REAL_DETECTIONS)) return std::nullopt;

    // A face due a badge gets one reason: an odd shape goes first, then a low score, then too few
    // detections. The shape alone never raises a badge, as the test above has already returned.
    if (const auto shape = suspect_shape.find(track_id); shape != suspect_shape.end() && !shape->second.isEmpty())
        return fill(_("Doesn't look like a face - {shaped}"), {{"shaped", shape->second}});
    if (median < CHECK_MEDIAN_SCORE)
        return fill(_("The detector was unsure about this one ({percent}% on average) - worth a look"),
                    {{"percent", static_cast<long long>(pymath::trunc_int(median * 100))}});
    // Reached only in a video whose median passed, so the count is what failed; real is 0 when the
    // scan has no count for the id.
    return fill(ngettext("Only {n} clear detection - worth checking this is a face",
                         "Only {n} clear detections - worth checking this is a face", real),
                {{"n", real}});
}

std::vector<std::pair<QString, QString>> filter_entries(bool has_flagged)
{
    std::vector<std::pair<QString, QString>> out{{QStringLiteral("all"), _("All faces")}};
    if (has_flagged) out.emplace_back(QStringLiteral("check"), _("To check"));
    out.emplace_back(QStringLiteral("blurred"), _("Blurred"));
    out.emplace_back(QStringLiteral("visible"), _("Left visible"));
    return out;
}

bool row_passes_filter(const QString& mode, bool flagged, bool enabled)
{
    if (mode == QLatin1String("check")) return flagged;
    if (mode == QLatin1String("blurred")) return enabled;
    if (mode == QLatin1String("visible")) return !enabled;
    return true;
}

std::vector<int> selection_targets(int track_id, const std::set<int>& selected,
                                   const std::map<int, TrackSettings>& track_settings)
{
    // With 3, 5 and 9 selected and no settings for 5, a change on 3 reaches 3 and 9. A row on its
    // own is returned without looking at its settings.
    if (!selected.count(track_id) || selected.size() < 2) return {track_id};
    std::vector<int> out;
    for (int id : selected) // a std::set is already in ascending order
        if (track_settings.count(id)) out.push_back(id);
    return out;
}

SelectionChange select_with_keys(int track_id, int mods, const std::set<int>& selected, std::optional<int> anchor,
                                 bool anchor_built, const std::vector<int>& visible)
{
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    // With rows shown in the order -1, 4, 2, 7 and the anchor at 4, Shift on 7 selects 4, 2 and 7.
    // If either end is not shown, the click falls through to the toggle.
    if (shift && anchor && anchor_built) {
        const auto a = std::find(visible.begin(), visible.end(), *anchor);
        const auto b = std::find(visible.begin(), visible.end(), track_id);
        if (a != visible.end() && b != visible.end()) {
            const auto [lo, hi] = std::minmax(a, b);
            // hi points at the last row of the span itself, so the range has to end one past it.
            std::set<int> span(lo, hi + 1);
            if (ctrl) span.insert(selected.begin(), selected.end());
            return {span, anchor};
        }
    }
    std::set<int> toggled = selected;
    if (!toggled.erase(track_id)) toggled.insert(track_id);
    std::optional<int> new_anchor = track_id;
    if (toggled.empty()) new_anchor.reset();
    return {toggled, new_anchor};
}

} // namespace veilmark::review
