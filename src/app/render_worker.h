#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/event.h"
#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "render/blur.h"
#include "render/export_record.h"
#include "render/image_export.h"
#include "render/video_export.h"

namespace veilmark {

// What the render worker calls out to; the defaults are the engine's own functions.
struct RenderServices
{
    std::function<renderer::RenderResult(const QString&, const QString&, AnalysisResult&,
                                         const renderer::TrackSettingsMap&, renderer::RenderVideoOptions)>
        render_video;
    std::function<void(const QString&, const QString&, AnalysisResult&, const renderer::TrackSettingsMap&,
                       const renderer::RenderImageOptions&)>
        render_image;
    std::function<std::optional<QString>(const AnalysisResult&, const export_record::ExportFacts&)> write_record;

    static RenderServices real();
};

// Exports one file of the batch on a work thread and, when asked, writes the export record
// beside it. Made on the GUI thread; run() is the work thread's body. The analysis it is given
// is its own (the export writes smoothed boxes into it).
class RenderWorker : public QObject
{
    Q_OBJECT
public:
    RenderWorker(QString input_path, QString output_path, std::shared_ptr<AnalysisResult> analysis,
                 renderer::TrackSettingsMap track_settings, int blur_strength, blur::Margin margin,
                 EventPtr pause_event, EventPtr stop_event, std::optional<CoverKey> cover = std::nullopt,
                 std::optional<QString> voice_mode = std::nullopt,
                 std::optional<std::vector<MuteRange>> mute_ranges = std::nullopt,
                 std::optional<std::vector<renderer::VoiceRange>> voice_ranges = std::nullopt,
                 bool write_record = false, bool use_gpu = true, std::optional<QString> quality = std::nullopt,
                 RenderServices services = RenderServices::real());

    // The export, once; never throws.
    void run();

    const QString input_path;
    const QString output_path;
    const std::shared_ptr<AnalysisResult> analysis;
    const renderer::TrackSettingsMap track_settings;
    const int blur_strength;
    const blur::Margin margin;
    const EventPtr pause_event;
    const EventPtr stop_event;
    const std::optional<CoverKey> cover;
    const std::optional<QString> voice_mode;
    const std::optional<std::vector<MuteRange>> mute_ranges;
    const std::optional<std::vector<renderer::VoiceRange>> voice_ranges;
    const bool write_record;
    const bool use_gpu;
    const std::optional<QString> quality;

    // What a video export reported of its sound; written before finished is emitted.
    bool audio_missing = false;
    std::optional<QString> audio_method;
    std::optional<std::pair<int, int>> audio_track;
    std::optional<std::pair<int, int>> audio_channels;

Q_SIGNALS:
    void progress(int percent);
    void finished(const QString& output_path);
    void error(const QString& message);

private:
    // Writes the record; true when it was written.
    bool write_export_record(bool still, const std::optional<renderer::RenderResult>& result);
    // Writes the record, or removes the output and emits error; true when the record was written.
    bool record_or_withdraw(bool still, const std::optional<renderer::RenderResult>& result);

    RenderServices services_;
};

} // namespace veilmark
