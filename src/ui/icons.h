#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <optional>
#include <vector>

class QPushButton;

// Button glyphs chosen by role, tinted for the current colour scheme.
namespace veilmark {

// What a button does ("add-files", "pause", "confirm", ...); any text is accepted, and a role
// outside the table gives a null icon.
using IconRole = QString;

// The glyph of a role in the current colour scheme, built once per role and scheme.
QIcon icon(const IconRole& role);
// Sets the button's "iconRole" property and icon(role) as its icon; returns the button.
QPushButton* with_icon(QPushButton* button, const IconRole& role);
// Makes the button the accent-filled main action (property "class" = "primary") and re-tints
// its role's glyph white. Call before the button is first shown. Returns the button.
QPushButton* make_primary(QPushButton* button);
// The flag shown beside an interface language ("en", "it", ...), or a null icon.
QIcon flag_icon(const QString& code);

// The "assets/icons" folder beside the program.
QString icons_dir();

namespace detail {
// The role's SVG glyph tinted with color (default: the palette's ButtonText), or nullopt when
// the role has no file or the file is missing or invalid.
std::optional<QIcon> svg_icon(const IconRole& role, std::optional<QColor> color = std::nullopt);
// The 64 x 64 glyph of the file `base`.svg in icons_dir(), every pixel in `color` with the
// glyph's own alpha; nullopt when the file is missing or invalid.
std::optional<QPixmap> tinted_glyph(const QString& base, const QColor& color);
// Sound-wave bars of the given relative heights.
QIcon wave_icon(const std::vector<double>& heights, int size = 16, int ratio = 3);
QIcon globe_icon(int size = 16, int ratio = 3);
// The SVG base name of a role; empty when it has none.
QString svg_basename(const IconRole& role);
// Every SVG base name in use (24 of them).
QStringList svg_basenames();
// Empties the icon cache (tests only).
void reset_icon_cache();
} // namespace detail

} // namespace veilmark
