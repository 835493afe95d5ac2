#pragma once

#include <QSize>
#include <QString>
#include <memory>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "detection/analysis_common.h"
#include "detection/analysis_result.h"

// The analysis of a still image: a result of one frame with frame rate 0, so that the
// review, the export and the export record treat it like a video. Each face found is its
// own track; there is no tracker.
namespace veilmark::analyzer {

struct ImageOptions
{
    // Every detector of the analysis reports faces from this score; below it a face is not found.
    double confidence_threshold = 0.5;
    // Detect on a copy whose long side is DETECT_MAX_LONG_SIDE when the image is larger.
    bool detection_downscale = false;
    // Find no faces (every box is drawn by hand in the review); the model is not needed.
    bool skip_detection = false;
    bool use_gpu = true;
    // The passes at other scales, the small-faces pass and the large-faces passes, run unless
    // this is false; none counts as on. A batch hands its rows' small-faces choice here.
    std::optional<bool> extra_passes = false;
    // Makes the detectors; empty: the detection engine.
    DetectorFactory factory;
};

// Throws AnalysisError "Unable to open the input image." when the file cannot be read, and
// ModelMissingError when detection is to run without the model file.
AnalysisResult analyze_image(const QString& input_path, const ImageOptions& options = {});

// The image upright, 8-bit BGR in a new contiguous buffer, or none (with a warning logged)
// when it cannot be read. Any Unicode path opens; palette and grayscale images are expanded
// to three channels, alpha is dropped (not composited), and the file's orientation (EXIF) is
// applied to the pixels; nothing else of its metadata is. Every still is read through this,
// so that what is analysed, shown and covered is one picture. Safe on any thread.
std::optional<cv::Mat> load_image(const QString& path);
// load_image's picture, shared: while a caller holds the picture of a file (the same path, size
// and modification time), every other caller gets that same picture instead of a decode of its
// own, and one that comes while it is decoded waits for that decode. Freed with its last holder;
// none when the file cannot be read. Holders must not change the pixels. Where the decoder allows,
// it decodes into the picture's own buffer, so that a photograph costs its decode alone and not
// the decode and a converted copy beside it. Safe on any thread.
std::shared_ptr<const cv::Mat> load_image_shared(const QString& path);
// The size load_image gives, read from the file's header alone; none when it cannot be told.
std::optional<QSize> image_size(const QString& path);

} // namespace veilmark::analyzer
