/*
 * Finds the extension by comparing the last dot of the whole path with the first non-dot character
 * of the file name.
 */
#include "core/path_extension.h"

#include <algorithm>

namespace veilmark {

qsizetype path_extension_at(const QString& path)
{
    const qsizetype name_at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    qsizetype first_other = name_at; // the first character of the name that is no dot
    while (first_other < path.size() && path[first_other] == QLatin1Char('.')) ++first_other;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder lies before the name and fails too: "dir.d/name" gives 3 > 6, so -1.
    return dot > first_other ? dot : -1;
}

QString path_extension(const QString& path)
{
    const qsizetype at = path_extension_at(path);
    return at < 0 ? QString() : path.mid(at);
}

} // namespace veilmark
