#pragma once

#include <QString>
#include <optional>

#include "detection/trim_span.h"

// What the analysis of one list row runs with, and which file is at its path. The setup page
// makes it from what it shows; the batch run compares it to tell whether a file must be
// analysed again and hands it to the analysis.
namespace veilmark::batch {

// Which file is at a path: its size in bytes and its last modification time in nanoseconds.
struct FileStamp
{
    long long size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`, or none when its status cannot be read (no such file, no access, an
// empty or malformed path).
std::optional<FileStamp> file_stamp(const QString& path);

// What the analysis of one list row runs with, read off the setup page at one moment. The
// fields are in the order of the batch's analysis key; their names are the analysis worker's
// arguments.
struct AnalysisParams
{
    QString input_path;
    std::optional<FileStamp> source_stamp;
    double confidence_threshold = 0.5;
    double track_grace_seconds = 0.3;
    double iou_threshold = 0.3;
    bool detection_downscale = false;
    bool skip_detection = false;
    bool use_gpu = true;
    // true, or none (never false): none lets the analysis decide on its small-face passes.
    std::optional<bool> small_faces;
    std::optional<TrimSpan> trim;
};

} // namespace veilmark::batch
