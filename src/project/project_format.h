#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "project/json_text.h"

// The stored form of a project's records, shared by the saver, the loader and relocation.
namespace veilmark::project::detail {

using json_text::Json;

inline constexpr int SCHEMA_UNTRIMMED = 1;
inline constexpr int SCHEMA_TRIMMED = 2;
inline constexpr int SCHEMA_MULTI = 3;

// A stored value that cannot be read; what() is a short English text.
class Damage : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// A project file's text whose top level is not a JSON object.
class NotAnObject : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raises NotAnObject when the first bytes of a project file's text show that its top level is
// another kind of JSON value (a list, a string, a number or a literal); white space alone, or a
// character that begins no value, tells nothing yet. Given to gzip_file::read, it refuses such
// a file at its first bytes.
void refuse_non_object(std::string_view start);

// The conversions the reader applies to stored values; each throws Damage when refused.
int to_int(const Json& v, const char* what);
double to_real(const Json& v, const char* what);
// Box sides and frame numbers stay within this size either way from 0, so that the sum or
// difference of two of them always fits an int.
inline constexpr int MAX_COORDINATE = (1 << 30) - 1;
// to_int for a box side or a frame number; beyond MAX_COORDINATE is damage.
int to_coordinate(const Json& v, const char* what);
// False for false, null, 0, 0.0, "", [] and {}; true otherwise.
bool truthy(const Json& v);
// The value under key, or null when the object lacks it.
const Json& get(const Json& object, const char* key);
// The value under a required key; throws Damage "'key'" when it is missing.
const Json& required(const Json& object, const char* key);

// What follows the last slash, backslash or drive colon.
QString final_component(const QString& path);
// The file's size in bytes, or none when it cannot be read.
std::optional<std::int64_t> size(const QString& path);
// "2026-12-16T21:19:24+01:00": whole seconds, the offset as a sign and hours:minutes.
QString saved_at_text(const QDateTime& when);

// The "source" block for a path: absolute path, final component, size or null.
Json pack_source(const QString& source_path);
Json pack_entry(const QString& source_path, const AnalysisResult& analysis,
                const std::optional<ReviewState>& review_state);

Json pack_track(const TrackEntry& track);
TrackEntry unpack_track(const Json& row, bool scored);
Box box(const Json& values);
Json pack_manual(const ManualTrack& track);
// Throws ProjectError for a track without checkpoints.
ManualTrack unpack_manual(const Json& data);
// The identity of the file an analysis was made from: {"size", "mtime_ns", "sha256"}.
Json pack_identity(const media::SourceIdentity& identity);
// None unless the value is such a block with integers and a digest of 64 hex digits: a project
// that holds none (one saved before identities were kept) or a damaged one is checked as before.
std::optional<media::SourceIdentity> unpack_identity(const Json& data);
Json pack_review(const std::optional<ReviewState>& state);
// Values of the wrong kind or range take the review's default and are logged.
ReviewState unpack_review(const Json& data);
TrackSettings decision(const Json& settings);

// x rounded to places decimals as Python's round() does: nearest to the exact double,
// exact ties to the even digit.
double round_places(double x, int places);

} // namespace veilmark::project::detail

#include <functional>
#include <memory>
#include <mutex>

namespace veilmark::project::detail {

// Every writer of one project file holds its lock while it writes, so two writers never
// share the ".part" file and the file changes by one whole write at a time.
class PathLock
{
public:
    explicit PathLock(const QString& path);
    ~PathLock();
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
    // The serial number of the newest save snapshot that landed on this path.
    std::uint64_t& landed();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_lock<std::mutex> lock_;
};

// Writes data to path + ".part" in the stored form and moves it over path. False when the
// move was refused throughout; any other failure throws. On failure of any kind the ".part"
// file is removed and path is untouched. The caller holds the path's lock.
bool write_file(const QString& path, const Json& data);

// The move onto the target (replace_with_retry); tests may put another in its place, and an
// empty function restores it.
using Replace = std::function<bool(const QString& temp_path, const QString& final_path)>;
void set_replace(Replace replace);

} // namespace veilmark::project::detail
