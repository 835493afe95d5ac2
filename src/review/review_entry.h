#pragma once

#include <QMetaType>
#include <QString>
#include <map>
#include <memory>

#include "detection/analysis_result.h"
#include "model/review_state.h"

namespace veilmark {

// One file handed to the review: its list row, its name, its path and the batch's own analysis
// (not a copy: the review edits it).
struct ReviewEntry
{
    int index = 0;
    QString name;
    QString path;
    std::shared_ptr<AnalysisResult> analysis;
};

// The review states of a batch, keyed by list row.
using ReviewStateMap = std::map<int, ReviewState>;

} // namespace veilmark

Q_DECLARE_METATYPE(veilmark::ReviewStateMap)
