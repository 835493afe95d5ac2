/*
 * Turns a cover key, either "emoji:" plus text or the path of an image, into pixels and blends
 * them into BGR frames. composite fits the picture into a box and takes float planes of that size
 * from scaled_for, which resizes what load returns; load draws the emoji or reads the file.
 * Pictures are cached by key and scaled planes by key and size, each cache under its own mutex. An
 * unreadable image travels through as an empty Mat and ends as a false from composite, while an
 * emoji that cannot be drawn becomes a plain disc.
 */
#include "render/stickers.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <tuple>

#include "core/log.h"
#include "core/pymath.h"
#include "platform/emoji_fonts.h"

namespace veilmark::stickers {
namespace {

const QString EMOJI_PREFIX = QStringLiteral("emoji:");

const log::Logger& logger() { return log::get("stickers"); }

// The last component of a path, after a drive prefix and the last slash or backslash.
QString file_name_of(const QString& path)
{
    QString rest = path;
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':') && rest.at(0).isLetter()) rest = rest.mid(2);
    // Both separators count on every platform, so "C:\pics\cat.png" gives "cat.png" on Linux as
    // well. With neither present both searches give -1 and the rest is returned whole.
    const qsizetype cut = std::max(rest.lastIndexOf(QLatin1Char('/')), rest.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? rest : rest.mid(cut + 1);
}

// Identifies one cover at one pixel size. The ordering must compare all three members, or two
// sizes of a cover would share an entry.
struct ScaledKey
{
    CoverKey key;
    int width;
    int height;
    bool operator<(const ScaledKey& o) const
    {
        return std::tie(key, width, height) < std::tie(o.key, o.width, o.height);
    }
};

// Both caches are process-wide; every operation on them holds its mutex, and nothing is drawn,
// read or resized while it is held.
std::mutex loaded_mutex;
// Holds failures too, as empty Mats, so an unreadable file is not tried again for each frame.
// Copying a Mat shares its pixels, so what load hands out must not be written to.
std::map<CoverKey, cv::Mat> loaded_cache;
std::mutex scaled_mutex;
std::map<ScaledKey, std::shared_ptr<const detail::ScaledCover>> scaled_cache;
// The sum of bytes_of over scaled_cache; it changes together with the map, under scaled_mutex.
std::size_t scaled_bytes = 0;

std::size_t bytes_of(const detail::ScaledCover& c)
{
    // Four float planes: a 100x50 cover counts 4 * 5000 * 4 = 80000 bytes.
    return (c.blue.total() + c.green.total() + c.red.total() + c.alpha.total()) * sizeof(float);
}

// Registered application fonts by file path (the registration lives as long as the process).
std::mutex font_mutex;
std::map<QString, QString> font_families;

// The full path of a font entry: a path as it is, a bare file name looked up in the font folders.
QString locate_font(const QString& entry)
{
    if (entry.contains(QLatin1Char('/')) || entry.contains(QLatin1Char('\\'))) return entry;
    for (const QString& dir : platform::font_dirs()) {
        // The entry serves as a name filter, searched through subfolders too; the first folder
        // with a match wins.
        QDirIterator it(dir, {entry}, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext()) return it.next();
    }
    return {};
}

// The family of the font file at path, registering it on first use; empty when it does not open.
QString open_font(const QString& entry)
{
    const QString path = locate_font(entry);
    if (path.isEmpty() || !QFileInfo(path).isFile()) return {};
    // Held across the registration as well, so two threads cannot register the same file twice.
    // Failures are not recorded, and a later call tries the file again.
    std::lock_guard lock(font_mutex);
    if (auto it = font_families.find(path); it != font_families.end()) return it->second;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) return {};
    font_families.emplace(path, families.first());
    return families.first();
}

// A read-only view of an RGBA8888 image's pixels (no copy; valid while the image lives).
cv::Mat rgba_view(const QImage& rgba)
{
    // cv::Mat has no constructor for const data, hence the cast; the view must only be read.
    return cv::Mat(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()),
                   static_cast<size_t>(rgba.bytesPerLine()));
}

// An owned BGRA copy of an RGBA8888 image (or of part of it).
cv::Mat bgra_from_rgba(const QImage& rgba, const cv::Rect& part)
{
    cv::Mat out;
    cv::cvtColor(rgba_view(rgba)(part), out, cv::COLOR_RGBA2BGRA);
    return out;
}

} // namespace

QString label_for(const std::optional<CoverKey>& key)
{
    if (key) {
        // The table is searched first, so a built-in emoji shows its label and only an unlisted
        // one falls through to its raw key.
        for (const BuiltinCover& row : BUILTIN_COVERS)
            if (row.key == *key) return QString::fromUtf8(row.label);
    }
    if (!key || key->isEmpty()) return QStringLiteral("-");
    if (!key->startsWith(EMOJI_PREFIX)) return file_name_of(*key);
    return *key;
}

QString describe(const std::optional<CoverKey>& key)
{
    if (!key || key->isEmpty()) return QStringLiteral("none");
    if (key->startsWith(EMOJI_PREFIX))
        return QStringLiteral("built-in emoji '") + key->mid(EMOJI_PREFIX.size()) + QStringLiteral("' (")
            + label_for(key) + QStringLiteral("), drawn from the system emoji font");
    return QStringLiteral("custom image, ") + file_name_of(*key);
}

// Returns a BGRA picture, or an empty Mat for no key or an unreadable file. The lock is released
// while the picture is made, so two threads may both make it and the later store wins. A file that
// changes on disk keeps its first picture until clear_caches.
cv::Mat load(const std::optional<CoverKey>& key)
{
    if (!key || key->isEmpty()) return {};
    {
        std::lock_guard lock(loaded_mutex);
        if (auto it = loaded_cache.find(*key); it != loaded_cache.end()) return it->second;
    }
    cv::Mat picture = key->startsWith(EMOJI_PREFIX) ? detail::render_emoji(key->mid(EMOJI_PREFIX.size()))
                                                    : detail::load_file(*key);
    std::lock_guard lock(loaded_mutex);
    loaded_cache[*key] = picture;
    return picture;
}

bool has_alpha(const std::optional<CoverKey>& key)
{
    const cv::Mat picture = load(key);
    if (picture.empty()) return false;
    cv::Mat alpha;
    cv::extractChannel(picture, alpha, 3);
    double lowest = 255;
    cv::minMaxLoc(alpha, &lowest);
    // One pixel below full opacity is enough; a picture without an alpha channel was given 255
    // throughout on conversion.
    return lowest < 255;
}

// Draws the cover centred in the box with its proportions kept, clipped to the frame. False means
// that the frame was left as it was: an empty box, no picture, or a place wholly outside the
// frame.
bool composite(cv::Mat& frame, const std::optional<CoverKey>& key, int x1, int y1, int x2, int y2)
{
    CV_Assert(frame.type() == CV_8UC3);
    // Widened before subtracting, so that far-apart coordinates cannot overflow int.
    const long long box_w = static_cast<long long>(x2) - x1;
    const long long box_h = static_cast<long long>(y2) - y1;
    if (box_w <= 0 || box_h <= 0) return false;
    const cv::Mat picture = load(key);
    if (picture.empty()) return false;

    // The tighter side decides: a 200x100 picture in a 100x100 box gets scale 0.5 and becomes
    // 100x50, with 25 rows left free above and below.
    const double scale = std::min(static_cast<double>(box_w) / picture.cols,
                                  static_cast<double>(box_h) / picture.rows);
    // At least one pixel, since cv::resize rejects an empty size: a 400x2 picture in a 40x40 box
    // would otherwise round to height 0.
    const int width = static_cast<int>(
        std::max(1LL, std::min(pymath::round_int(picture.cols * scale), box_w)));
    const int height = static_cast<int>(
        std::max(1LL, std::min(pymath::round_int(picture.rows * scale), box_h)));

    const auto scaled = detail::scaled_for(*key, width, height);
    if (!scaled) return false;

    const long long ox = x1 + (box_w - width) / 2;
    const long long oy = y1 + (box_h - height) / 2;
    // Clips to the frame; the sx1 and sy1 offsets below skip the part cut off. With ox -10 and
    // width 40, frame columns 0 to 29 take cover columns 10 to 39.
    const long long dx1 = std::max(0LL, ox);
    const long long dy1 = std::max(0LL, oy);
    const long long dx2 = std::min<long long>(frame.cols, ox + width);
    const long long dy2 = std::min<long long>(frame.rows, oy + height);
    if (dx2 <= dx1 || dy2 <= dy1) return false;

    const int sx1 = static_cast<int>(dx1 - ox);
    const int sy1 = static_cast<int>(dy1 - oy);
    const int cols = static_cast<int>(dx2 - dx1);
    for (long long dy = dy1; dy < dy2; ++dy) {
        const int sy = sy1 + static_cast<int>(dy - dy1);
        const float* a = scaled->alpha.ptr<float>(sy) + sx1;
        const float* pb = scaled->blue.ptr<float>(sy) + sx1;
        const float* pg = scaled->green.ptr<float>(sy) + sx1;
        const float* pr = scaled->red.ptr<float>(sy) + sx1;
        uchar* f = frame.ptr<uchar>(static_cast<int>(dy)) + 3 * dx1;
        for (int x = 0; x < cols; ++x) {
            // Colours are not premultiplied, so alpha is applied here: cover 200 at alpha 0.5 over
            // frame 100 gives 150. The final cast drops the fraction.
            const float al = a[x];
            const float keep = 1.0f - al;
            const float b = static_cast<float>(f[3 * x]) * keep + pb[x] * al;
            const float g = static_cast<float>(f[3 * x + 1]) * keep + pg[x] * al;
            const float r = static_cast<float>(f[3 * x + 2]) * keep + pr[x] * al;
            f[3 * x] = static_cast<uchar>(std::clamp(b, 0.0f, 255.0f));
            f[3 * x + 1] = static_cast<uchar>(std::clamp(g, 0.0f, 255.0f));
            f[3 * x + 2] = static_cast<uchar>(std::clamp(r, 0.0f, 255.0f));
        }
    }
    return true;
}

namespace detail {

cv::Mat fallback_disc()
{
    cv::Mat disc(RENDER_PX, RENDER_PX, CV_8UC4, cv::Scalar::all(0));
    // The colour is in BGRA order and opaque, on a transparent ground; the radius stops two pixels
    // short of half the canvas so that the edge is not cut.
    cv::circle(disc, cv::Point(RENDER_PX / 2, RENDER_PX / 2), RENDER_PX / 2 - 2, cv::Scalar(70, 190, 250, 255),
               cv::FILLED, cv::LINE_8);
    return disc;
}

cv::Mat render_emoji(const QString& text) { return render_emoji(text, platform::emoji_font_files()); }

cv::Mat render_emoji(const QString& text, const QStringList& font_files)
{
    // Fonts can only be used once a GUI application object exists.
    QString family;
    // The cast also gives null when there is no application object at all. Create the application
    // before the first load of an emoji, because load caches whatever comes back, the disc
    // included.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QString& entry : font_files) {
            family = open_font(entry);
            if (!family.isEmpty()) break;
        }
    }
    if (family.isEmpty()) {
        logger().info("no emoji font available; falling back to a plain disc");
        return fallback_disc();
    }

    QImage rgba;
    try {
        // Twice the font size each way, which leaves room around the glyph for parts that reach
        // past its nominal box.
        QImage canvas(2 * RENDER_PX, 2 * RENDER_PX, QImage::Format_ARGB32_Premultiplied);
        if (canvas.isNull()) throw std::runtime_error("could not allocate the canvas");
        canvas.fill(Qt::transparent);
        QFont font(family);
        font.setPixelSize(RENDER_PX);
        // Only this font's own glyphs, in their own colours.
        font.setStyleStrategy(QFont::NoFontMerging);
        QPainter painter(&canvas);
        if (!painter.isActive()) throw std::runtime_error("could not paint on the canvas");
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // The text's left edge and top line at half the font size from the corner.
        painter.drawText(QPointF(RENDER_PX / 2.0, RENDER_PX / 2.0 + metrics.ascent()), text);
        painter.end();
        // Also undoes the premultiplication of the canvas, as composite multiplies by alpha
        // itself.
        rgba = canvas.convertToFormat(QImage::Format_RGBA8888);
    } catch (const std::exception& e) {
        logger().warning("could not render the emoji '{}' ({})", text, e.what());
        return fallback_disc();
    }

    cv::Mat alpha;
    cv::extractChannel(rgba_view(rgba), alpha, 3);
    // Crops to the pixels with any opacity, so that the glyph and not the canvas margin fills the
    // cover box. A text that left no mark has an empty rectangle and gets the disc.
    const cv::Rect drawn = cv::boundingRect(alpha);
    if (drawn.empty()) return fallback_disc();
    return bgra_from_rgba(rgba, drawn);
}

cv::Mat load_file(const QString& path)
{
    QImage rgba;
    QString error;
    {
        QImageReader reader(path);
        // Pixels are taken as stored; an orientation tag in the file does not turn the picture.
        reader.setAutoTransform(false);
        const QImage image = reader.read();
        if (image.isNull()) {
            error = reader.errorString();
        } else {
            rgba = image.convertToFormat(QImage::Format_RGBA8888);
            if (rgba.isNull()) error = QStringLiteral("could not convert the picture to RGBA");
        }
    }
    if (rgba.isNull()) {
        logger().warning("could not read the cover image {} ({})", QFileInfo(path).fileName(), error);
        return {};
    }
    return bgra_from_rgba(rgba, cv::Rect(0, 0, rgba.width(), rgba.height()));
}

// Width and height must be at least 1, which composite ensures. The result is shared and const, so
// a caller may go on using it after the cache has dropped it.
std::shared_ptr<const ScaledCover> scaled_for(const CoverKey& key, int width, int height)
{
    const ScaledKey cache_key{key, width, height};
    {
        std::lock_guard lock(scaled_mutex);
        if (auto it = scaled_cache.find(cache_key); it != scaled_cache.end()) return it->second;
    }
    const cv::Mat picture = load(key);
    if (picture.empty()) return nullptr;

    cv::Mat resized;
    // Area averaging suits shrinking, where plain sampling would skip source pixels.
    cv::resize(picture, resized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::Mat planes[4];
    cv::split(resized, planes);
    auto entry = std::make_shared<ScaledCover>();
    planes[0].convertTo(entry->blue, CV_32F);
    planes[1].convertTo(entry->green, CV_32F);
    planes[2].convertTo(entry->red, CV_32F);
    // Alpha is stored as 0 to 1 while the colours stay 0 to 255, so blending needs no division per
    // pixel.
    entry->alpha.create(height, width, CV_32F);
    for (int y = 0; y < height; ++y) {
        const uchar* src = planes[3].ptr<uchar>(y);
        float* dst = entry->alpha.ptr<float>(y);
        for (int x = 0; x < width; ++x) dst[x] = static_cast<float>(src[x]) / 255.0f;
    }

    std::lock_guard lock(scaled_mutex);
    // Checked before the insert, so the new entry may take the cache past a limit until the next
    // insert empties it. Everything goes at once; no order of use is kept.
    if (scaled_cache.size() > static_cast<std::size_t>(SCALED_CACHE_MAX) || scaled_bytes > SCALED_CACHE_MAX_BYTES) {
        scaled_cache.clear();
        scaled_bytes = 0;
    }
    auto& slot = scaled_cache[cache_key];
    // Another thread may have stored the same key since the lookup above; its bytes come off
    // first, so the entry is counted once.
    if (slot) scaled_bytes -= bytes_of(*slot);
    slot = entry;
    scaled_bytes += bytes_of(*entry);
    return entry;
}

std::size_t loaded_cache_size()
{
    std::lock_guard lock(loaded_mutex);
    return loaded_cache.size();
}

std::size_t scaled_cache_size()
{
    std::lock_guard lock(scaled_mutex);
    return scaled_cache.size();
}

std::size_t scaled_cache_bytes()
{
    std::lock_guard lock(scaled_mutex);
    return scaled_bytes;
}

// The two locks are taken one after the other and never nested, so no lock order arises.
// Registered fonts stay.
void clear_caches()
{
    {
        std::lock_guard lock(loaded_mutex);
        loaded_cache.clear();
    }
    std::lock_guard lock(scaled_mutex);
    scaled_cache.clear();
    scaled_bytes = 0;
}

} // namespace detail

} // namespace veilmark::stickers
