#pragma once

#include <QString>

#include <optional>

#include "detection/analysis_result.h"
#include "model/review_state.h"

// Whether a file's review work is what was last saved: a fingerprint of everything a project
// keeps of one file (its decisions, its hand-drawn boxes with their tracking, its joins).
namespace veilmark::review {

// The SHA-1, 40 lowercase hex digits, of the record {"joins", "manual", "state"} written as JSON
// with sorted keys at every depth (track ids in number order) and a space after each comma and
// colon. The same work gives the same fingerprint whatever order its maps were filled in.
QString review_fingerprint(const AnalysisResult& analysis, const std::optional<ReviewState>& state);

// True exactly when the analysis remembers a saved fingerprint equal to the work's fingerprint;
// never for an analysis that was not saved nor for one carrying the reopened-project marker.
bool is_saved(const AnalysisResult& analysis, const std::optional<ReviewState>& state);

namespace detail {
// The record the fingerprint hashes, with its keys sorted.
std::string fingerprint_text(const AnalysisResult& analysis, const std::optional<ReviewState>& state);
} // namespace detail

} // namespace veilmark::review
