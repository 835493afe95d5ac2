#pragma once

#include <QString>
#include <QStringList>

#include "media/media_kind.h" // media::IMAGE_EXTENSIONS, media::is_image
#include "core/version.h" // APP_VERSION, offered with the interface's own names

class QLabel;

// Constants and small helpers the interface's pages share.
namespace veilmark {

// Accepted input files, in lower case with their dot.
inline const QStringList VIDEO_EXTENSIONS{QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".avi"),
                                          QStringLiteral(".mov"), QStringLiteral(".webm"), QStringLiteral(".mts"),
                                          QStringLiteral(".m2ts")};
inline const QStringList MEDIA_EXTENSIONS = VIDEO_EXTENSIONS + media::IMAGE_EXTENSIONS;
inline constexpr const char* PROJECT_EXTENSION = ".veilmark";

// The file-dialog filters, translated on first use (after the language is installed) and kept.
const QString& MEDIA_FILE_FILTER();
const QString& PROJECT_FILE_FILTER();

// The "assets" folder beside the program (asked anew at each call).
QString ASSETS_DIR();

// How many files of each kind the paths name: "15 videos", "10 images" or "5 videos and 10 images"
// (a kind with none is left out).
QString media_count(const QStringList& paths);

// A tooltip as rich text at most max_width pixels wide. The text is markup: callers escape
// outside text (file names and the like) with toHtmlEscaped. Any thread.
QString tip(const QString& text, int max_width = 280);

// A new, parentless label in the title style of a page or dialog.
QLabel* subtitle_label(const QString& text);

// A duration as a clock time: "m:ss" below an hour, "h:mm:ss" from an hour on. Any thread.
QString fmt_seconds(double secs);

namespace detail {
// "*.mp4 *.mkv ..." for a list of extensions.
QString pattern(const QStringList& extensions);
// The filters built anew in the language installed now.
QString build_media_filter();
QString build_project_filter();
} // namespace detail

} // namespace veilmark
