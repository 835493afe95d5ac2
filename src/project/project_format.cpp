/*
 * Converts one reviewed file between its in-memory form and the JSON blocks of a project file, in
 * both directions. pack_entry() is the top of the writing side and gathers source, analysis and
 * review from the smaller pack functions. The reading side is a set of separate unpack functions
 * that a caller applies block by block, built on tolerant readers for numbers, lookups and truth
 * values. Content that cannot be given a meaning throws Damage, or ProjectError for a hand-drawn
 * box without positions, while many bad settings are logged and replaced by a default. Pack and
 * unpack must agree on key names and row lengths, because the row length alone tells which
 * optional parts a face row holds.
 */
#include "project/project_format.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "core/i18n.h"
#include "core/log.h"
#include "editing/track_joins.h"
#include "media/frame_timing.h"
#include "project/project.h"
#include "render/blur.h"

namespace veilmark::project::detail {

// Judges by the first character that is not whitespace, so "[1]" or "null" is refused before any
// parsing. An opening brace passes, and so does text of nothing but whitespace. The letters stand
// for true, false, null, NaN and Infinity, and '-' also covers -Infinity.
void refuse_non_object(std::string_view start)
{
    // Only the start of another kind of value is refused here; any other character is left for
    // the parser to call invalid.
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return;
    const char c = start[first];
    if (c == '[' || c == '"' || c == '-' || ('0' <= c && c <= '9') || c == 't' || c == 'f' || c == 'n' || c == 'N' ||
        c == 'I')
        throw NotAnObject("the top level is not an object");
}

namespace {

const log::Logger& logger() { return log::get("project"); }

// The four voice tones a disguised stretch can carry.
constexpr std::array<const char*, 4> VOICE_MODES{"much_lower", "lower", "higher", "much_higher"};

// The type test comes first because get_ref() throws on a value of another type. A number or null
// is therefore simply not a known tone, and callers can pass unchecked values.
bool known_mode(const Json& v)
{
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return std::any_of(VOICE_MODES.begin(), VOICE_MODES.end(), [&](const char* m) { return s == m; });
}

// The noreturn mark is what lets to_int(), to_real() and required() end in this call without a
// return statement.
[[noreturn]] void damage(const std::string& text) { throw Damage(text); }

// Takes a long double so that one check serves signed, unsigned and real input before narrowing.
// The condition is written as a negated "inside the range", so a NaN would be refused too, and the
// cast below never sees a value that int cannot hold.
int fit_int(long double x, const char* what)
{
    if (!(std::numeric_limits<int>::min() <= x && x <= std::numeric_limits<int>::max()))
        damage(std::string(what) + " is out of range");
    return int(x);
}

// Strips six ASCII whitespace characters at both ends, independent of the locale. Text of
// whitespace only ends with a equal to b and gives an empty string, which both number readers then
// refuse.
std::string trimmed(const std::string& s)
{
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t a = 0, b = s.size();
    while (a < b && ws(s[a])) ++a;
    while (b > a && ws(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// The value must already be known to be a string, since get() throws the library's own type error
// otherwise. Callers test is_string() or known_mode() first.
QString text_of(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

Json json_text(const QString& s) { return Json(s.toStdString()); }

// JSON object keys must be text, so ids and frame numbers are written in decimal here. The readers
// turn them back by wrapping the key in a Json string and passing it to to_int() or
// to_coordinate().
std::string key_text(int id) { return std::to_string(id); }

// A whole number for a stored stretch bound: an integer, or a real without fraction.
std::optional<int> whole_number(const Json& v)
{
    long double x = 0;
    // Unsigned is tested first because is_number_integer() is true for unsigned values as well,
    // and reading a large one as signed would wrap it to a negative number.
    if (v.is_number_unsigned()) x = (long double)v.get<std::uint64_t>();
    else if (v.is_number_integer()) x = (long double)v.get<std::int64_t>();
    else if (v.is_number_float() && v.get<double>() == std::trunc(v.get<double>())) x = v.get<double>();
    else return std::nullopt;
    // Infinity equals its own truncation, so it gets as far as this check and is dropped here. NaN
    // is not equal to itself and has already been turned away.
    if (!(std::numeric_limits<int>::min() <= x && x <= std::numeric_limits<int>::max())) return std::nullopt;
    return int(x);
}

// The stored stretches as checked pairs; for each stored element, its place in the result
// or none when it was dropped.
std::vector<FrameRange> ranges(const Json& data, const char* key, std::vector<bool>* kept = nullptr)
{
    std::vector<FrameRange> out;
    const Json& list = get(data, key);
    // An absent key, null and an empty list give no stretches without a warning. In these cases,
    // and when the value is not a list, kept stays empty, which the caller relies on before
    // indexing the stored list.
    if (!truthy(list)) return out;
    if (!list.is_array()) {
        logger().warning("review \"{}\" is not a list; no stretches read", key);
        return out;
    }
    for (const Json& item : list) {
        std::optional<int> start, end;
        if (item.is_array() && item.size() >= 2) {
            start = whole_number(item[0]);
            end = whole_number(item[1]);
        }
        // A stretch needs both bounds readable and its start below its end, so [5, 5] and [9, 4]
        // are dropped while [5, 6] stays.
        const bool good = start && end && *start < *end;
        // One flag goes in for every stored element, before the dropped ones are skipped. That
        // keeps positions in kept equal to positions in the file, although out is shorter.
        if (kept) kept->push_back(good);
        if (!good) {
            logger().warning("review \"{}\": dropped the stretch {}", key, json_text::dump(item));
            continue;
        }
        // A disguised stretch's third value is its tone; the caller reads it.
        if (item.size() > 2 && !kept)
            logger().warning("review \"{}\": ignored extra values of {}", key, json_text::dump(item));
        out.push_back({*start, *end});
    }
    return out;
}

} // namespace

// Reads a whole number from a boolean, an integer, a real or a decimal string, and throws Damage
// for the rest. Reals lose their fraction toward zero (7.9 gives 7, -7.9 gives -7), but the string
// "7.9" is refused because only digits may follow the sign.
int to_int(const Json& v, const char* what)
{
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Must come before the signed branch, which also matches unsigned values. Read as signed,
    // 18446744073709551615 would become -1 and pass the range check.
    if (v.is_number_unsigned()) return fit_int((long double)v.get<std::uint64_t>(), what);
    if (v.is_number_integer()) return fit_int((long double)v.get<std::int64_t>(), what);
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) damage(std::string(what) + " is not a finite number");
        return fit_int(std::trunc(d), what);
    }
    if (v.is_string()) {
        const std::string t = trimmed(v.get_ref<const std::string&>());
        std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
        const bool digits = i < t.size() && std::all_of(t.begin() + long(i), t.end(), [](char c) { return '0' <= c && c <= '9'; });
        if (digits) {
            long long n = 0;
            // from_chars() accepts a leading minus but not a plus, so the plus is stepped over.
            // With the digits already checked, the only error it can still report is a number too
            // large for long long.
            const char* first = t.data() + (t[0] == '+' ? 1 : 0);
            const auto r = std::from_chars(first, t.data() + t.size(), n);
            if (r.ec != std::errc()) damage(std::string(what) + " is out of range");
            return fit_int((long double)n, what);
        }
    }
    // The value is quoted in the message but cut to 40 characters, so a huge list does not end up
    // in it. The dumped text is ASCII, so the cut cannot split a multi-byte character.
    damage(std::string(what) + " is not a whole number: " + json_text::dump(v).substr(0, 40));
}

// Narrows to_int() to the range from -MAX_COORDINATE to MAX_COORDINATE, both ends included. Frame
// numbers go through it as well as box sides.
int to_coordinate(const Json& v, const char* what)
{
    const int n = to_int(v, what);
    if (n < -MAX_COORDINATE || n > MAX_COORDINATE) damage(std::string(what) + " is out of range");
    return n;
}

// Follows the same order as to_int() but keeps fractions. A string must be used up entirely by the
// number, so "1.5px" is refused while " +1.5 " gives 1.5.
double to_real(const Json& v, const char* what)
{
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string t = trimmed(v.get_ref<const std::string&>());
        const bool plus = !t.empty() && t[0] == '+';
        const char* first = t.data() + (plus ? 1 : 0);
        const char* last = t.data() + t.size();
        // Once the plus is skipped, from_chars() would read the rest of "+-5" as -5. This test
        // refuses such a double sign, and also a string that holds nothing or only a plus.
        if (first != last && !(plus && *first == '-')) {
            double d = 0.0;
            const auto r = std::from_chars(first, last, d);
            if (r.ptr == last && r.ec == std::errc()) return d;
            // from_chars() leaves d unchanged when the value does not fit a double, so strtod()
            // supplies the result: "1e999" becomes infinity and "1e-999" becomes zero instead of
            // being called damage.
            if (r.ptr == last && r.ec == std::errc::result_out_of_range) return std::strtod(t.c_str(), nullptr);
        }
    }
    damage(std::string(what) + " is not a number: " + json_text::dump(v).substr(0, 40));
}

// Follows Python's idea of truth: null, false, zero, and empty text, lists and objects are false.
// NaN differs from 0.0 and so counts as true, as does the text "0".
bool truthy(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
    }
}

// Treats an absent key, a stored null and a parent that is not an object alike, by returning a
// null value. The result is a reference, either into object or to the shared static null, so it
// must not outlive object.
const Json& get(const Json& object, const char* key)
{
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// Unlike get(), an absent key is damage here. A key that is present with null is still returned,
// and the caller's own conversion has to judge it.
const Json& required(const Json& object, const char* key)
{
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end()) return *it;
    }
    damage(std::string("'") + key + "'");
}

// Cuts after the last slash, backslash or colon whatever the platform, so a path recorded on
// Windows gives the right name elsewhere: "C:\clips\a.mp4" gives "a.mp4". Without a separator cut
// stays -1 and the whole text is returned.
QString final_component(const QString& path)
{
    qsizetype cut = -1;
    for (qsizetype i = 0; i < path.size(); ++i)
        if (path[i] == u'/' || path[i] == u'\\' || path[i] == u':') cut = i;
    return path.mid(cut + 1);
}

// None means that nothing exists at the path or that it is a folder. An empty file is a real
// answer of 0.
std::optional<std::int64_t> size(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) return std::nullopt;
    return std::int64_t(info.size());
}

QString saved_at_text(const QDateTime& when)
{
    const int offset = when.offsetFromUtc();
    // The sign is taken from offset and the digits from its absolute value. An offset of -12600
    // seconds gives 210 minutes and the suffix "-03:30"; dividing the negative number directly
    // would put minus signs inside the digits.
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

double round_places(double x, int places)
{
    if (!std::isfinite(x)) return x;
    // Fixed notation at a precision is exact: the double's own value is rounded, exact ties
    // going to the even digit.
    char buf[400];
    // The largest double has 309 digits before the point, so 400 bytes also hold a sign, the point
    // and the few places asked for here. Rounding to 2 places turns 0.125, an exact tie, into
    // 0.12.
    const auto printed = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
    double out = x;
    std::from_chars(buf, printed.ptr, out);
    return out;
}

Json pack_source(const QString& source_path)
{
    Json out = Json::object();
    // A relative path is resolved against the current folder at the time of the call, then "." and
    // ".." parts are removed. The name below is taken from the path as it was given.
    const QString absolute = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(source_path).absoluteFilePath()));
    out["path"] = json_text(absolute);
    out["name"] = json_text(final_component(source_path));
    const auto bytes = size(source_path);
    // A source that is missing at this moment is recorded with a null size and does not stop the
    // packing.
    out["size"] = bytes ? Json(*bytes) : Json(nullptr);
    return out;
}

// The row is flat: id and four sides, then four eye positions if known, then the score if known.
// The possible lengths are therefore 5, 6, 9 and 10, and unpack_track() tells the parts by length,
// so a further optional value must not produce one of these again.
Json pack_track(const TrackEntry& track)
{
    Json row = Json::array();
    auto& items = row.get_ref<Json::array_t&>();
    items.reserve(10);
    for (int v : {track.id, track.box.x1, track.box.y1, track.box.x2, track.box.y2}) items.emplace_back(v);
    if (track.eyes)
        for (double v : *track.eyes) items.emplace_back(round_places(v, 2));
    if (track.has_score && track.score) items.emplace_back(round_places(*track.score, 4));
    return row;
}

namespace {

// The four sides stored from values[first] on.
Box sides_at(const Json& values, std::size_t first)
{
    // Indexing a const Json array is not bounds-checked, so box() and unpack_track() make sure of
    // the length before calling.
    return Box{to_coordinate(values[first], "a box side"), to_coordinate(values[first + 1], "a box side"),
               to_coordinate(values[first + 2], "a box side"), to_coordinate(values[first + 3], "a box side")};
}

} // namespace

Box box(const Json& values)
{
    if (!values.is_array()) damage("a box is not a list of numbers");
    if (values.size() != 4) damage("a box does not have four sides");
    return sides_at(values, 0);
}

TrackEntry unpack_track(const Json& row, bool scored)
{
    if (!row.is_array()) damage("a face row is not a list of numbers");
    if (row.empty()) damage("a face row is empty");
    TrackEntry e;
    e.id = to_int(row[0], "a track id");
    if (row.size() < 5) damage("a box does not have four sides");
    e.box = sides_at(row, 1);
    if (row.size() >= 9)
        e.eyes = Eyes{to_real(row[5], "an eye position"), to_real(row[6], "an eye position"),
                      to_real(row[7], "an eye position"), to_real(row[8], "an eye position")};
    // Lengths 6 and 10 are the ones with a score at the end: 5 + 1 without eyes and 5 + 4 + 1 with
    // them.
    if (row.size() == 6 || row.size() == 10) {
        e.score = to_real(row.back(), "a score");
        e.has_score = true;
    } else {
        // The row has no score value. In a scored analysis a positive id is still marked as having
        // a score field, with score left empty, which restores what pack_track() had to leave out.
        e.has_score = scored && e.id > 0;
    }
    return e;
}

Json pack_manual(const ManualTrack& track)
{
    Json out = Json::object();
    out["id"] = track.id;
    out["follow"] = track.follow;
    out["removed_at"] = track.removed_at ? Json(*track.removed_at) : Json(nullptr);
    Json checkpoints = Json::array();
    for (const Checkpoint& c : track.checkpoints)
        checkpoints.push_back(Json::array({c.frame, Json::array({c.box.x1, c.box.y1, c.box.x2, c.box.y2})}));
    out["checkpoints"] = std::move(checkpoints);
    Json tracked = Json::object();
    for (const auto& [frame, b] : track.tracked) tracked[key_text(frame)] = Json::array({b.x1, b.y1, b.x2, b.y2});
    out["tracked"] = std::move(tracked);
    // Written only when set, so the files of boxes followed to their end stay as they were.
    if (track.followed_to) out["followed_to"] = *track.followed_to;
    return out;
}

// At least one position and an id below 0 are required. The end, the followed boxes and
// followed_to may each be absent or null.
ManualTrack unpack_manual(const Json& data)
{
    if (!data.is_object()) damage("a hand-drawn box is not readable");
    std::vector<Checkpoint> checkpoints;
    if (data.contains("checkpoints")) {
        const Json& list = data.at("checkpoints");
        if (!list.is_array()) damage("the positions of a hand-drawn box are not a list");
        for (const Json& item : list) {
            if (!item.is_array() || item.size() != 2) damage("a position of a hand-drawn box is not a pair");
            checkpoints.push_back({to_coordinate(item[0], "a frame number"), box(item[1])});
        }
    }
    if (checkpoints.empty()) throw ProjectError(_("This project has a hand-drawn box with no position."));

    const int id = to_int(required(data, "id"), "a hand-drawn box id");
    if (id >= 0) damage("a hand-drawn box has the id " + std::to_string(id) + ", not one below 0");
    // The constructor is given the first position in stored order, which need not be the earliest;
    // the complete sorted list replaces the checkpoints just below.
    ManualTrack track(id, checkpoints.front().frame, checkpoints.front().box, truthy(get(data, "follow")));
    // Sorting by frame and then by the sides makes the order independent of the file, also when
    // two positions share a frame. Both of them are kept.
    const auto order = [](const Checkpoint& c) { return std::tuple(c.frame, c.box.x1, c.box.y1, c.box.x2, c.box.y2); };
    std::stable_sort(checkpoints.begin(), checkpoints.end(),
                     [&](const Checkpoint& a, const Checkpoint& b) { return order(a) < order(b); });
    track.checkpoints = std::move(checkpoints);

    const Json& removed = get(data, "removed_at");
    if (!removed.is_null()) track.removed_at = to_coordinate(removed, "the end of a hand-drawn box");

    const Json& tracked = get(data, "tracked");
    if (truthy(tracked)) {
        if (!tracked.is_object()) damage("the followed boxes of a hand-drawn box are not readable");
        // The keys are frame numbers as text. If two keys spell one frame, such as "12" and "012",
        // the later box replaces the earlier.
        for (auto it = tracked.begin(); it != tracked.end(); ++it)
            track.tracked[to_coordinate(Json(it.key()), "a frame number")] = box(it.value());
    }
    const Json& followed = get(data, "followed_to");
    if (!followed.is_null()) track.followed_to = to_coordinate(followed, "how far a hand-drawn box was followed");
    return track;
}

Json pack_identity(const media::SourceIdentity& identity)
{
    Json block = Json::object();
    block["size"] = identity.stamp.size;
    block["mtime_ns"] = identity.stamp.mtime_ns;
    block["sha256"] = json_text(identity.digest);
    return block;
}

// A malformed identity gives none instead of Damage, so the project still opens and
// source_changed() falls back to comparing sizes. A digest with upper-case letters is refused too.
std::optional<media::SourceIdentity> unpack_identity(const Json& data)
{
    if (!data.is_object()) return std::nullopt;
    const Json& size = get(data, "size");
    const Json& mtime = get(data, "mtime_ns");
    const Json& digest = get(data, "sha256");
    if (!size.is_number_integer() || !mtime.is_number_integer() || !digest.is_string()) return std::nullopt;
    const QString hex = QString::fromStdString(digest.get<std::string>());
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    if (!sha256.match(hex).hasMatch()) return std::nullopt;
    return media::SourceIdentity{{size.get<long long>(), mtime.get<long long>()}, hex};
}

Json pack_review(const std::optional<ReviewState>& state_in)
{
    // Without a state, a default one is packed, so the same top-level keys are written either way.
    const ReviewState empty;
    const ReviewState& state = state_in ? *state_in : empty;
    Json out = Json::object();
    Json tracks = Json::object();
    for (const auto& [id, s] : state.tracks) {
        Json item = Json::object();
        item["enabled"] = s.enabled;
        item["shape"] = json_text(s.shape);
        // Left out when the face has no cover of its own. decision() reads an absent key and a
        // null alike as having none.
        if (s.cover) item["cover"] = json_text(*s.cover);
        tracks[key_text(id)] = std::move(item);
    }
    out["tracks"] = std::move(tracks);
    out["blur_strength"] = state.blur_strength ? Json(*state.blur_strength) : Json(nullptr);
    if (state.margins) {
        Json margins = Json::object();
        for (const auto& [shape, value] : *state.margins) margins[shape.toStdString()] = value;
        out["margins"] = std::move(margins);
    } else {
        out["margins"] = nullptr;
    }
    out["margin"] = state.margin ? Json(*state.margin) : Json(nullptr);
    out["cover"] = state.cover ? json_text(*state.cover) : Json(nullptr);
    out["voice_mode"] = state.voice_mode ? json_text(*state.voice_mode) : Json(nullptr);
    const auto pack_ranges = [](const std::vector<FrameRange>& list) {
        Json a = Json::array();
        for (const FrameRange& r : list) a.push_back(Json::array({r.start, r.end}));
        return a;
    };
    out["mute_ranges"] = pack_ranges(state.mute_ranges);
    out["voice_ranges"] = pack_ranges(state.voice_ranges);
    Json modes = Json::array();
    for (const auto& m : state.voice_range_modes) modes.push_back(m ? json_text(*m) : Json(nullptr));
    out["voice_range_modes"] = std::move(modes);
    return out;
}

// Absent keys leave the defaults of TrackSettings in place. An on/off value that is not a boolean
// stops the read, whereas an unreadable shape or cover is only logged.
TrackSettings decision(const Json& settings)
{
    if (!settings.is_object()) damage("a face's decision is not readable");
    TrackSettings out;
    if (settings.contains("enabled")) {
        const Json& enabled = settings.at("enabled");
        if (!enabled.is_boolean()) damage("a face's on/off setting is not readable");
        out.enabled = enabled.get<bool>();
    }
    if (settings.contains("shape")) {
        const Json& shape = settings.at("shape");
        if (shape.is_string()) out.shape = text_of(shape);
        else logger().warning("a face's shape {} is not a text; \"rect\" is used", json_text::dump(shape));
    }
    if (settings.contains("cover")) {
        const Json& cover = settings.at("cover");
        if (cover.is_string()) out.cover = text_of(cover);
        else if (!cover.is_null())
            logger().warning("a face's cover {} is not a text; the file's cover is used", json_text::dump(cover));
    }
    return out;
}

// Null, an empty object and an empty list all mean that nothing was decided. Beyond that, a wrong
// container or an unreadable face decision throws, and the file-wide settings further down fall
// back one by one with a warning.
ReviewState unpack_review(const Json& data)
{
    ReviewState state;
    if (!truthy(data)) return state;
    if (!data.is_object()) damage("the review is not a set of decisions");

    const Json& tracks = get(data, "tracks");
    if (truthy(tracks)) {
        if (!tracks.is_object()) damage("the face decisions are not readable");
        // Two keys can spell one id ("7" and "07"); the later decision takes the first place.
        std::unordered_map<int, std::size_t> place;
        for (auto it = tracks.begin(); it != tracks.end(); ++it) {
            const int id = to_int(Json(it.key()), "a track id");
            TrackSettings s = decision(it.value());
            // The size before appending is the index a new decision will get. With the keys "7",
            // "3", "07", id 7 is given place 0 and id 3 place 1, and the third decision then
            // overwrites place 0.
            const auto [found, fresh] = place.try_emplace(id, state.tracks.size());
            if (!fresh) state.tracks[found->second].second = std::move(s);
            else state.tracks.emplace_back(id, std::move(s));
        }
    }

    state.mute_ranges = ranges(data, "mute_ranges");
    std::vector<bool> kept;
    state.voice_ranges = ranges(data, "voice_ranges", &kept);
    const Json& modes = get(data, "voice_range_modes");
    std::vector<std::optional<QString>> stored_modes;
    if (truthy(modes)) {
        if (!modes.is_array()) {
            logger().warning("review \"voice_range_modes\" is not a list; the file's tone is used");
        } else {
            for (const Json& m : modes) {
                if (known_mode(m)) stored_modes.push_back(text_of(m));
                else {
                    if (!m.is_null()) logger().warning("review: the voice tone {} is not known; the file's tone is used", json_text::dump(m));
                    // An unknown or null tone still takes a slot, because the list is matched to
                    // the stored stretches by position.
                    stored_modes.push_back(std::nullopt);
                }
            }
        }
    }
    if (stored_modes.size() != kept.size() && truthy(modes))
        logger().warning("review: {} voice tones for {} disguised stretches", stored_modes.size(), kept.size());
    const Json& voice_list = get(data, "voice_ranges");
    // Runs over stored positions so that tones stay with their stretches. For [[0, 10], [5, 5],
    // [20, 30]] with "lower", null, "higher", the middle stretch was dropped and the result is
    // "lower" and "higher", one tone slot per entry of voice_ranges.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]) continue;
        std::optional<QString> mode = i < stored_modes.size() ? stored_modes[i] : std::nullopt;
        // A stretch's own third value wins over the list: a known tone, else none.
        const Json& item = voice_list[i];
        if (item.size() > 2) {
            if (known_mode(item[2])) mode = text_of(item[2]);
            else {
                logger().warning("review: the voice tone {} is not known; the file's tone is used", json_text::dump(item[2]));
                mode = std::nullopt;
            }
        }
        state.voice_range_modes.push_back(mode);
    }

    // Gives a pointer into data, or nullptr when the key is absent or null, so an unset setting is
    // skipped without a warning.
    const auto present = [&](const char* key) -> const Json* {
        const Json& v = get(data, key);
        return v.is_null() ? nullptr : &v;
    };
    if (const Json* v = present("blur_strength")) {
        // whole_number() alone would accept 25.0, so the integer test in front restricts the
        // strength to values stored as integers.
        const auto n = (v->is_number_integer() || v->is_number_unsigned()) ? whole_number(*v) : std::nullopt;
        if (n && 3 <= *n && *n <= 201) state.blur_strength = *n;
        else logger().warning("review: the blur strength {} is not a whole number from 3 to 201; the default is used", json_text::dump(*v));
    }
    if (const Json* v = present("margin")) {
        if (v->is_number() && std::isfinite(v->get<double>())) state.margin = v->get<double>();
        else logger().warning("review: the margin {} is not a finite number; the default is used", json_text::dump(*v));
    }
    if (const Json* v = present("margins")) {
        if (v->is_object()) {
            ShapeMargins margins;
            for (auto it = v->begin(); it != v->end(); ++it) {
                const Json& m = it.value();
                // A bad margin keeps its shape in the list with the default value, so one
                // unreadable number does not discard the others.
                double value = blur::DEFAULT_MARGIN;
                if (m.is_number() && std::isfinite(m.get<double>())) value = m.get<double>();
                else logger().warning("review: the {} margin {} is not a finite number; the default is used", it.key(), json_text::dump(m));
                margins.emplace_back(QString::fromStdString(it.key()), value);
            }
            state.margins = std::move(margins);
        } else {
            logger().warning("review: the margins {} are not a set of numbers; the defaults are used", json_text::dump(*v));
        }
    }
    if (const Json* v = present("cover")) {
        if (v->is_string()) state.cover = text_of(*v);
        else logger().warning("review: the cover {} is not a text; the default is used", json_text::dump(*v));
    }
    if (const Json* v = present("voice_mode")) {
        if (known_mode(*v)) state.voice_mode = text_of(*v);
        else logger().warning("review: the voice tone {} is not known; none is used", json_text::dump(*v));
    }
    return state;
}

Json pack_entry(const QString& source_path, const AnalysisResult& a, const std::optional<ReviewState>& review_state)
{
    Json entry = Json::object();
    entry["source"] = pack_source(source_path);

    Json an = Json::object();
    an["fps"] = a.fps;
    an["width"] = a.width;
    an["height"] = a.height;
    an["frame_count"] = a.frame_count;
    an["start_frame"] = a.start_frame;
    an["trimmed"] = a.trimmed;
    an["start_seconds"] = a.start_seconds();
    an["end_seconds"] = a.end_seconds ? Json(*a.end_seconds) : Json(nullptr);
    an["next_manual_id"] = a.next_manual_id;
    // Null records that no frame times are known, which a reader can tell apart from an empty
    // list.
    if (a.frame_times) {
        Json times = Json::array();
        for (double t : media::frame_timing::shown_times(*a.frame_times, a.fps)) times.push_back(t);
        an["presentation_times"] = std::move(times);
    } else {
        an["presentation_times"] = nullptr;
    }
    Json ids = Json::array();
    for (int id : a.track_ids) ids.push_back(id);  // a std::set is ascending
    an["track_ids"] = std::move(ids);
    Json frames = Json::array();
    frames.get_ref<Json::array_t&>().reserve(a.frames.size());
    for (const auto& frame : a.frames) {
        Json rows = Json::array();
        rows.get_ref<Json::array_t&>().reserve(frame.size());
        for (const TrackEntry& t : frame) rows.push_back(pack_track(t));
        frames.push_back(std::move(rows));
    }
    an["frames"] = std::move(frames);
    // Tells a reader that a positive id without a stored score belongs to a scored analysis; it is
    // the counterpart of the scored argument of unpack_track().
    an["scored"] = true;
    Json manual = Json::array();
    for (const ManualTrack& t : a.manual_tracks) manual.push_back(pack_manual(t));
    an["manual_tracks"] = std::move(manual);
    Json votes = Json::object();
    for (const auto& [id, v] : a.shape_votes) votes[key_text(id)] = Json::array({v.first, v.second});
    an["shape_votes"] = std::move(votes);
    Json reasons = Json::object();
    for (const auto& [id, r] : a.shape_reasons) reasons[key_text(id)] = json_text(r);
    an["shape_reasons"] = std::move(reasons);
    an["joins"] = track_joins::pack(a.joins);
    // Only when set, so that a project whose faces were searched for is written as before.
    if (a.detection_skipped) an["detection_skipped"] = true;
    // Last, and only when known, so that every reader before it sees the block it knows.
    if (a.source_identity) an["source_identity"] = pack_identity(*a.source_identity);
    // Moved, not copied, since the block holds a row for every face in every frame. The analysis
    // block must be complete by now, because an is not usable afterwards.
    entry["analysis"] = std::move(an);

    entry["review"] = pack_review(review_state);
    return entry;
}

} // namespace veilmark::project::detail
