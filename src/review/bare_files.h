#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "model/review_state.h"

class QWidget;

// Files that would leave the program with every face showing: no faces were searched for (the
// user chose to draw every box by hand) and no drawn box is covered. The review says so on the
// page and asks before such a file is confirmed or exported.
namespace veilmark::review {

// True when an export of `analysis` with these decisions would cover nothing because its faces
// were never searched for: no box of any frame is covered (a box without a decision is, as the
// export covers it).
bool left_bare(const AnalysisResult& analysis, const std::map<int, TrackSettings>& decisions);
bool left_bare(const AnalysisResult& analysis, const std::vector<std::pair<int, TrackSettings>>& decisions);

// The review page's line for such a file.
QString bare_notice(bool still);

// Asks before such a file is confirmed; true to confirm it all the same. The default, Escape and
// closing the box go back to the review.
bool confirm_bare_file(QWidget* parent, const QString& name);

// Asks at Export all, naming those files; true to export them all the same. The default, Escape
// and closing the box go back to the review.
bool export_bare_files(QWidget* parent, const QStringList& names);

} // namespace veilmark::review
