#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

// Where preview copies live, how a new one is named, the room check, and deletion: one
// copy when it fails, all of this process's copies at closing, and at start-up the copies that
// no running instance holds (left behind by a crash or a killed run) with anything else older
// than a day. Each process holds its copies while it may review from them, so another window's
// are left alone. The copies show faces bare: they live in this user's cache folder, never in
// a folder the user chose, and what earlier versions left inside output folders is removed.
namespace veilmark::preview_copy {

// The work folder's name in the program's cache folder.
inline constexpr const char* WORK_DIR_NAME = "previews";
// The hidden folder in which earlier versions kept the copies, inside each output folder (and,
// with the user's id appended, in the system's temporary folder when there was none).
inline constexpr const char* LEGACY_DIR_NAME = ".veilmark-preview";
inline constexpr double STALE_SECONDS = 86400;

// The work folder: "previews" in the program's cache folder, readable by its owner only. Does
// not create it.
QString work_dir();

// A fresh file for a copy of source, made empty and held by this process until it is discarded
// or cleaned at closing; registered for deletion then. Creates the work folder. Throws
// PreviewFileError when the folder cannot be made or is not fit to use (a link, or a folder
// that belongs to another user).
QString new_path(const QString& source);

// Why no copy of frame_count frames of a src_w x src_h source at fps is made in folder, for the
// log: the picture is too small, the rate unknown, the folder unusable, its drive's free space
// unreadable or too small for the copy with a wide margin (with the figures); none when it fits.
// Creates folder once the size and rate allow a copy. Never fails.
std::optional<std::string> room_problem(const QString& folder, long long frame_count, int src_w, int src_h, double fps);

// Whether such a copy fits: room_problem gives none.
bool has_room(const QString& folder, long long frame_count, int src_w, int src_h, double fps);

// Lets go of the holds on every copy this process named, once no review reads them: the files
// stay, and are still deleted at closing. Never fails.
void let_go_of_copies();
// Holds the copy at path again for a review that reads it, when this process named it and it is
// still there; false when it is not held (a missing copy is made again). Never fails.
bool hold_copy(const QString& path);

// Deletes one copy and forgets it. Never fails.
void discard(const std::optional<QString>& path);

// Lets go of and deletes every copy this process named, retrying the ones that could not be
// deleted, then removes the work folders it used that are left empty; returns the copies still
// left.
QStringList clean_session(int attempts = 3, double pause = 0.2);

// At start: deletes the copies of the work folder that are this user's and held by no running
// instance, whatever their age, and every other file there older than a day. Then does the same
// in the folders where earlier versions kept copies: this user's folder in the temporary folder
// and the hidden folder inside each of output_folders, each removed once it is left empty.
// Links are deleted as links (by their own age), folders inside are kept, and a work folder that
// is a link or another user's is left alone. Never fails.
void clean_stale(const QStringList& output_folders = {});

namespace detail {

inline constexpr double SPACE_MARGIN = 536870912.0;

// The copy's stem: the file name without folder and extension (dots that begin the name
// start no extension), cut to 40 characters.
QString stem(const QString& source);
// The free bytes a copy wants: twice its estimated size and the margin (0 when no copy is made).
double room_wanted(long long frame_count, int src_w, int src_h, double fps);
// The room check once the free space is known.
bool room_for(double free_bytes, long long frame_count, int src_w, int src_h, double fps);
// The names registered for deletion at closing.
QStringList session_files();
// Where earlier versions kept the copies: the hidden folder inside output_dir, or, for none,
// this user's folder in the system's temporary folder.
QString legacy_dir(const std::optional<QString>& output_dir = std::nullopt);

} // namespace detail

} // namespace veilmark::preview_copy
