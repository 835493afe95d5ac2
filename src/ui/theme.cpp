/*
 * Decides between the light and dark scheme and turns the choice into a palette, a style sheet and
 * the colours of badges and toasts. ColorScheme holds the choice: a forced value wins, otherwise
 * the platform's is used. apply_theme sets the style, fonts, palette and sheet, then listens for
 * colorSchemeChanged to renew the palette and the drop-down arrows. Badge and toast colours are
 * looked up at each call, so a caller that keeps one must ask again after that signal.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStyleHints>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "ui/common.h"
#include "ui/icons.h"

namespace veilmark {
namespace {

// One scheme's colours as literals, filled by position: a new field needs its value at the same
// place in both LIGHT and DARK. build_palette maps them to palette roles, which is how the style
// sheet reaches them.
struct SchemeColors
{
    const char* window;
    const char* base;
    // Also the fill of ordinary buttons, through the Button role.
    const char* alternate_base;
    const char* text;
    // Borders and placeholder text; the sheet also uses it for the text of disabled buttons and
    // combo boxes.
    const char* mid;
    // Goes into the Dark role, which the sheet uses for a pressed primary button and for the text
    // on a disabled checked or primary one.
    const char* dark_line;
    // Serves the palette's disabled group and the disabled arrow picture.
    const char* disabled_text;
    const char* accent;
};
constexpr SchemeColors LIGHT{"#F1F4F8", "#FFFFFF", "#F3F6F9", "#0F172A", "#C6CDD6", "#AEB6C2", "#8A94A3", ACCENT_LIGHT};
constexpr SchemeColors DARK{"#1E1F22", "#26272B", "#2B2C30", "#F2F3F5", "#474A50", "#5A5D64", "#7C8088", ACCENT_DARK};

struct BadgeColors
{
    const char* light;
    const char* dark;
};
BadgeColors badge_colors(StatusLevel level)
{
    // There is no default case, so a compiler can warn when a new level is left out; a value
    // outside the enumeration reaches the throw.
    switch (level) {
    case StatusLevel::Info: return {"#8A8A8A", "#9D9D9D"};
    case StatusLevel::Accent: return {ACCENT_LIGHT, ACCENT_DARK};
    case StatusLevel::Success: return {"#0F7B0F", "#6CCB5F"};
    case StatusLevel::Warning: return {"#9D5D00", "#FFD972"};
    case StatusLevel::Error: return {"#C42B1C", "#FF99A4"};
    }
    throw std::invalid_argument("unknown status level");
}

struct ToastColors
{
    StatusColors light;
    StatusColors dark;
};
ToastColors toast_colors(ToastLevel level)
{
    // Background first, then text. The text colours below repeat those of badge_colors for the
    // same level, so a change to one table needs the other changed to keep a toast and its badge
    // alike.
    auto pair = [](const char* bg, const char* fg) { return StatusColors{QString::fromLatin1(bg), QString::fromLatin1(fg)}; };
    switch (level) {
    case ToastLevel::Success: return {pair("#DFF6DD", "#0F7B0F"), pair("#393D1B", "#6CCB5F")};
    case ToastLevel::Warning: return {pair("#FFF4CE", "#9D5D00"), pair("#433519", "#FFD972")};
    case ToastLevel::Error: return {pair("#FDE7E9", "#C42B1C"), pair("#442726", "#FF99A4")};
    }
    throw std::invalid_argument("unknown toast level");
}

// Qt 6.4's style sheets leave palette(accent) unresolved; the highlight role holds the same colour.
// Focus: a push button takes a 2 px border (text-coloured where the fill is the accent) and gives
// back the pixel in its padding, so focus never changes a button's size.
const char* const STYLESHEET = R"(QWidget { font-size: 13px; font-family: 'Geist', 'Inter', 'Segoe UI', sans-serif; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QTextEdit, QListWidget { background: palette(base); border: 1px solid palette(mid); border-radius: 10px; padding: 5px 8px; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QTextEdit:focus, QListWidget:focus { border: 1px solid palette(highlight); }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox:hover { border: 1px solid palette(highlight); }
QComboBox:disabled { color: palette(mid); }
QPushButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: center right; right: 6px; width: 12px; height: 12px; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView { background: palette(base); color: palette(text); border: 1px solid palette(mid); outline: none; padding: 4px; }
QComboBox QAbstractItemView::item { padding: 4px 8px; border-radius: 4px; }
QComboBox QAbstractItemView::item:selected, QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:focus { background: palette(highlight); color: white; }
QListWidget { padding: 4px; }
QListWidget::item { padding: 4px 6px; border-radius: 4px; }
QListWidget::item:selected { background: palette(highlight); color: white; }
QPushButton { background: palette(button); border: 1px solid palette(mid); border-radius: 10px; padding: 7px 14px; }
QPushButton:hover { border: 1px solid palette(highlight); }
QPushButton:pressed { background: palette(mid); }
QPushButton:disabled { color: palette(mid); }
QPushButton:checked { background: palette(highlight); color: white; border: 1px solid palette(highlight); }
QPushButton:checked:hover { background: palette(highlight); }
QPushButton:checked:disabled { background: palette(mid); color: palette(dark); border: 1px solid palette(mid); }
QPushButton[class="primary"] { background: palette(highlight); color: white; border: none; }
QPushButton[class="primary"]:hover { background: palette(highlight); }
QPushButton[class="primary"]:pressed { background: palette(dark); }
QPushButton[class="primary"]:disabled { background: palette(mid); color: palette(dark); }
QPushButton:focus { border: 2px solid palette(highlight); padding: 6px 13px; }
QPushButton:checked:focus { border: 2px solid palette(text); padding: 6px 13px; }
QPushButton[class="primary"]:focus { border: 2px solid palette(text); padding: 5px 12px; }
QProgressBar { background: palette(base); border: 1px solid palette(mid); border-radius: 10px; text-align: center; height: 16px; }
QProgressBar::chunk { background: palette(highlight); border-radius: 5px; }
QSlider::groove:horizontal { background: palette(mid); height: 4px; border-radius: 2px; }
QSlider::handle:horizontal { background: palette(highlight); width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; }
QDialog { background: palette(window); }
QFrame#audioRangeRow { border: 1px solid palette(mid); border-radius: 6px; background: palette(base); }
QFrame#audioRangeRow[selected="true"] { border: 1px solid palette(highlight); background: palette(alternate-base); }
QTabWidget#reviewTabs::pane { border: none; top: 0; }
QTabWidget#reviewTabs QTabBar { border-bottom: 1px solid palette(mid); }
QTabWidget#reviewTabs QTabBar::tab { background: transparent; border: none; border-bottom: 2px solid transparent; margin-bottom: -1px; padding: 8px 16px; margin-right: 8px; color: palette(text); }
QTabWidget#reviewTabs QTabBar::tab:hover { color: palette(highlight); }
QTabWidget#reviewTabs QTabBar::tab:selected { color: palette(highlight); border-bottom: 2px solid palette(highlight); font-weight: 600; }
)";

} // namespace

StatusLevel to_status_level(ToastLevel level)
{
    // The three toast levels have namesakes among the status levels; Info and Accent are never the
    // result.
    switch (level) {
    case ToastLevel::Success: return StatusLevel::Success;
    case ToastLevel::Warning: return StatusLevel::Warning;
    case ToastLevel::Error: return StatusLevel::Error;
    }
    throw std::invalid_argument("unknown toast level");
}

ColorScheme::ColorScheme()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // While a scheme is forced, a platform change alters nothing that dark() returns, so it is not
    // passed on.
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
            [this] { if (!forced_) Q_EMIT colorSchemeChanged(); });
#endif
}

ColorScheme& ColorScheme::instance()
{
    // Never deleted, so objects torn down late in the exit can still reach it.
    static ColorScheme* scheme = new ColorScheme(); // lives as long as the process
    return *scheme;
}

bool ColorScheme::dark() const
{
    // Tests whether a value is present, not what it is: a forced light scheme holds false and must
    // still return here.
    if (forced_) return *forced_;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // A platform that reports its scheme as unknown counts as light.
    return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
#else
    // Judged once, from the palette the platform gave before the theme set its own.
    if (!judged_) {
        const QPalette platform = QGuiApplication::palette();
        // A window darker than its text means a dark scheme. The answer is kept because later
        // calls would see the theme's own palette and judge that instead of the platform's.
        judged_ = platform.color(QPalette::Window).lightness() < platform.color(QPalette::WindowText).lightness();
    }
    return *judged_;
#endif
}

void ColorScheme::force(std::optional<bool> dark)
{
    // Stored before the signal, since listeners call dark() while it is being emitted. An empty
    // value hands the choice back to the platform, and the signal goes out even if the result is
    // the same.
    forced_ = dark;
    Q_EMIT colorSchemeChanged();
}

bool is_dark() { return ColorScheme::instance().dark(); }

QString warning_color() { return badge_color(StatusLevel::Warning); }

StatusColors status_colors(ToastLevel level)
{
    const ToastColors colors = toast_colors(level);
    return is_dark() ? colors.dark : colors.light;
}

QString badge_color(StatusLevel level)
{
    const BadgeColors colors = badge_colors(level);
    return QString::fromLatin1(is_dark() ? colors.dark : colors.light);
}

namespace detail {

QPalette build_palette(bool dark)
{
    const SchemeColors& c = dark ? DARK : LIGHT;
    QPalette palette;
    const QColor accent(QString::fromLatin1(c.accent));
    const QColor window(QString::fromLatin1(c.window)), base(QString::fromLatin1(c.base)),
        alternate(QString::fromLatin1(c.alternate_base));
    const QColor text(QString::fromLatin1(c.text)), mid(QString::fromLatin1(c.mid)),
        dark_line(QString::fromLatin1(c.dark_line));
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, alternate);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, alternate);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Mid, mid);
    palette.setColor(QPalette::Dark, dark_line);
    // The sheet takes the accent colour from this role, for focus borders, selections and primary
    // buttons.
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    palette.setColor(QPalette::Accent, accent);
#endif
    palette.setColor(QPalette::PlaceholderText, mid);
    const QColor disabled(QString::fromLatin1(c.disabled_text));
    // Must come after the calls above: setColor without a group writes the disabled group as well
    // and would overwrite these three. Other roles look the same in a disabled widget.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return palette;
}

const QString& stylesheet()
{
    // apply_theme recognises its own sheet by this text at the start, so whatever is added for a
    // scheme has to follow it.
    static const QString sheet = QString::fromLatin1(STYLESHEET);
    return sheet;
}

QString arrow_rules(bool dark)
{
    // The sheet can name pictures only by file, so the chevron is tinted once per colour into
    // the user's own cache folder; a file's name says its colour, so it is made only once.
    static const QString folder = [] {
        // Worked out once per process, and a failure is remembered too. The cache path can contain
        // the application's name, which therefore has to be set before the first call.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (cache.isEmpty()) return QString();
        const QString dir = QDir(cache).filePath(QStringLiteral("arrows"));
        return QDir().mkpath(dir) ? dir : QString();
    }();
    // Without a folder there are no arrow rules, and the rest of the sheet still applies.
    if (folder.isEmpty()) return QString();
    // A folder name that would end the quoted address early is not written into the sheet.
    if (folder.contains(QLatin1Char('"')) || folder.contains(QLatin1Char('\\'))) return QString();
    const SchemeColors& c = dark ? DARK : LIGHT;
    std::map<QString, QString> file;
    for (const auto& [look, colour] : {std::pair{"normal", c.text}, {"hover", c.accent}, {"disabled", c.disabled_text}}) {
        // The colour without its # and in lower case names the file: "#0F172A" gives
        // chevron-down-0f172a.png.
        const QString name = QStringLiteral("chevron-down-%1.png").arg(QString::fromLatin1(colour).mid(1).toLower());
        const QString path = QDir(folder).filePath(name);
        // A file that exists is used as it is, so a changed chevron picture shows only under a new
        // name or after the cache is emptied.
        if (!QFileInfo(path).isFile()) {
            const std::optional<QPixmap> glyph = tinted_glyph(QStringLiteral("chevron-down"), QColor(QLatin1String(colour)));
            // QSaveFile puts the picture in place only at commit, so a write that breaks off
            // leaves no half file for the check above to accept later.
            QSaveFile out(path);
            // One failed picture drops all the rules, so the arrows never come partly from files.
            if (!glyph || !out.open(QIODevice::WriteOnly) || !glyph->save(&out, "PNG") || !out.commit()) return QString();
        }
        file[QLatin1String(look)] = QStringLiteral("url(\"") + path + QStringLiteral("\")");
    }
    // The three paths go in through a single arg() call, which replaces all the places in one
    // pass; in a chain of calls, a folder name containing "%2" would itself be filled in.
    return QStringLiteral("QComboBox::down-arrow { image: %1; width: 12px; height: 12px; }\n"
                          "QComboBox::down-arrow:hover, QComboBox::down-arrow:on { image: %2; }\n"
                          "QComboBox::down-arrow:disabled { image: %3; }\n"
                          "QPushButton::menu-indicator { image: %1; }\n"
                          "QPushButton::menu-indicator:disabled { image: %3; }\n")
        .arg(file[QStringLiteral("normal")], file[QStringLiteral("hover")], file[QStringLiteral("disabled")]);
}

QString application_stylesheet(bool dark) { return stylesheet() + arrow_rules(dark); }

void set_dark(std::optional<bool> dark) { ColorScheme::instance().force(dark); }

std::set<QString> load_fonts_from(const QString& folder)
{
    std::set<QString> families;
    QDir dir(folder);
    // An empty name has to be caught first, because QDir takes it for the current directory, which
    // exists.
    if (folder.isEmpty() || !dir.exists()) return families;
    // Entries in code-point order, so upper-case names come first; sub-folders are not searched.
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // Sorting by name makes the order in which fonts are registered the same on each run, whatever
    // order the file system lists them in.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        // Lower case serves only the test of the ending, so "A.TTF" is accepted; the file is
        // opened under its real name.
        const QString lower = name.toLower();
        if (!lower.endsWith(QLatin1String(".ttf")) && !lower.endsWith(QLatin1String(".otf"))) continue;
        const int id = QFontDatabase::addApplicationFont(dir.filePath(name));
        // A file that Qt cannot load as a font is passed over and the rest still load.
        if (id == -1) continue;
        // Several files, such as the weights of one typeface, can name the same family; the set
        // keeps it once.
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) families.insert(family);
    }
    return families;
}

} // namespace detail

QString fonts_dir() { return ASSETS_DIR() + QDir::separator() + QStringLiteral("fonts"); }

std::set<QString> load_bundled_fonts() { return detail::load_fonts_from(fonts_dir()); }

void apply_theme(QApplication& app)
{
    // Fusion draws its controls from the palette. It is set first because a change of style can
    // reset the application's palette, which would undo the one set below.
    app.setStyle(QStringLiteral("Fusion"));
    // Fonts register once per process; a second call finds them registered already.
    static bool fonts_loaded = false;
    if (!fonts_loaded) {
        // Set before loading, so fonts that fail to load are not tried again by a later call.
        fonts_loaded = true;
        load_bundled_fonts();
    }
    // is_dark() is asked before the palette below replaces the platform's.
    QApplication::setPalette(detail::build_palette(is_dark()));
    // Set after the palette, whose roles the sheet refers to. On its first use in a scheme, this
    // step also writes the arrow pictures.
    app.setStyleSheet(detail::application_stylesheet(is_dark()));
    static bool connected = false;
    if (!connected) {
        // One connection is enough however often the theme is applied; a second would do the work
        // twice per change. With the application as context object, the connection ends with it.
        connected = true;
        // The style sheet names palette roles, so a change of scheme needs only the new palette
        // and the drop-down arrows tinted for it.
        QObject::connect(&ColorScheme::instance(), &ColorScheme::colorSchemeChanged, &app, [&app] {
            // Runs for a platform change and for a forced scheme alike. The sheet is compared by
            // its beginning because the arrow rules after it differ between schemes; rules that
            // others appended to it are lost when it is set anew.
            QApplication::setPalette(detail::build_palette(is_dark()));
            // Only while the application still has the sheet set here.
            if (app.styleSheet().startsWith(detail::stylesheet()))
                app.setStyleSheet(detail::application_stylesheet(is_dark()));
        });
    }
}

} // namespace veilmark
