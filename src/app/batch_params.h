#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "detection/analysis_result.h"
#include "detection/engine_probe.h"
#include "detection/trim_span.h"
#include "model/review_state.h"
#include "render/blur.h"
#include "render/video_export.h"

// What the batch compares to decide whether a file must be analysed again: which file is at a
// path, what an analysis runs with, and what a file's last export was made from. Also the two
// small conversions of a review state into the arguments of an export.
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
// fields are in the order of the key below; their names are the analysis worker's arguments.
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

// The values of an AnalysisParams as one comparable, hashable value; reals compare exactly.
// Built only from AnalysisParams, so a key made anywhere from the same page is the same key.
struct AnalysisKey
{
    AnalysisParams params;

    const std::optional<FileStamp>& stamp() const { return params.source_stamp; }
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
    std::optional<FileStamp> stamp;
    std::shared_ptr<const AnalysisResult> analysis;
    ReviewState state;
};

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
