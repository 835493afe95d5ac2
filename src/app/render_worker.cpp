/*
 * Carries one export from its parameters to its closing signal. run() takes the still or the video
 * branch by the kind of the input, fills the options for it and calls the engine through
 * services_, which a caller can replace with functions of its own. When a record is wanted,
 * record_or_withdraw() stands between the written output and the finished signal: it either lets
 * run() go on or has already emitted error. The pause and stop events reach the video branch
 * alone, and exceptions from both branches end in the same handlers.
 */
#include "app/render_worker.h"

#include <QFile>
#include <QFileInfo>
#include <exception>

#include "core/i18n.h"

#include "media/media_kind.h"
#include "core/errors.h"
#include "core/log.h"

namespace veilmark {


namespace {

const log::Logger& logger()
{
    return log::get("render_worker");
}

} // namespace

RenderServices RenderServices::real()
{
    RenderServices s;
    s.render_video = [](const QString& in, const QString& out, AnalysisResult& a,
                        const renderer::TrackSettingsMap& t, renderer::RenderVideoOptions o) {
        return renderer::render_video(in, out, a, t, std::move(o));
    };
    s.render_image = [](const QString& in, const QString& out, AnalysisResult& a,
                        const renderer::TrackSettingsMap& t, const renderer::RenderImageOptions& o) {
        renderer::render_image(in, out, a, t, o);
    };
    s.write_record = [](const AnalysisResult& a, const export_record::ExportFacts& f) {
        return export_record::write_for_export(a, f);
    };
    return s;
}

// The parameters and both events are const members, so what is moved in here stays fixed for the
// whole export. The analysis behind its shared pointer can still be written to.
RenderWorker::RenderWorker(RenderParams params_, EventPtr pause_event_, EventPtr stop_event_, RenderServices services)
    : params(std::move(params_)), pause_event(std::move(pause_event_)), stop_event(std::move(stop_event_)),
      services_(std::move(services))
{
}

void RenderWorker::run()
{
    try {
        // A still is handed neither the pause nor the stop event, so a stop does not cut it short
        // and this branch never emits stopped.
        if (media::is_image(params.input_path)) {
            renderer::RenderImageOptions o;
            o.blur_strength = params.blur_strength;
            o.margin = params.margin;
            o.cover = params.cover;
            // The callback holds a bare pointer to the worker, which therefore has to live until
            // the engine call has returned.
            o.progress_callback = [this](int p) { Q_EMIT progress(p); };
            // The analysis is dereferenced unchecked here and in the video call, so the caller
            // must supply one.
            services_.render_image(params.input_path, params.output_path, *params.analysis, params.track_settings, o);
            // On false the error signal has already gone out, so returning without another signal
            // keeps the outcome single. A still has no render result to pass on.
            if (params.write_record && !record_or_withdraw(true, std::nullopt)) return;
            Q_EMIT finished(RenderOutcome{.output_path = params.output_path});
            return;
        }
        renderer::RenderVideoOptions o;
        o.blur_strength = params.blur_strength;
        o.margin = params.margin;
        o.cover = params.cover;
        o.voice_mode = params.voice_mode;
        o.mute_ranges = params.mute_ranges;
        o.voice_ranges = params.voice_ranges;
        o.progress_callback = [this](int p) { Q_EMIT progress(p); };
        o.restart_callback = [this] { Q_EMIT encodingAgain(); };
        o.pause_event = pause_event;
        o.stop_event = stop_event;
        o.use_gpu = params.use_gpu;
        o.quality = params.quality;
        const renderer::RenderResult result = services_.render_video(
            params.input_path, params.output_path, *params.analysis, params.track_settings, std::move(o));
        // A stopped export leaves nothing under the target's name; one that was done when the stop
        // came is still finished, and then it gets its record like any other.
        const bool written = QFileInfo::exists(params.output_path);
        // The stop event may be null, which counts as no stop. When it is set, the output's
        // existence decides: no file means stopped, while a file already there goes on to its
        // record and finished.
        if (stop_event && stop_event->is_set()) {
            if (!written) {
                Q_EMIT stopped();
                return;
            }
            logger().info("export finished as the stop came: {}", params.output_path);
        }
        if (params.write_record && written && !record_or_withdraw(false, result)) return;
        // The sound fields come from the engine's result; the still branch leaves them at their
        // defaults.
        Q_EMIT finished(RenderOutcome{.output_path = params.output_path,
                                      .audio_missing = result.audio_missing,
                                      .audio_method = result.audio_method,
                                      .audio_track = result.audio_track,
                                      .audio_channels = result.audio_channels});
    } catch (const renderer::SourceChangedError& e) {
        // A changed source gets its own signal with the exception's own message; whatever else is
        // thrown becomes error, with the text built from the caught exception.
        Q_EMIT refused(e.message());
    } catch (...) {
        Q_EMIT error(caught_error_text(logger(), fmt::format("Render failed for {}", params.input_path)));
    }
}

// False means that error has been emitted and the caller must emit nothing more. The removal is
// judged by whether the file is gone: if the output had already vanished, remove() fails but
// exists() is false too, so it still counts as removed.
bool RenderWorker::record_or_withdraw(bool still, const std::optional<renderer::RenderResult>& result)
{
    if (write_export_record(still, result)) return true;
    // With records asked for, an output never stands without its record.
    const bool removed = QFile::remove(params.output_path) || !QFileInfo::exists(params.output_path);
    logger().error("the export record of {} could not be written; the output was {}", params.output_path,
                   removed ? "removed" : "left, as it could not be removed");
    Q_EMIT error(removed ? _("The anonymisation record could not be written, so the exported file was removed.")
                         : _("The anonymisation record could not be written, and the exported file could not be "
                             "removed."));
    return false;
}

// Catches its own exceptions, so a failure while building the facts comes back as false and leads
// to the withdrawal. Left to the handlers in run(), it would be reported as a failed render and
// the output would stay without its record.
bool RenderWorker::write_export_record(bool still, const std::optional<renderer::RenderResult>& result)
{
    try {
        export_record::ExportFacts facts;
        facts.input_path = params.input_path;
        facts.output_path = params.output_path;
        facts.still = still;
        facts.track_settings = params.track_settings;
        facts.blur_strength = params.blur_strength;
        facts.margin = params.margin;
        facts.cover = params.cover;
        facts.voice_mode = params.voice_mode;
        // Absent ranges are handed on as empty lists, so the facts make no difference between none
        // given and an empty choice.
        facts.mute_ranges = params.mute_ranges.value_or(std::vector<MuteRange>{});
        facts.voice_ranges = params.voice_ranges.value_or(std::vector<renderer::VoiceRange>{});
        facts.result = result;
        // An empty optional from the writer is a failure just as an exception is.
        return services_.write_record(*params.analysis, facts).has_value();
    } catch (...) {
        log_caught_error(logger(), fmt::format("Could not build the export record for {}", params.output_path));
    }
    return false;
}

} // namespace veilmark
