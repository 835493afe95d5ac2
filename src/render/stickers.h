#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <opencv2/core.hpp>

#include "core/i18n.h"
#include "model/review_state.h"

// Cover pictures laid over a blurred face: the built-in emoji covers, picture files chosen by
// the user, and their loading, scaling and compositing. The caches are shared by every thread
// that draws covers (the GUI thread, the preview renderers and the export).
namespace veilmark::stickers {

// One built-in cover: its English label (marked for translation, stored untranslated) and key.
struct BuiltinCover
{
    const char* label;
    CoverKey key;
};

// The built-in covers in the order of the cover menu.
inline const std::array<BuiltinCover, 6> BUILTIN_COVERS{{
    {N_("Smiley"), QStringLiteral("emoji:\U0001F642")},
    {N_("Grin"), QStringLiteral("emoji:\U0001F600")},
    {N_("Sunglasses"), QStringLiteral("emoji:\U0001F60E")},
    {N_("Robot"), QStringLiteral("emoji:\U0001F916")},
    {N_("Cat"), QStringLiteral("emoji:\U0001F431")},
    {N_("Masks"), QStringLiteral("emoji:\U0001F3AD")},
}};

inline const CoverKey DEFAULT_COVER = QStringLiteral("emoji:\U0001F642");

// The label a cover is listed under, untranslated: a built-in's label, a path's file name, any
// other key as it is, "-" for none or an empty key.
QString label_for(const std::optional<CoverKey>& key);

// The line with which the export record states a cover (English, never translated).
QString describe(const std::optional<CoverKey>& key);

// The cover's BGRA picture (8-bit, 4 channels, not premultiplied), or an empty Mat when there is
// none (no key, a missing or unreadable file). The picture is shared with the cache: never write
// into it (clone it first).
cv::Mat load(const std::optional<CoverKey>& key);

// Whether the cover's picture has any pixel that is not fully opaque; false when it does not load.
bool has_alpha(const std::optional<CoverKey>& key);

// Draws the cover into the BGR frame, scaled to fit inside the box (x1, y1)-(x2, y2) (right and
// bottom exclusive; may lie partly or wholly outside the frame), centred, aspect kept. Only the
// part inside the frame is drawn. False when nothing was drawn.
bool composite(cv::Mat& frame, const std::optional<CoverKey>& key, int x1, int y1, int x2, int y2);

namespace detail {

// Font size in pixels at which an emoji is drawn, and the side of the fallback disc.
inline constexpr int RENDER_PX = 256;
// The scaled cache is emptied at a miss when it holds more entries than this,
inline constexpr int SCALED_CACHE_MAX = 96;
// or more bytes of pictures than this (large boxes of a high-resolution video take tens of
// megabytes each, and a box that changes size every frame makes a new entry every frame).
inline constexpr std::size_t SCALED_CACHE_MAX_BYTES = std::size_t{256} << 20;

// A cover resized to one box size: colour planes (0..255) and opacity (0..1), 32-bit floats.
struct ScaledCover
{
    cv::Mat blue;
    cv::Mat green;
    cv::Mat red;
    cv::Mat alpha;
};

// The emoji text drawn with the first font of font_files that opens, cropped to its drawn pixels;
// the fallback disc when no font opens, drawing fails or nothing is drawn.
cv::Mat render_emoji(const QString& text, const QStringList& font_files);
cv::Mat render_emoji(const QString& text);
// A 256 x 256 transparent picture with an opaque filled disc.
cv::Mat fallback_disc();
// A picture file as BGRA, or an empty Mat (logged) when it cannot be read.
cv::Mat load_file(const QString& path);
// The cover resized to width x height, through the scaled cache; null when the cover has no picture.
std::shared_ptr<const ScaledCover> scaled_for(const CoverKey& key, int width, int height);

std::size_t loaded_cache_size();
std::size_t scaled_cache_size();
std::size_t scaled_cache_bytes();
// Empties both caches (tests start from a known state with it).
void clear_caches();

} // namespace detail

} // namespace veilmark::stickers
