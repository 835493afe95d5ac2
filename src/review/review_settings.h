#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "model/review_state.h"

// The constants and small records every part of the review shares (the remembered look is
// review_preferences.h). Texts the user reads are translated the first time they are asked for,
// which start-up makes sure happens after the interface language is installed.
namespace veilmark::review {

// ---- Shared records ------------------------------------------------------------------------------

// For the boxes of one frame: track id to whether that box will be covered.
using EnabledMap = std::map<int, bool>;

// One silenced or voice-disguised stretch of the file's sound, as the page holds it.
struct AudioStretch
{
    int start = 0; // first frame
    int end = 0;   // frame after the last one
    // None for a silenced stretch; one of the voice tones for a disguised one.
    std::optional<QString> mode;
    bool operator==(const AudioStretch&) const = default;
};

// ---- Preview worker ------------------------------------------------------------------------------

// Wanted frame at most this many frames after the capture's position: read forward, don't seek.
inline constexpr int MAX_GRAB_AHEAD = 32;
// Byte budget of the worker's cache of scaled frames; the oldest entries go first.
inline constexpr std::int64_t BACK_CACHE_BUDGET = 134217728; // 128 MiB
// Frames just before a frame reached backwards that are decoded and cached after it is shown.
inline constexpr int BACK_PREFILL = 32;
// The preview copy is not used when the canvas would enlarge it by more than this.
inline constexpr double COPY_MAX_ENLARGE = 1.25;

// ---- Canvas --------------------------------------------------------------------------------------

inline constexpr QColor COLOR_BLUR_ON{220, 50, 50};    // outline of a box that will be covered
inline constexpr QColor COLOR_BLUR_OFF{60, 200, 100};  // outline of a box left visible
inline constexpr QColor COLOR_DRAG_GHOST{255, 180, 0}; // box being drawn, moved or resized

// A press that moved at most this far (Manhattan length, widget pixels) is a click.
inline constexpr int DRAG_THRESHOLD_PX = 4;
// Smallest width and height of a drawn or resized box, in source pixels.
inline constexpr int MIN_BOX_PX = 8;
inline constexpr double ZOOM_MIN = 1.0;   // the whole frame fits the canvas
inline constexpr double ZOOM_MAX = 8.0;
inline constexpr double ZOOM_NOTCH = 1.25; // one wheel notch, one zoom step
// A handle of a hand-drawn box is grabbed within this distance, horizontally and vertically.
inline constexpr int HANDLE_HIT_PX = 12;
// Side of the square drawn for each handle, in widget pixels.
inline constexpr int HANDLE_DRAW_PX = 7;
// Corners, then edge midpoints; tried in this order, the first within reach wins.
inline constexpr std::array<const char*, 8> HANDLE_ORDER{"tl", "tr", "bl", "br", "t", "b", "l", "r"};
// The pointer shape over each handle, in HANDLE_ORDER.
inline constexpr std::array<std::pair<const char*, Qt::CursorShape>, 8> HANDLE_CURSORS{{
    {"tl", Qt::SizeFDiagCursor},
    {"tr", Qt::SizeBDiagCursor},
    {"bl", Qt::SizeBDiagCursor},
    {"br", Qt::SizeFDiagCursor},
    {"t", Qt::SizeVerCursor},
    {"b", Qt::SizeVerCursor},
    {"l", Qt::SizeHorCursor},
    {"r", Qt::SizeHorCursor},
}};
// The cursor of a handle name; the arrow for a name that is not a handle.
Qt::CursorShape handle_cursor(const QString& handle);

// ---- The rest of the review ----------------------------------------------------------------------

// A cover type the page offers: translated label and shape key.
struct ShapeChoice
{
    QString label;
    QString key;
};
// ("Rectangle", "rect"), ("Oval", "ellipse"), ("Eye strip", "eyes"), ("Emoji", "sticker"),
// labels translated on first use.
const std::array<ShapeChoice, 4>& BLUR_SHAPES();

// Item data of the default-picture combo's "Custom image…" entry: a NUL, then "custom".
inline const QString CUSTOM_COVER = QString(QChar(0)) + QStringLiteral("custom");

// A detected face whose median detector score is below this is marked "to check".
inline constexpr double CHECK_MEDIAN_SCORE = 0.75;
// A detected face with this many real detections or fewer is marked "to check".
inline constexpr int CHECK_MAX_REAL_DETECTIONS = 10;

inline constexpr int THUMB_HEIGHT = 44;        // pixels
inline constexpr int THUMB_MAX_WIDTH = 52;     // pixels
inline constexpr int THUMB_GRAB_AHEAD = 48;    // frames: read forward rather than seek
inline constexpr double THUMB_BATCH_SECONDS = 0.25;
inline constexpr double LISTEN_SECONDS = 6.0;     // length of a "Listen" excerpt
inline constexpr double NEW_RANGE_SECONDS = 2.0;  // length of a newly marked sound stretch

// The name shown for an audio codec as the source reports it, or none for a codec not listed.
std::optional<QString> audio_codec_name(const QString& codec);
// The whole table, in its order.
const std::vector<std::pair<QString, QString>>& AUDIO_CODEC_NAMES();

// Saved fingerprint of a file loaded from a project, replaced the first time the file is shown.
inline const QString OPENED_FROM_PROJECT = QStringLiteral("opened-from-project");

} // namespace veilmark::review
