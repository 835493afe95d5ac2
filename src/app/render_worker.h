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
#include "render/source_check.h"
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

// What one export writes: from which source to which output, with the analysis (the worker's
// own: the export writes smoothed boxes into it) and the review's look and sound choices.
struct RenderParams
{
    QString input_path;
    QString output_path;
    std::shared_ptr<AnalysisResult> analysis;
    renderer::TrackSettingsMap track_settings;
    int blur_strength = 35;
    blur::Margin margin;
    std::optional<CoverKey> cover;
    std::optional<QString> voice_mode;
    std::optional<std::vector<MuteRange>> mute_ranges;
    std::optional<std::vector<renderer::VoiceRange>> voice_ranges;
    // The export record is written beside the output; the export counts as finished only with it.
    bool write_record = false;
    bool use_gpu = true;
    std::optional<QString> quality;
};

// What a finished export wrote: its output, and what became of the source's sound (a still
// image has none).
struct RenderOutcome
{
    QString output_path;
    // The sound could not be written onto the output, which was kept without it.
    bool audio_missing = false;
    std::optional<QString> audio_method; // "copied" or "re-encoded"
    std::optional<std::pair<int, int>> audio_track;
    std::optional<std::pair<int, int>> audio_channels;
};

// Exports one file of the batch on a work thread and, when asked, writes the export record
// beside it. Made on the GUI thread; run() is the work thread's body; every outcome leaves as
// one finished, stopped, refused or error signal. The analysis it is given is its own (the
// export writes smoothed boxes into it).
class RenderWorker : public QObject
{
    Q_OBJECT
public:
    RenderWorker(RenderParams params, EventPtr pause_event, EventPtr stop_event,
                 RenderServices services = RenderServices::real());

    // The export, once; never throws.
    void run();

    const RenderParams params;
    const EventPtr pause_event;
    const EventPtr stop_event;

Q_SIGNALS:
    void progress(int percent);
    // The export starts the file over with another encoder; its progress runs from 0 again.
    void encodingAgain();
    // The output is written (with its record, when one was asked for), also when a stop came
    // only once it was.
    void finished(const veilmark::RenderOutcome& outcome);
    // A stop ended the export before its output was written: nothing stands under its name.
    void stopped();
    // The source changed after its analysis, so nothing was exported: the sentence for its row.
    void refused(const QString& message);
    // The export failed: the sentence for its row.
    void error(const QString& message);

private:
    // Writes the record; true when it was written.
    bool write_export_record(bool still, const std::optional<renderer::RenderResult>& result);
    // Writes the record, or removes the output and emits error; true when the record was written.
    bool record_or_withdraw(bool still, const std::optional<renderer::RenderResult>& result);

    RenderServices services_;
};

} // namespace veilmark
