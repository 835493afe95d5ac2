#pragma once

#include <QObject>
#include <QPalette>
#include <QString>
#include <optional>
#include <set>

class QApplication;

// The application's colours, style sheet and fonts, for the light and the dark colour scheme.
namespace veilmark {

// The level a badge, a toast or a tinted status block carries.
enum class StatusLevel { Info, Accent, Success, Warning, Error };
// The levels that have toast colours (toasts and tinted status blocks take only these).
enum class ToastLevel { Success, Warning, Error };
StatusLevel to_status_level(ToastLevel level);

inline constexpr const char* ACCENT_LIGHT = "#078B9D";
inline constexpr const char* ACCENT_DARK = "#17A2B8";

// True when the system reports the dark colour scheme. Needs the application object.
bool is_dark();

// Colours of the current scheme, as "#RRGGBB" text.
struct StatusColors
{
    QString background;
    QString text;
    bool operator==(const StatusColors&) const = default;
};
QString warning_color();
StatusColors status_colors(ToastLevel level);
QString badge_color(StatusLevel level);

// Tells when the system's colour scheme changes. From Qt 6.5 it follows the style hints; on
// older versions the scheme is judged once from the platform palette (window darker than text
// is dark) and only the test setter changes it.
class ColorScheme : public QObject
{
    Q_OBJECT
public:
    static ColorScheme& instance();
    bool dark() const;

    // Tests: forces the scheme (nullopt goes back to the system's) and announces the change.
    void force(std::optional<bool> dark);

Q_SIGNALS:
    void colorSchemeChanged();

private:
    ColorScheme();
    std::optional<bool> forced_;
    mutable std::optional<bool> judged_;
};

// Gives the application its style, fonts, palette and style sheet, and keeps the palette in
// step with the colour scheme. Called once at start-up (a second call changes nothing more).
void apply_theme(QApplication& app);

// The "assets/fonts" folder beside the program.
QString fonts_dir();
// Registers the .ttf and .otf files of fonts_dir() (not its sub-folders); returns the families.
std::set<QString> load_bundled_fonts();

namespace detail {
QPalette build_palette(bool dark);
const QString& stylesheet();
// The rules that give combo boxes and menu buttons the chevron tinted for the scheme, or
// empty when the pictures cannot be made.
QString arrow_rules(bool dark);
// The sheet the application gets: stylesheet() and the arrow rules of the scheme.
QString application_stylesheet(bool dark);
// Tests: forces the scheme (nullopt goes back to the system's) and announces the change.
void set_dark(std::optional<bool> dark);
// Registers the fonts of any folder (load_bundled_fonts does it for fonts_dir()).
std::set<QString> load_fonts_from(const QString& folder);
} // namespace detail

} // namespace veilmark
