#pragma once

#include <QString>
#include <optional>

#include "detection/analysis_choices.h"
#include "media/source_identity.h"

// What the analysis of one list row runs with, and which file is at its path. The setup page
// makes it from what it shows; the batch run compares it to tell whether a file must be
// analysed again and hands it to the analysis.
namespace veilmark::batch {

// What the analysis of one list row runs with, read off the setup page at one moment: the file
// and its stamp, and the user's choices that the analysis is given as they stand. The batch's
// analysis key compares the file, its stamp and every choice.
struct AnalysisParams : analyzer::AnalysisChoices
{
    // small_faces starts on none: the page sets it to true, or leaves it for the analysis to
    // decide on its small-face passes (never false).
    AnalysisParams() { small_faces = std::nullopt; }

    QString input_path;
    std::optional<media::FileStamp> source_stamp;
};

} // namespace veilmark::batch
