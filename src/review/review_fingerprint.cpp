/*
 * Turns one file's review work into a text that does not depend on map order, and hashes it so
 * that work can be compared as one short string. The record is gathered from the decisions, manual
 * tracks and joins, its keys are put in order, and the hash is checked against the one the
 * analysis remembers. The analysis is only read here.
 */
#include "review/review_fingerprint.h"

#include <QCryptographicHash>

#include <algorithm>
#include <charconv>
#include <vector>

#include "editing/track_joins.h"
#include "project/json_text.h"
#include "project/project_format.h"

namespace veilmark::review {

namespace {

using Json = json_text::Json;

// Accepts a key only when its whole text is a number that fits: "12" gives 12, while "", "12a" and
// "+5" give none.
std::optional<long long> integer_key(const std::string& key)
{
    long long v = 0;
    const auto r = std::from_chars(key.data(), key.data() + key.size(), v);
    if (r.ec != std::errc() || r.ptr != key.data() + key.size()) return std::nullopt;
    return v;
}

// The value with the keys of every object sorted: as numbers when every key of that object is
// an integer (the track ids of a state), else as text.
Json sorted(const Json& v)
{
    if (v.is_array()) {
        Json out = Json::array();
        // Elements keep their order, so a list whose order means nothing must be sorted before it
        // gets here.
        for (const Json& item : v) out.push_back(sorted(item));
        return out;
    }
    if (!v.is_object()) return v;
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // Tests whether a number was read, not its value, so "0" counts. Number order puts "2" before
    // "10"; text order would not.
    const bool numeric = std::all_of(keys.begin(), keys.end(), [](const std::string& k) { return integer_key(k); });
    if (numeric)
        std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
            return *integer_key(a) < *integer_key(b);
        });
    else
        std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const std::string& k : keys) out[k] = sorted(v.at(k));
    return out;
}

Json box(const Box& b) { return Json::array({b.x1, b.y1, b.x2, b.y2}); }

} // namespace

namespace detail {

std::string fingerprint_text(const AnalysisResult& analysis, const std::optional<ReviewState>& state)
{
    std::vector<const ManualTrack*> tracks;
    for (const ManualTrack& t : analysis.manual_tracks) tracks.push_back(&t);
    // The tracks go into an array, which sorted() does not reorder, so id order is made here, on
    // pointers that leave the analysis's list alone.
    std::sort(tracks.begin(), tracks.end(), [](const ManualTrack* a, const ManualTrack* b) { return a->id < b->id; });
    Json manual = Json::array();
    for (const ManualTrack* t : tracks) {
        Json checkpoints = Json::array();
        for (const Checkpoint& c : t->checkpoints) checkpoints.push_back(Json::array({c.frame, box(c.box)}));
        Json tracked = Json::array();
        for (const auto& [frame, b] : t->tracked) tracked.push_back(Json::array({frame, box(b)}));
        Json entry = Json::array({t->id, t->follow, t->removed_at ? Json(*t->removed_at) : Json(nullptr),
                                  std::move(checkpoints), std::move(tracked)});
        // Added only when set: an entry has five elements without it, six with it.
        if (t->followed_to) entry.push_back(*t->followed_to);
        manual.push_back(std::move(entry));
    }
    Json record = Json::object();
    record["state"] = state ? project::detail::pack_review(state) : Json(nullptr);
    record["manual"] = std::move(manual);
    record["joins"] = track_joins::pack(analysis.joins);
    return json_text::dump(sorted(record), json_text::Layout::spaced);
}

} // namespace detail

QString review_fingerprint(const AnalysisResult& analysis, const std::optional<ReviewState>& state)
{
    const std::string text = detail::fingerprint_text(analysis, state);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex());
}

bool is_saved(const AnalysisResult& analysis, const std::optional<ReviewState>& state)
{
    return analysis.saved_fingerprint && *analysis.saved_fingerprint == review_fingerprint(analysis, state);
}

} // namespace veilmark::review
