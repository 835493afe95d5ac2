#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "detection/analysis_result.h"
#include "model/join_record.h"

// Joining two detected tracks that are one face, with a bridge over the frames between the
// pieces, and separating such joins exactly. Every operation works in place on the analysis
// it is given; a refused edit throws JoinError before anything changes.
namespace veilmark {

// A join the user asked for and that cannot be made; the message is one translated sentence.
class JoinError : public UserError
{
public:
    using UserError::UserError;
};

// The first and the last frame (both included) in which a track has an entry.
struct TrackSpan
{
    int first = 0;
    int last = 0;
    bool operator==(const TrackSpan&) const = default;
};

// Track id to span, in the order the ids first appear in the frames (by frame, then by
// place in the frame's list).
class SpanMap
{
public:
    using value_type = std::pair<int, TrackSpan>;

    const TrackSpan* find(int id) const;
    // Extends the id's span to frame (frames come in ascending order).
    void note(int id, int frame);

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    std::vector<value_type>::const_iterator begin() const { return items_.begin(); }
    std::vector<value_type>::const_iterator end() const { return items_.end(); }

private:
    std::vector<value_type> items_;
    std::unordered_map<int, std::size_t> index_;
};

// A bridge that holds entries, [start, end), and the id it carries.
struct BridgeSpan
{
    int start = 0;
    int end = 0;
    int keep = 0;
    bool operator==(const BridgeSpan&) const = default;
};

// A detected track that could continue a face.
struct JoinCandidate
{
    int other = 0;
    // The later piece's first frame minus the earlier piece's last frame, 1 or more.
    int gap = 0;
    // "after" or "before" the face.
    QString side;
    // Within two box sizes of where the face was lost (or found).
    bool close_by = false;
    bool operator==(const JoinCandidate&) const = default;
};

} // namespace veilmark

namespace veilmark::track_joins {

// Every id found in the frames, hand-drawn ones too.
SpanMap spans(const AnalysisResult& analysis);
// Only the given ids; ids without entries are absent.
SpanMap spans(const AnalysisResult& analysis, const std::vector<int>& ids);

// None when a and b may be joined, else the reason, translated.
std::optional<QString> can_join(const AnalysisResult& analysis, int a, int b);
// Joins other into keep, bridges the gap between the pieces, and returns the record it
// appended to the analysis's joins.
JoinRecord join(AnalysisResult& analysis, int keep, int other);

// None when all of ids (any order, repeats allowed) may become one face, else the reason.
std::optional<QString> can_join_many(const AnalysisResult& analysis, const std::vector<int>& ids);
// Joins them into the earliest piece by pairwise joins in time order; returns the kept id
// and the records in the order made.
std::pair<int, std::vector<JoinRecord>> join_many(AnalysisResult& analysis,
                                                  const std::vector<int>& ids);

// Undoes every join made into tid, newest first; returns the ids that came back.
std::vector<int> separate(AnalysisResult& analysis, int tid);
// The ids joined into tid, newest first.
std::vector<int> joined_into(const AnalysisResult& analysis, int tid);
// The bridges that hold entries, in the order of the joins.
std::vector<BridgeSpan> bridge_spans(const AnalysisResult& analysis);

// The detected tracks that could continue tid, nearest in time first, then nearest in place,
// at most limit of them (none: all). span_map, when given, holds the analysis's current spans.
std::vector<JoinCandidate> candidates(const AnalysisResult& analysis, int tid,
                                      std::optional<int> limit = 8,
                                      const SpanMap* span_map = nullptr);

// The form stored in a project file: an array of {"keep", "other", "other_span", "bridge"}.
nlohmann::ordered_json pack(const std::vector<JoinRecord>& joins);
// Rebuilt from the stored form (null or empty gives none). Throws std::invalid_argument,
// with an English text, for a missing key, a short span or a value that is not a whole number.
std::vector<JoinRecord> unpack(const nlohmann::ordered_json& data);

namespace detail {

// The first entry of tid in one frame's list; null when there is none.
const TrackEntry* entry(const std::vector<TrackEntry>& frame, int tid);

} // namespace detail

} // namespace veilmark::track_joins
