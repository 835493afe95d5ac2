/*
 * Turns a role string into an icon through a chain of sources and remembers the outcome. icon()
 * asks the cache first, then tries an SVG file tinted with the palette, a glyph drawn in code, the
 * Qt style's standard icon and at last a null icon. with_icon() notes the role on the button,
 * where make_primary() reads it back to tint the glyph white, so with_icon() has to come first.
 * Flags take their own path, from SVG text embedded here, keyed by language code. The caches have
 * no lock and the pixmaps need the running application, so calls belong on the GUI thread.
 */
#include "ui/icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "ui/common.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

struct RoleGlyph
{
    // Compared exactly, upper and lower case included.
    const char* role;
    const char* svg;                    // base name of the file in icons_dir(), or null
    // The last resort, used when neither a file nor a drawing gives an icon. Empty for the two
    // roles that drawn_icon() covers.
    std::optional<QStyle::StandardPixmap> standard;
};

// A role may appear once, because the search stops at the first match, but several roles may share
// a file: "start" and "play" both use "play". A null file name, as for "review-again", goes
// straight past the SVG step.
const RoleGlyph ROLES[] = {
    {"add-files", "document-add", QStyle::SP_FileIcon},
    {"remove", "delete", QStyle::SP_TrashIcon},
    {"remove-from-here", "cut", QStyle::SP_MediaSeekForward},
    {"clear", "dismiss", QStyle::SP_DialogResetButton},
    {"folder-open", "folder-open", QStyle::SP_DirOpenIcon},
    {"folder", "folder", QStyle::SP_DirIcon},
    {"open", "open", QStyle::SP_DialogOpenButton},
    {"save", "save", QStyle::SP_DialogSaveButton},
    {"start", "play", QStyle::SP_MediaPlay},
    {"play", "play", QStyle::SP_MediaPlay},
    {"pause", "pause", QStyle::SP_MediaPause},
    {"stop", "stop", QStyle::SP_MediaStop},
    {"prev-frame", "previous-frame", QStyle::SP_MediaSkipBackward},
    {"next-frame", "next-frame", QStyle::SP_MediaSkipForward},
    {"listen", "speaker", QStyle::SP_MediaVolume},
    {"silence", "speaker-mute", QStyle::SP_MediaVolumeMuted},
    {"check", "checkmark", QStyle::SP_FileDialogContentsView},
    {"trim", "cut", QStyle::SP_MediaSeekForward},
    {"review-again", nullptr, QStyle::SP_ArrowBack},
    {"blur-all", "eye-off", QStyle::SP_FileDialogListView},
    {"blur-none", "eye", QStyle::SP_LineEditClearButton},
    {"cover", "emoji", QStyle::SP_FileDialogDetailedView},
    {"add-face", "person-add", QStyle::SP_TitleBarMaxButton},
    {"track", "target", QStyle::SP_BrowserReload},
    {"confirm", "checkmark", QStyle::SP_DialogApplyButton},
    {"cancel", "dismiss", QStyle::SP_DialogCancelButton},
    {"close", "dismiss", QStyle::SP_DialogCloseButton},
    {"discard", "delete", QStyle::SP_DialogDiscardButton},
    {"help", "question", QStyle::SP_TitleBarContextHelpButton},
    {"about", "info", QStyle::SP_MessageBoxInformation},
    {"update", "arrow-download", QStyle::SP_ArrowDown},
    {"disguise", nullptr, std::nullopt},
    {"language", nullptr, std::nullopt},
};

// Gives null for a role outside the table. The pointer refers to the static table, so it stays
// valid and must not be deleted.
const RoleGlyph* find_role(const QString& role)
{
    for (const RoleGlyph& g : ROLES)
        if (role == QLatin1String(g.role)) return &g;
    return nullptr;
}

const std::vector<double> DISGUISE_HEIGHTS{0.55, 0.8, 0.6, 0.25, 0.95, 0.15, 0.7};

// Paints a new icon on each call; icon() is what caches it. A role drawn here must have a branch
// of its own, since the table does not say which roles are drawn.
std::optional<QIcon> drawn_icon(const QString& role)
{
    if (role == QLatin1String("disguise")) return detail::wave_icon(DISGUISE_HEIGHTS);
    if (role == QLatin1String("language")) return detail::globe_icon();
    return std::nullopt;
}

// Each body is a fragment in a 30 x 20 coordinate space, without the surrounding svg element,
// which flag_icon() adds. In the flags with three horizontal stripes, the upper ones are 7 high
// although the next starts 6.67 further down; the overlap keeps rounding from leaving a gap
// between them.
const std::map<QString, const char*>& flag_bodies()
{
    static const std::map<QString, const char*> bodies{
        {QStringLiteral("en"),
         R"(<rect width="30" height="20" fill="#012169"/><path d="M0,0L30,20M30,0L0,20" stroke="#fff" stroke-width="4"/><path d="M0,0L30,20M30,0L0,20" stroke="#C8102E" stroke-width="1.5"/><path d="M15,0V20M0,10H30" stroke="#fff" stroke-width="6"/><path d="M15,0V20M0,10H30" stroke="#C8102E" stroke-width="3.6"/>)"},
        {QStringLiteral("it"),
         R"(<rect width="10" height="20" fill="#009246"/><rect x="10" width="10" height="20" fill="#fff"/><rect x="20" width="10" height="20" fill="#CE2B37"/>)"},
        {QStringLiteral("fr"),
         R"(<rect width="10" height="20" fill="#002395"/><rect x="10" width="10" height="20" fill="#fff"/><rect x="20" width="10" height="20" fill="#ED2939"/>)"},
        {QStringLiteral("de"),
         R"(<rect width="30" height="7" fill="#000"/><rect y="6.67" width="30" height="7" fill="#DD0000"/><rect y="13.33" width="30" height="6.67" fill="#FFCE00"/>)"},
        {QStringLiteral("nl"),
         R"(<rect width="30" height="7" fill="#AE1C28"/><rect y="6.67" width="30" height="7" fill="#fff"/><rect y="13.33" width="30" height="6.67" fill="#21468B"/>)"},
        {QStringLiteral("pl"),
         R"(<rect width="30" height="10" fill="#fff"/><rect y="10" width="30" height="10" fill="#DC143C"/>)"},
        {QStringLiteral("es"),
         R"(<rect width="30" height="20" fill="#AA151B"/><rect y="5" width="30" height="10" fill="#F1BF00"/>)"},
        {QStringLiteral("pt"),
         R"(<rect width="12" height="20" fill="#006600"/><rect x="12" width="18" height="20" fill="#FF0000"/><circle cx="12" cy="10" r="3.6" fill="#FFCC00"/>)"},
    };
    return bodies;
}

// Role icons keyed by (role, dark); flags by code. Entries are never replaced.
std::map<std::pair<QString, bool>, QIcon>& role_cache()
{
    static std::map<std::pair<QString, bool>, QIcon> cache;
    return cache;
}
// Needs no dark flag in its key, unlike the role cache, because a flag's colours do not follow the
// colour scheme.
std::map<QString, QIcon>& flag_cache()
{
    static std::map<QString, QIcon> cache;
    return cache;
}

// The fill is required: a new QPixmap starts with undefined contents, which would show through
// wherever nothing is painted.
QPixmap transparent_pixmap(int device_pixels)
{
    QPixmap pixmap(device_pixels, device_pixels);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QString icons_dir() { return ASSETS_DIR() + QDir::separator() + QStringLiteral("icons"); }

namespace detail {

// An unknown role and a role without a file both give an empty string, which svg_icon() takes as
// the signal to give up.
QString svg_basename(const IconRole& role)
{
    const RoleGlyph* g = find_role(role);
    return g && g->svg ? QString::fromLatin1(g->svg) : QString();
}

// Roles that share a file contribute its name once, in the order of first appearance in the table.
QStringList svg_basenames()
{
    QStringList names;
    for (const RoleGlyph& g : ROLES)
        if (g.svg && !names.contains(QLatin1String(g.svg))) names << QString::fromLatin1(g.svg);
    return names;
}

// The palette is read at the time of the call, so an icon made earlier keeps its old colour after
// a scheme change. Returning nullopt is what lets icon() move on to its next source.
std::optional<QIcon> svg_icon(const IconRole& role, std::optional<QColor> color)
{
    const QString base = svg_basename(role);
    if (base.isEmpty()) return std::nullopt;
    const std::optional<QPixmap> glyph =
        tinted_glyph(base, color ? *color : QApplication::palette().color(QPalette::ButtonText));
    if (!glyph) return std::nullopt;
    return QIcon(*glyph);
}

std::optional<QPixmap> tinted_glyph(const QString& base, const QColor& color)
{
    if (base.isEmpty()) return std::nullopt;
    const QString path = QDir(icons_dir()).filePath(base + QStringLiteral(".svg"));
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return std::nullopt;

    // The drawing fills the whole 64 x 64 square, so a file with a view box that is not square
    // would be stretched.
    QPixmap glyph = transparent_pixmap(64);
    {
        // The inner scope ends the painter before the pixmap is read by the next step.
        QPainter p(&glyph);
        renderer.render(&p, QRectF(0, 0, 64, 64));
    }
    QPixmap tinted = transparent_pixmap(64);
    {
        QPainter p(&tinted);
        p.drawPixmap(0, 0, glyph);
        // From here on, painting keeps the alpha already in the pixmap and replaces its colour, so
        // the glyph has to be drawn first. A pixel at half opacity becomes the new colour at half
        // opacity, and a transparent one stays transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), color);
    }
    return tinted;
}

QIcon wave_icon(const std::vector<double>& heights, int size, int ratio)
{
    QPixmap pixmap = transparent_pixmap(size * ratio);
    // Set before the painter starts, so coordinates below are in logical units: with the defaults,
    // a 48-pixel image is drawn on as 16 x 16.
    pixmap.setDevicePixelRatio(ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QApplication::palette().color(QPalette::Text));
    const double inset = 1.5, gap = 0.7;
    const double span = size - 2 * inset;
    const auto n = static_cast<double>(heights.size());
    // With size 16 and seven heights, the span is 13, six gaps take 4.2, and a bar is 8.8 / 7,
    // about 1.26 wide. An empty list avoids the division and yields a transparent icon.
    const double bar = n > 0 ? (span - gap * (n - 1)) / n : 0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // Half the bar's height, measured from the middle line. At size 16 a height of 0.95 gives
        // 6.84, so the bar runs from 1.16 to 14.84; the minimum of 0.7 keeps a height near zero
        // visible.
        const double half = std::max(0.7, heights[i] * size * 0.45);
        p.drawRoundedRect(QRectF(inset + static_cast<double>(i) * (bar + gap), size / 2.0 - half, bar, 2 * half),
                          0.45 * bar, 0.45 * bar);
    }
    // Painting must be finished before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

QIcon globe_icon(int size, int ratio)
{
    QPixmap pixmap = transparent_pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QApplication::palette().color(QPalette::ButtonText), 1.1));
    p.setBrush(Qt::NoBrush);
    const QRectF rect(1.5, 1.5, size - 3, size - 3);
    const QPointF c = rect.center();
    const double w = rect.width(), h = rect.height();
    p.drawEllipse(rect);
    p.drawEllipse(QRectF(c.x() - 0.22 * w, rect.top(), 0.44 * w, h));
    p.drawLine(QPointF(c.x(), rect.top()), QPointF(c.x(), rect.bottom()));
    p.drawLine(QPointF(rect.left(), c.y()), QPointF(rect.right(), c.y()));
    for (const double dy : {-0.27, 0.27}) {
        const double y = c.y() + h * dy;
        // Half the length of a chord at that height, so the line ends on the outline. At size 16
        // the radius is 6.5, and 0.27 gives 6.5 x 0.842, about 5.47. An offset beyond 0.5 either
        // way would put a negative number under the root.
        const double half = w / 2 * std::sqrt(1 - (2 * dy) * (2 * dy));
        p.drawLine(QPointF(c.x() - half, y), QPointF(c.x() + half, y));
    }
    p.end();
    return QIcon(pixmap);
}

// Icons already set on buttons are copies and stay as they are; later calls build new ones.
void reset_icon_cache()
{
    role_cache().clear();
    flag_cache().clear();
}

} // namespace detail

QIcon icon(const IconRole& role)
{
    const std::pair<QString, bool> key{role, is_dark()};
    auto& cache = role_cache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::optional<QIcon> found = detail::svg_icon(role);
    if (!found) found = drawn_icon(role);
    if (!found) {
        const RoleGlyph* g = find_role(role);
        found = g && g->standard ? QApplication::style()->standardIcon(*g->standard) : QIcon();
    }
    // A null icon is stored as well, so an unknown role is searched for once per scheme. A file
    // added to the folder afterwards goes unnoticed until the cache is emptied.
    return cache.emplace(key, *found).first->second;
}

// Calling it again replaces both role and icon, which is how a button switches between pause and
// play. On a primary button it brings back the normal tint, so make_primary() would have to follow
// again.
QPushButton* with_icon(QPushButton* button, const IconRole& role)
{
    button->setProperty("iconRole", role);
    button->setIcon(icon(role));
    return button;
}

QPushButton* make_primary(QPushButton* button)
{
    button->setProperty("class", QStringLiteral("primary"));
    const QString role = button->property("iconRole").toString();
    // The white glyph bypasses the cache, whose key has no colour. A button without a role, or
    // whose role has no usable SVG, keeps the icon it had.
    if (!role.isEmpty())
        if (const std::optional<QIcon> white = detail::svg_icon(role, QColor(QStringLiteral("white"))))
            button->setIcon(*white);
    return button;
}

QIcon flag_icon(const QString& code)
{
    auto& cache = flag_cache();
    if (auto it = cache.find(code); it != cache.end()) return it->second;
    const auto& bodies = flag_bodies();
    const auto body = bodies.find(code);
    if (body == bodies.end()) return QIcon();
    // Completes the fragment with its svg element and a faint outline. The outline comes last so
    // it lies over the flag, and its inset of 0.25 is half its stroke width, which keeps it inside
    // the 30 x 20 area.
    const QByteArray svg = QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20">)") +
                           QByteArray(body->second) +
                           QByteArrayLiteral(R"(<rect x="0.25" y="0.25" width="29.5" height="19.5" fill="none" stroke="#000" stroke-opacity="0.3" stroke-width="0.5"/></svg>)");
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return QIcon();
    QPixmap pixmap = transparent_pixmap(48);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling 30 x 20 by 1.6 gives 48 x 32, and starting 8 down centres it in the 48 x 48
        // square.
        renderer.render(&p, QRectF(0, 8, 48, 32));
    }
    return cache.emplace(code, QIcon(pixmap)).first->second;
}

} // namespace veilmark
