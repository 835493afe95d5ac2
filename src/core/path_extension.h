#pragma once

#include <QString>

namespace veilmark {

// Where a path's extension begins: the index of the last "." of its file name (the part after
// the last "/" or "\"), provided some character other than "." stands before it within the
// name; -1 when the name has no extension (no dot, or only dots before the last one: ".png",
// "..png").
qsizetype path_extension_at(const QString& path);

// The extension with its dot, as written (not lower-cased); empty when there is none.
QString path_extension(const QString& path);

} // namespace veilmark
