#pragma once

#include <QString>

namespace veilmark::renderer {

// Creates a fresh, empty, hidden file beside `target` for an export in progress, named
// ".NAME.partial-XXXXXX.SUFFIX" so that a writer still chooses the container by its extension.
// NAME is the target's own, shortened where the whole name would pass the 255 bytes that a file
// name may hold. Returns the file's path, or an empty text when it cannot be created.
QString create_partial_beside(const QString& target, const QString& suffix);

} // namespace veilmark::renderer
