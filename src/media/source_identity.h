#pragma once

#include <QString>
#include <optional>

// Is the file at a path still the one that was worked on? The program asks it three ways, each
// for its own reason, and this is where they are named:
// - The run's stamp (FileStamp: size and modification time). What the batch run keeps of
//   a file (an analysis made with the same values, the file's last export) serves the file at
//   that path only while its stamp is unchanged. Cheap enough to take whenever the setup page is
//   read; a copy with a new time counts as another file, and is analysed again. A path whose
//   status cannot be read has no stamp, and two missing stamps compare equal: the export's check
//   of the identity below stands behind what the run serves from memory.
// - The analysis' identity (SourceIdentity: the stamp and a digest of sampled content), taken
//   when the analysis starts and kept in project files. The export refuses a source that is not
//   the same file by it (render/source_check.h), and the opening of a project offers a new
//   analysis in place of the saved boxes (project::source_changed). A copy with a new time is
//   the same file.
// - The project's size, for a project saved before identities were kept: a file of another
//   size than the recorded one, or whose size cannot be read, is another file; without a
//   recorded size nothing is compared (project::source_changed).
// The export and the project take a file that cannot be read for another file, never for the
// same one: boxes kept for one file must not be laid on a file that may be another.
namespace veilmark::media {

// Which file is at a path: its size in bytes and its last modification time in nanoseconds.
struct FileStamp
{
    long long size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`, or none when its status cannot be read (no such file, no access, an
// empty or malformed path).
std::optional<FileStamp> file_stamp(const QString& path);

} // namespace veilmark::media

// What tells the file an analysis was made from from another one put at its path later (a sync
// client's download, a new cut saved under the same name): its size and modification time, and
// a digest of a few blocks of its content, so that a copy with a new time still counts as the
// same file. Taken when an analysis starts; an export and the opening of a project compare the
// file they are about to read with it.
namespace veilmark::media {

struct SourceIdentity
{
    // The size in bytes and the modification time when the identity was taken.
    FileStamp stamp;
    // SHA-256, in lowercase hex, of the sampled blocks of the content (the whole file when it is
    // short).
    QString digest;
    bool operator==(const SourceIdentity&) const = default;
};

namespace source_identity {

// The blocks whose content the digest covers: the first and the last, and MIDDLE_BLOCKS spread
// evenly between them; a file of no more than that many blocks is digested whole.
inline constexpr long long BLOCK_BYTES = 64 * 1024;
inline constexpr int MIDDLE_BLOCKS = 4;

// The identity of the file at path, or none when it cannot be read.
std::optional<SourceIdentity> of(const QString& path);

// How the file at a path compares with a recorded identity. Only `same` is the same file.
enum class Fit
{
    same,       // the same size, and the same time or the same sampled content
    changed,    // another size, or another content at that size
    unreadable, // no file there, or it cannot be read: not known to be the same file
};
// The time only spares the digest: with the size and the time unchanged the file is taken as the
// same without reading it.
Fit fit(const SourceIdentity& recorded, const QString& path);

} // namespace source_identity
} // namespace veilmark::media
