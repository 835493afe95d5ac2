#pragma once

#include <QString>
#include <optional>

namespace veilmark::batch {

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

} // namespace veilmark::batch

// What tells the file an analysis was made from from another one put at its path later (a sync
// client's download, a new cut saved under the same name): its size and modification time, and
// a digest of a few blocks of its content, so that a copy with a new time still counts as the
// same file. Taken when an analysis starts; an export and the opening of a project compare the
// file they are about to read with it.
namespace veilmark {

struct SourceIdentity
{
    // The size in bytes and the modification time when the identity was taken.
    batch::FileStamp stamp;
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

// How the file at a path compares with a recorded identity.
enum class Fit
{
    same,       // the same size, and the same time or the same sampled content
    changed,    // another size, or another content at that size
    unreadable, // no file there, or it cannot be read
};
// The time only spares the digest: with the size and the time unchanged the file is taken as the
// same without reading it.
Fit fit(const SourceIdentity& recorded, const QString& path);

} // namespace source_identity
} // namespace veilmark
