/*
 * Sorts paths into still images by extension alone.
 */
#include "media/media_kind.h"

#include "core/path_extension.h"

namespace veilmark::media {

// Lowered first, since the list holds ".jpg", not ".JPG".
bool is_image(const QString& path) { return IMAGE_EXTENSIONS.contains(path_extension(path).toLower()); }

} // namespace veilmark::media
