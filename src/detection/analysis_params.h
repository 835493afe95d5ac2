#pragma once

#include <QString>
#include <optional>

#include "detection/analysis_choices.h"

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

// What the analysis of one list row runs with, read off the setup page at one moment: the file
// and its stamp, and the user's choices that the analysis is given as they stand. The batch's
// analysis key compares the file, its stamp and every choice.
struct AnalysisParams : analyzer::AnalysisChoices
{
    // small_faces starts on none: the page sets it to true, or leaves it for the analysis to
    // decide on its small-face passes (never false).
    AnalysisParams() { small_faces = std::nullopt; }

    QString input_path;
    std::optional<FileStamp> source_stamp;
};

} // namespace veilmark::batch
