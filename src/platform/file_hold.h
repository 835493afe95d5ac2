#pragma once

#include <QString>

class QFileInfo;

// The file-system calls that the clean-up of an interrupted export needs and that differ between
// systems: holding a file so that another running instance leaves it alone, telling whether one
// is held, whose a file is, and trying to make a file to learn why a folder takes none.
namespace veilmark::platform {

// Opens `path` and holds it (a shared lock) until release_hold; -1 when it cannot be opened, or
// when `path` no longer names the file once the lock is taken (another instance's clean-up
// removed it in between).
int hold_file(const QString& path);

// Holds an already open descriptor for as long as it stays open: true when `path` still names
// the file open on it once the lock is taken.
bool hold_descriptor(int fd, const QString& path);

// Gives back what hold_file returned; -1 is ignored.
void release_hold(int handle);

// Removes `path` unless a running process holds it, under an exclusive lock that a holder
// waits for: a file is never removed between another instance's creating and holding it. A
// file that cannot be opened counts as held, so that it is left alone. True when removed.
bool remove_unheld(const QString& path);

// Whether the file belongs to the user this process runs as.
bool owned_by_this_user(const QFileInfo& info);

// Why a file could not be made in a folder.
enum class WriteFailure { none, read_only, no_permission, no_space, exists, other };

// Creates `path` (never through a link, never over a file that is there) and removes it at once.
WriteFailure try_create(const QString& path);

} // namespace veilmark::platform
