#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where preview copies live, how a new one is named, the room check, and deletion: one
// copy when it fails, all of this process's copies at closing, and copies older than a day
// (left behind by a crash) at start-up. Younger copies of other processes are left alone,
// since another window may still be reviewing from them.
namespace veilmark::preview_copy {

inline constexpr const char* WORK_DIR_NAME = ".veilmark-preview";
inline constexpr double STALE_SECONDS = 86400;

// The work folder that belongs to output_dir: ".veilmark-preview" inside it when it names an
// existing folder; otherwise this user's own folder in the system's temporary folder
// (".veilmark-preview-<user id>", readable by its owner only). Does not create it.
QString work_dir(const std::optional<QString>& output_dir = std::nullopt);

// A fresh file name for a copy of source, registered for deletion at closing. Creates the
// work folder and hides it. Throws PreviewFileError when the folder cannot be made or is not
// fit to use (a link, or in the temporary folder one that belongs to another user).
QString new_path(const QString& source, const std::optional<QString>& output_dir = std::nullopt);

// Whether a copy of frame_count frames of a src_w x src_h source at fps fits on folder's
// drive with a wide margin. Creates folder once the size and rate allow a copy. Never fails.
bool has_room(const QString& folder, long long frame_count, int src_w, int src_h, double fps);

// Deletes one copy and forgets it. Never fails.
void discard(const std::optional<QString>& path);

// Deletes every copy this process named, retrying the ones that could not be deleted;
// returns those still left.
QStringList clean_session(int attempts = 3, double pause = 0.2);

// Deletes every file of output_dir's work folder older than a day. Links are deleted as links
// (by their own age), folders are kept. Never fails.
void clean_stale(const std::optional<QString>& output_dir = std::nullopt);

namespace detail {

inline constexpr double SPACE_MARGIN = 536870912.0;

// The copy's stem: the file name without folder and extension (dots that begin the name
// start no extension), cut to 40 characters.
QString stem(const QString& source);
// The room check once the free space is known.
bool room_for(double free_bytes, long long frame_count, int src_w, int src_h, double fps);
// The names registered for deletion at closing.
QStringList session_files();

} // namespace detail

} // namespace veilmark::preview_copy
