#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace veilmark::renderer {

// Creates a fresh, empty file from a QTemporaryFile `pattern` (its XXXXXX replaced) and holds it
// until remove_partial or move_partial_over, so that the start-up clean-up of another instance
// passes over it. Returns the file's path, or an empty text when it cannot be created.
QString create_held(const QString& pattern);

// Creates a fresh, empty, held, hidden file beside `target` for an export in progress, named
// ".NAME.partial-XXXXXX.SUFFIX" so that a writer still chooses the container by its extension.
// NAME is the target's own, shortened where the whole name would pass the 255 bytes that a file
// name may hold. Returns the file's path, or an empty text when it cannot be created.
QString create_partial_beside(const QString& target, const QString& suffix);

// Gives a finished partial file the target's name in one rename, after making it readable by
// all and writable by its owner, and lets go of its hold. Returns 0, or the rename's errno after
// removing the partial file.
int move_partial_over(const QString& partial, const QString& target);

// Lets go of a held file and removes it, so that the drive gets its room back at once. Never
// raises; an empty path is ignored.
void remove_partial(const QString& path);

// Marks an open file as held by this process for as long as the descriptor stays open, so that
// the start-up clean-up of another instance passes over it. False when `path` no longer names
// the file (that clean-up removed it before the hold was taken). Never raises.
bool hold_open_file(int fd, const QString& path);

// How old a leftover that carries no hold must be before the start-up clean-up removes it: a day.
inline constexpr double STALE_SECONDS = 86400.0;

// Removes what an export that crashed or was killed left in `folder`: its hidden partial files
// (".NAME.partial-XXXXXX.EXT") and the sound step's ".veilmark-mux-XXXXXX.mp4", which a running
// export holds, whatever their age; a record's unfinished "NAME_record.txt.part", which carries
// no hold, once older than `older_than_s`. Only regular files of this user held by no running
// instance are removed. Returns how many; never raises.
int clean_stale_partials(const QString& folder, double older_than_s = STALE_SECONDS);

// The same for the system's temporary folder (or `folder`): the encoder's error logs (held while
// the encoder runs) whatever their age, and the test encodes' files once older than
// `older_than_s`. Returns how many; never raises.
int clean_stale_scratch(const QString& folder = {}, double older_than_s = STALE_SECONDS);

// Why files cannot be written into `folder`, as a translated sentence, or none when they can.
// Tries a real file (created and removed at once); a folder that does not exist yet is judged by
// the nearest folder above it that does, since the export makes the missing ones.
std::optional<QString> folder_write_problem(const QString& folder);

// The sentence of an export whose file could not be made in `folder`: the cause when it can be
// told (read-only, no permission, full), else "Unable to create the output file.".
QString cannot_create_message(const QString& folder);

// Below this many free bytes a drive counts as full when a write into it has failed.
inline constexpr long long LOW_SPACE_BYTES = 16LL * 1024 * 1024;

// The sentence of an export that ran out of room, translated.
QString out_of_space_message();
// The sentence for an output folder that was moved or removed while a file was written into it.
QString folder_gone_message(const QString& folder);

// True when a write into `folder` that failed (or left a file that is not whole) ran out of
// room: `error_text`, the writer's own report, names a full drive or an exhausted quota, or
// the folder's drive has fewer than LOW_SPACE_BYTES free. Call it before the partial file is
// removed. Never raises.
bool out_of_space(const QString& folder, const QString& error_text = {});

namespace detail {

// Replaces how free space is read (tests); an empty function restores the real one.
void set_free_space_probe(std::function<long long(const QString& folder)> probe);

} // namespace detail

// A fresh, empty file in the system's temporary folder, named by `pattern` with its XXXXXX
// replaced, for a test encode; removed when this goes out of scope. path() is empty when the
// file cannot be created.
class ScratchFile
{
public:
    explicit ScratchFile(const QString& pattern);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace veilmark::renderer
