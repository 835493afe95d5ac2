#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "detection/analysis_params.h"
#include "detection/analysis_result.h"
#include "detection/engine_probe.h"
#include "detection/video_analysis.h"
#include "model/review_state.h"
#include "render/blur.h"
#include "render/video_export.h"

// What the batch compares to decide whether a file must be analysed again (the key of what an
// analysis runs with, and what a file's last export was made from). Also the two
// small conversions of a review state into the arguments of an export.
namespace veilmark::batch {

// The values of an AnalysisParams as one comparable, hashable value; reals compare exactly.
// Built only from AnalysisParams, so a key made anywhere from the same page is the same key.
struct AnalysisKey
{
    AnalysisParams params;

    const std::optional<media::FileStamp>& stamp() const { return params.source_stamp; }
    bool operator==(const AnalysisKey& other) const;
};

struct AnalysisKeyHash
{
    std::size_t operator()(const AnalysisKey& key) const;
};

AnalysisKey key_of(const AnalysisParams& params);

// What a file's export was made from. Never changed once made: readers copy what they take.
struct ExportedEntry
{
    AnalysisKey key;
    std::optional<media::FileStamp> stamp;
    std::shared_ptr<const AnalysisResult> analysis;
    ReviewState state;
};

// The options the analysis cycle analyses a row's video with: the row's choices as they stand
// and the preview copy written. The worker adds its progress, stages, pause and stop.
analyzer::VideoOptions cycle_video_options(const AnalysisParams& params);

// The margin argument of an export: the state's per-shape margins when it holds any, else its
// single margin (0 included), else the default margin.
blur::Margin margins_of(const ReviewState& state);

// The disguised stretches of a state joined with their tones; a stretch without a tone of its
// own takes the file's voice mode in the export.
std::vector<renderer::VoiceRange> with_modes(const ReviewState& state);

// How far an HDR working copy must reach for an analysis of `trim`: one second past a set,
// non-zero end; none (the whole file) otherwise.
std::optional<double> hdr_until(const std::optional<TrimSpan>& trim);

// The progress page's engine line of an analysis (text, on the graphics card), from the
// graphics-card choice and the last engine probe (none while a probe runs).
std::pair<QString, bool> detection_engine_text(bool use_gpu, const std::optional<face_detector::EngineInfo>& info);

// The engine line of an export, from the graphics-card choice and the state of its encoder
// (none: not tried since the program started).
std::pair<QString, bool> encoding_engine_text(bool use_gpu, std::optional<bool> hardware_encoder_ok);

} // namespace veilmark::batch
