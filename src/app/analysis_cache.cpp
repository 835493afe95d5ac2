/*
 * Stores finished analyses under the values they were made with and hands them out again. begin()
 * notes the key being worked on, and keep_finished() later files the result under it, so begin()
 * has to come first; keep() takes its key directly.
 */
#include "app/analysis_cache.h"

#include <utility>

namespace veilmark {

std::shared_ptr<const AnalysisResult> AnalysisCache::find(const batch::AnalysisKey& key) const
{
    const auto found = kept_.find(key);
    return found == kept_.end() ? nullptr : found->second;
}

void AnalysisCache::begin(int row, const batch::AnalysisKey& key)
{
    begun_ = key;
    row_keys_.insert_or_assign(row, key);
}

std::optional<batch::AnalysisKey> AnalysisCache::row_key(int row) const
{
    const auto found = row_keys_.find(row);
    if (found == row_keys_.end()) return std::nullopt;
    return found->second;
}

void AnalysisCache::keep_finished(const AnalysisResult& result)
{
    if (!begun_) return;
    const batch::AnalysisKey& key = *begun_;
    // Same path with another stamp means the file has changed since; entries with the same stamp
    // but other settings stay.
    std::erase_if(kept_, [&](const auto& entry) {
        return entry.first.params.input_path == key.params.input_path && entry.first.stamp() != key.stamp();
    });
    kept_.insert_or_assign(key, std::make_shared<AnalysisResult>(result.copy()));
}

void AnalysisCache::keep(const batch::AnalysisKey& key, std::shared_ptr<const AnalysisResult> analysis)
{
    kept_.insert_or_assign(key, std::move(analysis));
}

void AnalysisCache::let_go_of_unlisted(const QStringList& listed)
{
    std::erase_if(kept_, [&](const auto& entry) { return !listed.contains(entry.first.params.input_path); });
}

} // namespace veilmark
