#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "detection/trim_span.h"
#include "ui/theme.h"

// One row of the setup page's file list, its statuses and the texts made from it.
namespace veilmark {

// Where a file of the list stands in the run.
enum class QueueStatus { pending, analyzing, analyzed, rendering, done, error, stopped, missing };

// The status's own word ("pending", "analyzing"...).
QString status_name(QueueStatus status);
// The row's status in words, shown before the file name ("Ready", "Finding faces"...), translated.
QString status_label(QueueStatus status);
// The tint level of a status, none for rows that keep the list's plain colours.
std::optional<ToastLevel> status_level(QueueStatus status);
// Work in flight: "analyzing", "analyzed", "rendering".
bool is_active_status(QueueStatus status);
// A run ended with it: "done", "error".
bool is_finished_status(QueueStatus status);

// A file's picture size and length; a still image has duration 0.
struct MediaMeta
{
    int width = 0;
    int height = 0;
    double duration = 0.0;
    bool operator==(const MediaMeta&) const = default;
};

struct QueueItem
{
    QString input;                      // the path exactly as it was added; never changed
    QueueStatus status = QueueStatus::pending;
    std::optional<QString> error_msg;   // failure text of an "error" row, reason of a "missing" one
    std::optional<QString> output;      // the path of the row's latest export
    std::optional<MediaMeta> meta;
    std::optional<TrimSpan> trim;       // none: the whole file
    QString hdr;                        // "pq" or "hlg" for an HDR video; empty otherwise
    // The length the file's container declares, when its frames were found to end well before
    // it; the meta's length is then that of the frames.
    std::optional<double> declared_length;
    bool review_again = false;          // put back with Review again, not analysed since
};

// The row text: label, name, size and length, HDR note, early end and trim note; or for an "error"
// or "missing" row with a message, label, name and the message.
QString item_text(const QueueItem& item);
// The size and length part of a row text, starting with its separator; empty for none.
QString meta_text(const std::optional<MediaMeta>& meta);

// The last component of a path ("/" and "\\" both separate).
QString file_name_of(const QString& path);

// Stem and extension of a path's last component at its last dot; dots at the very start
// of the name do not count, so ".hidden" has no extension. The extension keeps its dot.
struct NameParts
{
    QString stem;
    QString extension;
};
NameParts split_name(const QString& path);

// The output path for a source: folder / stem + "_blur" + extension, numbered "_blur (2)",
// "_blur (3)"... while the candidate exists (as told by `exists`) or is among `taken`.
// Videos always end in ".mp4", still images keep their own extension in lower case.
QString output_path_for(const QString& input, const QString& folder, const QStringList& taken,
                        const std::function<bool(const QString&)>& exists);

} // namespace veilmark
