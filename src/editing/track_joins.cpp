/*
 * Merges tracks of one analysis under a single id, fills the frames between them with interpolated
 * boxes, and undoes such merges. Spans built by scanning the frames tell where an id begins and
 * ends; the checks refuse bad pairs before join() touches anything. join() rewrites ids in
 * analysis.frames, drops the absorbed id from track_ids and appends a record to analysis.joins,
 * and separate() needs that record to reverse the work. TrackSpan ends are inclusive, while the
 * ranges in a record are half-open. pack() and unpack() carry the records to and from JSON.
 */
#include "editing/track_joins.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/i18n.h"
#include "core/pymath.h"
#include "detection/held_box.h"

namespace veilmark {

// The pointer leads into items_, so it must not outlive the map or be held across note(), which
// appends there.
const TrackSpan* SpanMap::find(int id) const
{
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

// Frames must arrive in ascending order, because a known id simply has its last frame overwritten.
// A repeat of the same frame changes nothing.
void SpanMap::note(int id, int frame)
{
    // items_.size() is taken before the push, so the stored index is the place the new item is
    // about to fill.
    auto [it, fresh] = index_.try_emplace(id, items_.size());
    if (fresh)
        items_.push_back({id, TrackSpan{frame, frame}});
    else
        items_[it->second].second.last = frame;
}

} // namespace veilmark

namespace veilmark::track_joins {

namespace detail {

// Returns a pointer into the frame's own vector; adding or erasing entries there can invalidate
// it. If an id occurs twice, the first entry wins.
const TrackEntry* entry(const std::vector<TrackEntry>& frame, int tid)
{
    for (const TrackEntry& e : frame)
        if (e.id == tid) return &e;
    return nullptr;
}

} // namespace detail

using detail::entry;

namespace {

QString no_longer_here() { return _("That face is no longer in this video."); }

double lerp(double p, double q, double t) { return p + (q - p) * t; }

int lerp_round(int p, int q, double t) { return int(pymath::round_int(lerp(p, q, t))); }

// Repeated ids dropped, each kept at its first place.
std::vector<int> distinct(const std::vector<int>& ids)
{
    std::vector<int> out;
    for (int id : ids)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out;
}

// The ids ordered by span, first frame then last frame; ids without a span are left out.
std::vector<std::pair<int, TrackSpan>> in_time_order(const AnalysisResult& analysis,
                                                     const std::vector<int>& ids)
{
    const SpanMap found = spans(analysis, ids);
    std::vector<std::pair<int, TrackSpan>> order;
    for (int id : ids)
        if (const TrackSpan* s = found.find(id)) order.push_back({id, *s});
    // Equal spans keep the order of the given ids.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return std::pair(a.second.first, a.second.last) < std::pair(b.second.first, b.second.last);
    });
    return order;
}

} // namespace

SpanMap spans(const AnalysisResult& analysis)
{
    SpanMap out;
    for (int f = 0; f < int(analysis.frames.size()); ++f)
        for (const TrackEntry& e : analysis.frames[f]) out.note(e.id, f);
    return out;
}

SpanMap spans(const AnalysisResult& analysis, const std::vector<int>& ids)
{
    const std::unordered_set<int> wanted(ids.begin(), ids.end());
    SpanMap out;
    for (int f = 0; f < int(analysis.frames.size()); ++f)
        for (const TrackEntry& e : analysis.frames[f])
            if (wanted.count(e.id)) out.note(e.id, f);
    return out;
}

// None means the pair may be joined. The test looks at shared frames rather than spans, so a track
// on frames 0-5 and 20-25 can be joined with one on 10-12, although can_join_many() refuses that
// pair.
std::optional<QString> can_join(const AnalysisResult& analysis, int a, int b)
{
    if (a == b) return _("That is the same face.");
    if (a < 0 || b < 0) return _("Only faces the detector found can be joined.");
    if (!analysis.track_ids.count(a) || !analysis.track_ids.count(b)) return no_longer_here();
    // Frames where both really have an entry, bridges included; not their spans.
    for (const auto& frame : analysis.frames)
        if (entry(frame, a) && entry(frame, b))
            return _("These two are on screen at the same time, so they are two different faces.");
    return std::nullopt;
}

// Everything that can be refused is refused before the first change, so a JoinError leaves the
// analysis as it was.
JoinRecord join(AnalysisResult& analysis, int keep, int other)
{
    if (std::optional<QString> reason = can_join(analysis, keep, other)) throw JoinError(*reason);
    const SpanMap found = spans(analysis, {keep, other});
    const TrackSpan* k = found.find(keep);
    const TrackSpan* o = found.find(other);
    // A listed id without a single entry has nothing to join.
    if (!k || !o) throw JoinError(no_longer_here());

    // start and end are the two frames that face each other across the gap, whichever track comes
    // first. For interleaved tracks, such as keep on 0-25 and other on 10-12, start is 12 and end
    // is 0, so the gap is negative and no bridge is built.
    int start = 0, end = 0;
    if (k->last < o->first) {
        start = k->last;
        end = o->first;
    } else {
        start = o->last;
        end = k->first;
    }

    // Renaming comes before bridging because both ends of the gap are then looked up under keep;
    // one of them belonged to other until now.
    auto& frames = analysis.frames;
    for (int f = o->first; f <= o->last; ++f)
        for (TrackEntry& e : frames[f])
            if (e.id == other) e.id = keep;

    const int gap = end - start;
    if (gap > 1) {
        // Copies: appending to a frame's list may move its entries.
        const TrackEntry first = *entry(frames[start], keep);
        const TrackEntry last = *entry(frames[end], keep);
        // With facing frames 10 and 14 the gap is 4, so frames 11, 12 and 13 get t = 0.25, 0.5 and
        // 0.75. An x1 going from 100 to 120 becomes 105, 110 and 115.
        for (int f = start + 1; f < end; ++f) {
            const double t = double(f - start) / gap;
            TrackEntry bridge;
            bridge.id = keep;
            bridge.box = Box{lerp_round(first.box.x1, last.box.x1, t),
                             lerp_round(first.box.y1, last.box.y1, t),
                             lerp_round(first.box.x2, last.box.x2, t),
                             lerp_round(first.box.y2, last.box.y2, t)};
            bridge.eyes = tracking::detail::lerp_eyes(first.eyes, last.eyes, t);
            // No score, since the box is interpolated between two entries.
            bridge.score = std::nullopt;
            frames[f].push_back(std::move(bridge));
        }
    }

    analysis.track_ids.erase(other);
    // The last frame of other is stored plus one to make the range half-open. Adjacent tracks, say
    // 10 and 11, give the empty bridge {11, 11}.
    JoinRecord record{keep, other, {o->first, o->last + 1}, {start + 1, end}};
    analysis.joins.push_back(record);
    return record;
}

std::optional<QString> can_join_many(const AnalysisResult& analysis, const std::vector<int>& ids)
{
    const std::vector<int> unique = distinct(ids);
    if (unique.size() < 2) return _("Pick at least two faces to join.");
    for (int id : unique) {
        if (id < 0) return _("Only faces the detector found can be joined.");
        if (!analysis.track_ids.count(id)) return no_longer_here();
    }
    // Sorted by first frame, the spans are all disjoint if each one begins after its predecessor
    // ends, so comparing neighbours is enough.
    const auto order = in_time_order(analysis, unique);
    if (order.size() != unique.size()) return no_longer_here(); // listed but without entries
    for (std::size_t i = 1; i < order.size(); ++i)
        if (order[i].second.first <= order[i - 1].second.last)
            return _("Some of these are on screen at the same time, so they are different faces.");
    return std::nullopt;
}

// The earliest track gives its id to all the others. Joining in time order lets each bridge start
// at the end of what has been merged so far: 0-10, 15-20 and 30-40 yield the bridges {11, 15} and
// {21, 30}.
std::pair<int, std::vector<JoinRecord>> join_many(AnalysisResult& analysis,
                                                  const std::vector<int>& ids)
{
    if (std::optional<QString> reason = can_join_many(analysis, ids)) throw JoinError(*reason);
    const auto order = in_time_order(analysis, distinct(ids));
    const int keep = order.front().first;
    std::vector<JoinRecord> made;
    for (std::size_t i = 1; i < order.size(); ++i) made.push_back(join(analysis, keep, order[i].first));
    return {keep, made};
}

// Undoes the joins made directly into tid and returns the restored ids, newest join first. If a
// restored id had itself absorbed another, that older record stays and needs its own call.
std::vector<int> separate(AnalysisResult& analysis, int tid)
{
    std::vector<int> back;
    if (analysis.joins.empty()) return back;
    const int count = int(analysis.frames.size());
    // Walking backwards keeps the indices still to be visited valid when a record is erased.
    for (int r = int(analysis.joins.size()) - 1; r >= 0; --r) {
        if (analysis.joins[r].keep != tid) continue;
        // A copy, because the record is erased from the list further down.
        const JoinRecord record = analysis.joins[r];
        // Both ranges are clamped to the existing frames, as a record's numbers may reach beyond
        // them.
        for (int f = std::max(0, record.bridge[0]); f < std::min(count, record.bridge[1]); ++f) {
            auto& list = analysis.frames[f];
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const TrackEntry& e) { return e.id == tid; }),
                       list.end());
        }
        bool renamed = false;
        for (int f = std::max(0, record.other_span[0]); f < std::min(count, record.other_span[1]); ++f)
            for (TrackEntry& e : analysis.frames[f])
                if (e.id == tid) {
                    e.id = record.other;
                    renamed = true;
                }
        analysis.joins.erase(analysis.joins.begin() + r);
        // If no entry was renamed, the record is still dropped, but the id is not listed again
        // because it would have no frame.
        if (renamed) {
            analysis.track_ids.insert(record.other);
            back.push_back(record.other);
        }
    }
    return back;
}

std::vector<int> joined_into(const AnalysisResult& analysis, int tid)
{
    std::vector<int> out;
    for (auto it = analysis.joins.rbegin(); it != analysis.joins.rend(); ++it)
        if (it->keep == tid) out.push_back(it->other);
    return out;
}

std::vector<BridgeSpan> bridge_spans(const AnalysisResult& analysis)
{
    std::vector<BridgeSpan> out;
    // Joins of adjacent or interleaved tracks carry an empty range and are skipped.
    for (const JoinRecord& r : analysis.joins)
        if (r.bridge[1] > r.bridge[0]) out.push_back({r.bridge[0], r.bridge[1], r.keep});
    return out;
}

std::vector<JoinCandidate> candidates(const AnalysisResult& analysis, int tid,
                                      std::optional<int> limit, const SpanMap* span_map)
{
    // Declared outside the branch so that span_map can point to it for the rest of the function.
    SpanMap computed;
    if (!span_map) {
        computed = spans(analysis);
        span_map = &computed;
    }
    const TrackSpan* mine = span_map->find(tid);
    if (!mine || tid < 0) return {};
    const int a0 = mine->first, a1 = mine->last;

    struct Row
    {
        int gap;
        double distance;
        int other;
        QString side;
    };
    std::vector<Row> rows;
    for (const auto& [other, span] : *span_map) {
        if (other == tid || other < 0 || !analysis.track_ids.count(other)) continue;
        // here and there are the facing end frames of the two tracks; the boxes compared come from
        // those frames.
        int gap = 0, here = 0, there = 0;
        QString side;
        if (span.first > a1) {
            gap = span.first - a1;
            side = QStringLiteral("after");
            here = a1;
            there = span.first;
        } else if (span.last < a0) {
            gap = a0 - span.last;
            side = QStringLiteral("before");
            here = a0;
            there = span.last;
        } else {
            continue; // on screen together somewhere in the two spans
        }
        const TrackEntry* ea = entry(analysis.frames[here], tid);
        const TrackEntry* eb = entry(analysis.frames[there], other);
        if (!ea || !eb) continue; // a span map that does not match the frames
        const Box& A = ea->box;
        const Box& B = eb->box;
        // The floor of 1 prevents a division by zero for an empty box.
        const double size = std::max({A.width(), A.height(), 1});
        // Converting to double before adding keeps large coordinates from overflowing int.
        const double dx = ((double(A.x1) + A.x2) - (double(B.x1) + B.x2)) / 2.0;
        const double dy = ((double(A.y1) + A.y2) - (double(B.y1) + B.y2)) / 2.0;
        rows.push_back({gap, std::sqrt(dx * dx + dy * dy) / size, other, side});
    }
    // Time decides first; distance only breaks ties between equal gaps.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
        if (x.gap != y.gap) return x.gap < y.gap;
        return x.distance < y.distance;
    });
    std::size_t n = rows.size();
    // A negative limit counts as 0, and no limit returns every row.
    if (limit) n = std::min<std::size_t>(n, std::size_t(std::max(0, *limit)));
    std::vector<JoinCandidate> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({rows[i].other, rows[i].gap, rows[i].side, rows[i].distance <= 2.0});
    return out;
}

nlohmann::ordered_json pack(const std::vector<JoinRecord>& joins)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const JoinRecord& r : joins) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["keep"] = r.keep;
        item["other"] = r.other;
        item["other_span"] = {r.other_span[0], r.other_span[1]};
        item["bridge"] = {r.bridge[0], r.bridge[1]};
        out.push_back(std::move(item));
    }
    return out;
}

namespace {

[[noreturn]] void refuse(std::size_t index, const std::string& what)
{
    throw std::invalid_argument("join record " + std::to_string(index) + ": " + what);
}

// Reads leniently: true becomes 1, 3.9 becomes 3, and the text " +12 " becomes 12. Text such as
// "3.5", null and nested values are refused.
int whole_number(const nlohmann::ordered_json& v, std::size_t index, const char* key)
{
    // The range is tested before the cast, since converting an out-of-range floating value to int
    // is undefined.
    auto fits = [&](long double x) {
        if (!(std::numeric_limits<int>::min() <= x && x <= std::numeric_limits<int>::max()))
            refuse(index, std::string(key) + " is out of range");
        return int(x);
    };
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Must precede the integer test, which is also true for unsigned values; 18446744073709551615
    // read as signed would turn into -1 and pass.
    if (v.is_number_unsigned()) return fits((long double)v.get<unsigned long long>());
    if (v.is_number_integer()) return fits((long double)v.get<long long>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) refuse(index, std::string(key) + " is not finite");
        return fits(std::trunc(d));
    }
    if (v.is_string()) {
        const std::string text = QString::fromStdString(v.get<std::string>()).trimmed().toStdString();
        std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        const bool digits = i < text.size() &&
                            std::all_of(text.begin() + i, text.end(), [](char c) { return '0' <= c && c <= '9'; });
        if (!digits) refuse(index, std::string(key) + " is not a whole number");
        try {
            // Only out_of_range is caught here; the invalid_argument thrown by a refusal inside
            // fits passes through unchanged.
            return fits((long double)std::stoll(text));
        } catch (const std::out_of_range&) {
            refuse(index, std::string(key) + " is out of range");
        }
    }
    refuse(index, std::string(key) + " is not a whole number");
}

std::array<int, 2> span_of(const nlohmann::ordered_json& item, std::size_t index, const char* key)
{
    const auto& span = item.at(key);
    // Elements after the second are ignored.
    if (!span.is_array() || span.size() < 2) refuse(index, std::string(key) + " needs two frames");
    return {whole_number(span[0], index, key), whole_number(span[1], index, key)};
}

} // namespace

// Null yields an empty list. A single bad record throws std::invalid_argument with its zero-based
// index, and none of the records are returned.
std::vector<JoinRecord> unpack(const nlohmann::ordered_json& data)
{
    std::vector<JoinRecord> out;
    if (data.is_null()) return out;
    if (!data.is_array()) throw std::invalid_argument("joins is not a list");
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto& item = data[i];
        if (!item.is_object()) refuse(i, "not a record");
        // Checked up front so that a missing key is reported with the record's index instead of as
        // a JSON library error from at().
        for (const char* key : {"keep", "other", "other_span", "bridge"})
            if (!item.contains(key)) refuse(i, std::string("missing \"") + key + "\"");
        JoinRecord r;
        r.keep = whole_number(item.at("keep"), i, "keep");
        r.other = whole_number(item.at("other"), i, "other");
        r.other_span = span_of(item, i, "other_span");
        r.bridge = span_of(item, i, "bridge");
        out.push_back(r);
    }
    return out;
}

} // namespace veilmark::track_joins
