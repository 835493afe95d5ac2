#pragma once

#include <QStringList>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/batch_params.h"
#include "detection/analysis_result.h"

namespace veilmark {

// The analyses the batch keeps for a run again with the same values, by the key of what each was
// made with, and the key each row's analysis of this run was made with. What it keeps is never
// changed: readers copy what they take. Used on the GUI thread only.
class AnalysisCache
{
public:
    // The analysis kept for these values, or null.
    std::shared_ptr<const AnalysisResult> find(const batch::AnalysisKey& key) const;
    bool contains(const batch::AnalysisKey& key) const { return kept_.contains(key); }
    std::size_t size() const { return kept_.size(); }

    // The row's analysis of this run is made with (or served for) these values.
    void begin(int row, const batch::AnalysisKey& key);
    // The key the row's analysis of this run was made with; none when it had none.
    std::optional<batch::AnalysisKey> row_key(int row) const;
    // Row numbers no longer name the same files: the rows' keys go, what is kept stays.
    void forget_rows() { row_keys_.clear(); }

    // The analysis begun last has its result: a copy is kept under its key, and what was kept of
    // the same file as it was before it changed goes, since no key of theirs can match again.
    void keep_finished(const AnalysisResult& result);
    // Kept as it is under `key` (an untouched copy made elsewhere).
    void keep(const batch::AnalysisKey& key, std::shared_ptr<const AnalysisResult> analysis);
    void clear() { kept_.clear(); }
    // What was kept of files no longer listed goes.
    void let_go_of_unlisted(const QStringList& listed);

private:
    std::unordered_map<batch::AnalysisKey, std::shared_ptr<const AnalysisResult>, batch::AnalysisKeyHash> kept_;
    std::optional<batch::AnalysisKey> begun_;
    std::map<int, batch::AnalysisKey> row_keys_;
};

} // namespace veilmark
