#pragma once

#include <QString>
#include <QStringList>

namespace veilmark::media {

// The file names read as still images (lower case, with the dot).
inline const QStringList IMAGE_EXTENSIONS{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                          QStringLiteral(".webp"), QStringLiteral(".bmp"), QStringLiteral(".tif"),
                                          QStringLiteral(".tiff")};

// Whether the path names a still image, by its lower-cased extension. Any thread.
bool is_image(const QString& path);

} // namespace veilmark::media
