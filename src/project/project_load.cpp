/*
 * Turns a stored project back into LoadedProject. Text comes out of gzip under a size cap, is
 * parsed under depth and value caps, and its format number is checked before any entry is read.
 * Each entry then goes through load_entry, which has read_analysis rebuild the analysis, checks
 * it, and repairs the hand-drawn id counter and the joins. The reading helpers throw Damage with a
 * short English text, and load_entry turns that into the ProjectError shown to the user.
 */
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <new>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "editing/track_joins.h"
#include "media/frame_timing.h"
#include "project/gzip_file.h"
#include "project/project.h"
#include "project/project_format.h"

namespace veilmark::project {

namespace {

using detail::Damage;
using detail::get;
using detail::Json;
using detail::required;
using detail::to_int;
using detail::to_real;
using detail::truthy;

const log::Logger& logger() { return log::get("project"); }

QString damaged(const QString& inner) { return fill(_("This project file is damaged ({exc})."), {{"exc", inner}}); }

// A list that the reader walks: a missing key gives none, anything but a list is damage.
const Json* list_at(const Json& object, const char* key)
{
    // Only an absent key counts as no list. A key stored as null is present and not an array, so
    // it is damage.
    if (!object.contains(key)) return nullptr;
    const Json& v = object.at(key);
    if (!v.is_array()) throw Damage(std::string("'") + key + "' is not a list");
    return &v;
}

// A frame without faces still adds an empty row, because a row's position in the result is its
// place in the stored list.
FrameTracks read_frames(const Json& an, bool scored)
{
    FrameTracks frames;
    if (const Json* list = list_at(an, "frames")) {
        frames.reserve(list->size());
        for (const Json& frame : *list) {
            if (!frame.is_array()) throw Damage("the faces of a frame are not a list");
            std::vector<TrackEntry> rows;
            rows.reserve(frame.size());
            for (const Json& row : frame) rows.push_back(detail::unpack_track(row, scored));
            frames.push_back(std::move(rows));
        }
    }
    return frames;
}

ManualTrackMap read_manual(const Json& an)
{
    ManualTrackMap out;
    if (const Json* list = list_at(an, "manual_tracks"))
        for (const Json& item : *list) out.insert_or_assign(detail::unpack_manual(item));
    return out;
}

// A map stored as an object keyed by track id, read only when it is set.
const Json* keyed(const Json& an, const char* key)
{
    // Missing, null, 0, "", [] and {} all read as not set, so an empty list passes here while [1]
    // is damage.
    const Json& v = get(an, key);
    if (!truthy(v)) return nullptr;
    if (!v.is_object()) throw Damage(std::string("'") + key + "' is not a set of values by track");
    return &v;
}

std::optional<double> optional_real(const Json& an, const char* key, const char* what)
{
    // Tested for null and not with truthy, so a stored time of 0 stays 0.0 and does not become
    // none.
    const Json& v = get(an, key);
    if (v.is_null()) return std::nullopt;
    return to_real(v, what);
}

// The hand-drawn id counter below every id present, so a new box never takes one in use.
void lower_manual_counter(AnalysisResult& a)
{
    // Starting from 0 means positive ids of detected tracks cannot raise the result. With ids 4
    // and -2 in the tracks and -5 in a frame, smallest ends at -5; a stored counter of 0 then
    // becomes -5, and the next box gets -6.
    int smallest = 0;
    if (!a.track_ids.empty()) smallest = std::min(smallest, *a.track_ids.begin());
    for (const ManualTrack& t : a.manual_tracks) smallest = std::min(smallest, t.id);
    for (const auto& frame : a.frames)
        for (const TrackEntry& e : frame) smallest = std::min(smallest, e.id);
    // A counter already lower than every id is kept: -7 stays -7 when the smallest id is -5.
    const int counter = std::min(a.next_manual_id, smallest);
    // The next hand-drawn id is one below the counter, so the counter needs room below it.
    if (counter == std::numeric_limits<int>::min()) throw Damage("the hand-drawn box ids are out of range");
    if (counter != a.next_manual_id) {
        logger().warning("the hand-drawn id counter {} is not below the ids in use; moved to {}", a.next_manual_id, counter);
        a.next_manual_id = counter;
    }
}

// Joins only of detected ids the analysis knows: the kept id is a track or was itself joined
// into a later one, and the joined id has left the tracks.
void drop_stray_joins(AnalysisResult& a)
{
    std::vector<JoinRecord> kept;
    std::set<int> joined_later;
    // Walked from the last join to the first, since an early join may keep an id that a later one
    // joined away. With track 1 left and the joins 3 into 2, then 2 into 1, the second is accepted
    // first and puts 2 in joined_later, which makes the first one valid.
    for (auto it = a.joins.rbegin(); it != a.joins.rend(); ++it) {
        const JoinRecord& r = *it;
        const bool keep_known = a.track_ids.count(r.keep) || joined_later.count(r.keep);
        const bool good = r.keep > 0 && r.other > 0 && r.keep != r.other && keep_known && !a.track_ids.count(r.other);
        if (!good) {
            logger().warning("dropped the join of track {} into track {}: the ids do not fit the analysis", r.other, r.keep);
            continue;
        }
        // Reached by accepted joins only, so dropping one also drops earlier joins that relied on
        // its joined id.
        joined_later.insert(r.other);
        kept.push_back(r);
    }
    // The backward walk filled kept in reverse; this restores the stored order.
    std::reverse(kept.begin(), kept.end());
    a.joins = std::move(kept);
}

AnalysisResult read_analysis(const Json& an)
{
    const bool scored = truthy(get(an, "scored"));
    FrameTracks frames = read_frames(an, scored);
    ManualTrackMap manual = read_manual(an);

    const Json& fps_v = get(an, "fps");
    // An unset frame rate becomes 0.0 and does not fail the load.
    const double fps = truthy(fps_v) ? to_real(fps_v, "the frame rate") : 0.0;
    const int width = to_int(required(an, "width"), "the width");
    const int height = to_int(required(an, "height"), "the height");
    const Json& count_v = get(an, "frame_count");
    // A stored 0 counts as not set: 0 with 120 stored frames gives 120. This has to be worked out
    // before frames is moved into the analysis below.
    const int frame_count = truthy(count_v) ? to_int(count_v, "the frame count") : int(frames.size());

    std::set<int> track_ids;
    if (const Json* ids = list_at(an, "track_ids"))
        for (const Json& id : *ids) track_ids.insert(to_int(id, "a track id"));

    AnalysisResultArgs args;
    args.manual_tracks = std::move(manual);
    const Json& next_v = get(an, "next_manual_id");
    args.next_manual_id = truthy(next_v) ? to_int(next_v, "the hand-drawn id counter") : 0;
    if (const Json* votes = keyed(an, "shape_votes")) {
        for (auto it = votes->begin(); it != votes->end(); ++it) {
            const Json& v = it.value();
            if (!v.is_array()) throw Damage("a face-shape vote is not a list");
            // Without this, a list of one item would leave v[1] with nothing to read. Items after
            // the second are ignored.
            if (v.size() < 2) throw Damage("a face-shape vote is too short");
            // Object keys in JSON are text, so the key is wrapped as a value to pass through the
            // same to_int check as other ids.
            args.shape_votes[to_int(Json(it.key()), "a track id")] = {to_int(v[0], "a vote count"),
                                                                       to_int(v[1], "a vote count")};
        }
    }
    if (const Json* reasons = keyed(an, "shape_reasons")) {
        for (auto it = reasons->begin(); it != reasons->end(); ++it) {
            const Json& v = it.value();
            // A reason that is not text is kept as its JSON form, so the number 5 becomes "5".
            args.shape_reasons[to_int(Json(it.key()), "a track id")] =
                QString::fromStdString(v.is_string() ? v.get<std::string>() : json_text::dump(v));
        }
    }
    args.joins = track_joins::unpack(get(an, "joins"));
    // Each frame's own time; a project of an earlier version holds the frame times themselves.
    const Json& shown = get(an, "presentation_times");
    // A list under "presentation_times" wins and is converted by times_behind; otherwise
    // "frame_times" is taken as it stands. With a list under neither key, frame_times stays unset.
    const bool own = shown.is_array();
    const Json& times = own ? shown : get(an, "frame_times");
    if (times.is_array()) {
        std::vector<double> list;
        list.reserve(times.size());
        for (const Json& t : times) list.push_back(to_real(t, "a frame time"));
        args.frame_times = std::make_shared<const std::vector<double>>(own ? media::frame_timing::times_behind(list) : std::move(list));
    }
    const Json& start_v = get(an, "start_frame");
    // The limit leaves room for adding another frame number: twice 1073741823 is 2147483646, one
    // below the largest 32-bit int.
    args.start_frame = truthy(start_v) ? detail::to_coordinate(start_v, "the start frame") : 0;
    args.trimmed = truthy(get(an, "trimmed"));
    args.start_seconds = optional_real(an, "start_seconds", "the start time");
    args.end_seconds = optional_real(an, "end_seconds", "the end time");

    AnalysisResult analysis(fps, width, height, frame_count, std::move(frames), std::move(track_ids), std::move(args));
    // A missing or damaged identity gives none and does not fail the load; source_changed then
    // compares sizes.
    analysis.source_identity = detail::unpack_identity(get(an, "source_identity"));
    analysis.detection_skipped = truthy(get(an, "detection_skipped"));
    return analysis;
}

std::optional<QString> note_text(const Json& top, const char* key)
{
    const Json& v = get(top, key);
    if (v.is_null()) return std::nullopt;
    return QString::fromStdString(v.is_string() ? v.get<std::string>() : json_text::dump(v));
}

LoadedEntry load_entry(const Json& data)
{
    // Reads one file's entry. Damage in the analysis refuses the whole entry, while a poor
    // "source" block only leaves its fields empty, since the user can still point to the video.
    if (!data.is_object()) throw ProjectError(_("This project file is damaged (a file entry is not readable)."));
    static const Json empty_object = Json::object();
    const Json* an = &get(data, "analysis");
    // An unset analysis is read as an empty object, so the load fails at the required width and
    // the message names 'width'.
    if (!truthy(*an)) an = &empty_object;
    if (!an->is_object()) throw ProjectError(_("This project file is damaged (no analysis in it)."));

    std::optional<AnalysisResult> analysis;
    ReviewState review;
    try {
        analysis.emplace(read_analysis(*an));
        review = detail::unpack_review(get(data, "review"));
        // A count below 0 is refused before it is compared with the number of frames.
        if (analysis->width <= 0 || analysis->height <= 0 || analysis->frame_count < 0)
            throw Damage("the video size is not readable");
        // Every counted frame needs its row: 118 rows for a count of 120 gives "118 frames of
        // 120". Rows beyond the count are accepted and kept.
        if (int(analysis->frames.size()) < analysis->frame_count)
            throw Damage(std::to_string(analysis->frames.size()) + " frames of " + std::to_string(analysis->frame_count));
        lower_manual_counter(*analysis);
        drop_stray_joins(*analysis);
    } catch (const ProjectError&) {
        // Already worded for the user, as for a hand-drawn track without checkpoints, so it must
        // not be wrapped again by the general handler below.
        throw;
    } catch (const std::bad_alloc&) {
        throw ProjectError(damaged(QStringLiteral("out of memory")));
    } catch (const std::exception& e) {
        throw ProjectError(damaged(QString::fromStdString(e.what())));
    }

    const Json& source_v = get(data, "source");
    const Json& source = source_v.is_object() ? source_v : empty_object;
    const Json& path = get(source, "path");
    const Json& name = get(source, "name");
    const Json& size = get(source, "size");
    LoadedEntry entry{std::nullopt, std::nullopt, std::nullopt, std::move(*analysis), std::move(review)};
    if (path.is_string()) entry.source_path = QString::fromStdString(path.get<std::string>());
    // Cut to its last component because resolve_source joins it to the project's folder; a stored
    // "videos/clip.mp4" becomes "clip.mp4".
    if (name.is_string()) entry.source_name = detail::final_component(QString::fromStdString(name.get<std::string>()));
    if (size.is_number_integer()) entry.source_size = size.get<std::int64_t>();
    return entry;
}

} // namespace

namespace detail {

LoadedProject load(const QString& path, std::size_t max_bytes, std::size_t max_values)
{
    Json data;
    {
        // The text lives in this inner block only, so its memory is released before the entries
        // are built from data.
        std::string text;
        try {
            // A file whose text is no object is refused at its first bytes, before the rest is
            // decompressed.
            text = gzip_file::read(path, max_bytes, detail::refuse_non_object);
        } catch (const detail::NotAnObject&) {
            // NotAnObject is a std::exception too, so its handler must stand before the general
            // one, or the file would be reported as unreadable instead of as no project.
            throw ProjectError(_("This file isn't a Veilmark project."));
        } catch (const std::bad_alloc&) {
            throw ProjectError(fill(_("This project file couldn't be read ({exc})."), {{"exc", QStringLiteral("out of memory")}}));
        } catch (const std::exception& e) {
            throw ProjectError(fill(_("This project file couldn't be read ({exc})."), {{"exc", QString::fromStdString(e.what())}}));
        }
        try {
            // Again on the whole text, for one whose first piece was white space alone.
            detail::refuse_non_object(text);
            data = json_text::parse(text, json_text::MAX_DEPTH, max_values);
        } catch (const detail::NotAnObject&) {
            throw ProjectError(_("This file isn't a Veilmark project."));
        } catch (const json_text::TooManyValues&) {
            // Named apart from the last handler, which would call an oversized but well-formed
            // file invalid JSON.
            throw ProjectError(fill(_("This project file couldn't be read ({exc})."),
                                    {{"exc", QStringLiteral("it holds more values than any project")}}));
        } catch (const std::bad_alloc&) {
            throw ProjectError(fill(_("This project file couldn't be read ({exc})."), {{"exc", QStringLiteral("out of memory")}}));
        } catch (const std::exception&) {
            throw ProjectError(_("This file isn't a Veilmark project (it isn't valid JSON)."));
        }
    }

    if (!data.is_object()) throw ProjectError(_("This file isn't a Veilmark project."));
    const Json& schema = get(data, "veilmark_project");
    if (!(schema.is_number_integer() || schema.is_number_unsigned()))
        throw ProjectError(_("This file isn't a Veilmark project."));
    // The comparison follows the stored sign. Read as signed, 18446744073709551615 would turn into
    // -1 and pass for an old format.
    const bool newer = schema.is_number_unsigned() ? schema.get<std::uint64_t>() > std::uint64_t(SCHEMA)
                                                   : schema.get<std::int64_t>() > SCHEMA;
    if (newer)
        throw ProjectError(fill(_("This project was saved by a newer version of Veilmark (format {schema}, this one "
                                  "reads {supported}). Update to open it."),
                                {{"schema", QString::fromStdString(json_text::dump(schema))}, {"supported", SCHEMA}}));

    LoadedProject out;
    const Json& files = get(data, "files");
    if (files.is_null()) {
        // SaveSnapshot::write puts the entry of a single-file project at the top level, so the
        // whole object is the entry.
        out.files.push_back(load_entry(data));
    } else {
        // Refusing an empty list means a returned project holds at least one file.
        if (!files.is_array() || files.empty()) throw ProjectError(_("This project file is damaged (no files in it)."));
        for (const Json& item : files) out.files.push_back(load_entry(item));
    }
    out.saved_at = note_text(data, "saved_at");
    out.app_version = note_text(data, "app_version");
    out.note = note_text(data, "note");
    return out;
}

} // namespace detail

LoadedProject load(const QString& path) { return detail::load(path, MAX_TEXT_BYTES); }

} // namespace veilmark::project
