#pragma once

#include <QString>

// Files that a loaded library opens for itself and never closes.
namespace veilmark::platform {

// Removes `path` and lets go of it in this process as well: every descriptor open on the file is
// pointed at the null device, so its owner goes on writing (nowhere) and closes it when it likes,
// and the file's space is given back at once instead of when the process ends. Returns the number
// of descriptors taken off the file; a path that names no file changes nothing.
int remove_and_let_go(const QString& path);

} // namespace veilmark::platform
