// The setup page's detection engine card and the crash guard of graphics-card work.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <chrono>
#include <exception>
#include <thread>

#include "core/settings_store.h"
#include "core/event.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "detection/inference_sessions.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"
#include "ui/relay.h"
#include "ui/setup_workers.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark {

namespace ss = setup_settings;

namespace {

const log::Logger& logger() { return log::get("setup_page"); }

QString key(const char* k) { return QString::fromLatin1(k); }

void remove_flag(const char* flag)
{
    SettingsStore store;
    store.remove(key(flag));
}

} // namespace

// Callers pass "checking", "problem", "gpu" or "cpu" as the state; whatever isn't tested for by
// name gets the muted look of "cpu". The state decides the colours and which widgets show, while
// the text is shown as given and repeated as the tooltip, so a note too long for the card can
// still be read.
void SetupPage::set_engine_state(const QString& state, const QString& text)
{
    QString mark;
    QString colour_rule;
    if (state == QLatin1String("problem")) {
        const StatusColors colors = status_colors(ToastLevel::Warning);
        gpu_card->setStyleSheet(QStringLiteral("QFrame#gpuCard { background: ") + colors.background +
                                QStringLiteral("; border: 1px solid ") + colors.text +
                                QStringLiteral("; border-radius: 8px; }"));
        mark = colors.text;
        colour_rule = QStringLiteral("color: ") + colors.text + QStringLiteral(";");
    } else {
        gpu_card->setStyleSheet(
            QStringLiteral("QFrame#gpuCard { border: 1px solid palette(mid); border-radius: 8px; }"));
        mark = badge_color(state == QLatin1String("gpu") ? StatusLevel::Success : StatusLevel::Info);
        // For "gpu" the rule stays empty, so the note keeps the normal text colour while the dot
        // alone shows success.
        colour_rule = state == QLatin1String("gpu") ? QString() : QStringLiteral("color: palette(mid);");
    }
    engine_dot->setStyleSheet(QStringLiteral("color: ") + mark + QStringLiteral("; background: transparent;"));
    engine_dot->setVisible(!text.isEmpty() && state != QLatin1String("checking"));
    engine_note->setStyleSheet(colour_rule + QStringLiteral(" background: transparent;"));
    engine_note->setText(text);
    engine_note->setToolTip(text);
    gpu_retry_btn->setVisible(state == QLatin1String("problem"));
}

// Reads the switch together with the traces of the last session. note_clean_exit() removes both
// pending flags, so one still stored here means the program ended while the card was being probed
// or used. The card is then turned off and gpu_crashed_ keeps the reason for on_engine_ready() to
// show.
void SetupPage::load_gpu_setting(QSettings& store)
{
    bool on = ss::stored_bool(store, ss::USE_GPU, ss::DEFAULT_USE_GPU);
    const bool probe_pending = ss::stored_bool(store, ss::GPU_PROBE_PENDING, false);
    const bool run_pending = ss::stored_bool(store, ss::GPU_RUN_PENDING, false);
    const bool stalled = ss::stored_bool(store, ss::GPU_STALLED, false);
    store.remove(key(ss::GPU_STALLED));
    // A recorded stall outranks the pending flags: with both stored, the reason is "stall".
    // Between the flags the run wins, so a probe and a run both pending give "run".
    if (stalled) {
        gpu_crashed_ = QStringLiteral("stall");
        on = false;
    } else if (on && (probe_pending || run_pending)) {
        // Pending flags count only while the stored choice is on; with the card already off they
        // are just cleared below.
        on = false;
        gpu_crashed_ = run_pending ? QStringLiteral("run") : QStringLiteral("probe");
        store.setValue(key(ss::USE_GPU), false);
    }
    store.remove(key(ss::GPU_PROBE_PENDING));
    store.remove(key(ss::GPU_RUN_PENDING));
    // With signals let through, a changed switch would run on_use_gpu_toggled(), which clears the
    // crash reason just found and starts a probe in the middle of loading.
    const bool blocked = use_gpu->blockSignals(true);
    use_gpu->setChecked(on);
    use_gpu->blockSignals(blocked);
}

// Asks for the engine on a thread of its own and returns at once. An earlier probe is not
// cancelled: each call takes a new serial, and on_engine_ready() drops answers whose serial is no
// longer the latest. Until the answer comes, engine_info() is empty.
void SetupPage::start_engine_probe()
{
    // Without a graphics-card path the switch shows off, but the card is still what was asked for.
    const bool on = use_gpu->isChecked() || no_gpu_path_;
    const int serial = ++engine_serial_;
    engine_info_.reset();
    set_engine_state(QStringLiteral("checking"), on ? _("Checking the graphics card…") : QString());
    // The flag has to be stored before the thread starts, because a crash inside the driver takes
    // the whole process down and leaves no later chance to write it. A probe for the processor
    // alone needs no flag.
    if (on) {
        SettingsStore store;
        store.setValue(key(ss::GPU_PROBE_PENDING), true);
        ss::sync_now(store);
        guarded_probes_.insert(serial);
    }
    // The request is taken and cleared in one step, so a retry resets the card for this probe and
    // not for later ones.
    const bool reset_first = std::exchange(reset_before_probe_, false);
    // The thread holds its own reference to the event, so a newer probe can replace engine_done_
    // while this one still runs. note_clean_exit() therefore waits on the latest probe.
    auto done = std::make_shared<Event>();
    engine_done_ = done;
    // The thread works on copies of the shared pointers and plain values; page is used only inside
    // the closure handed to link, not by the probing code itself.
    std::thread([probes = probes_, link = link_, page = this, on, serial, reset_first, done] {
        try {
            // A reset waits for the engine's lock like a probe, so it runs here and never
            // on the GUI thread, which a probe stuck in the driver would otherwise freeze.
            if (reset_first) probes->reset_gpu();
            const face_detector::EngineInfo info = probes->engine_probe(on);
            link->post([page, serial, info] { Q_EMIT page->engineReady(serial, info); });
        } catch (const std::exception& e) {
            // An exception that left the thread's function would end the process through
            // std::terminate, so both handlers stop it here and log it.
            logger().error("the detection engine probe failed: {}", e.what());
        } catch (...) {
            logger().error("the detection engine probe failed");
        }
        // Reached after a failure as well, so closing the window doesn't sit out the full wait for
        // a probe that has already ended.
        done->set();
    }).detach();
}

// Say probes 1 and 2 both asked for the card. The answer to 1 leaves {2} in the set and the flag
// stays; the answer to 2 empties the set and the flag goes. Erasing the serial of a processor
// probe, which was not put in the set, changes nothing.
void SetupPage::settle_probe_flag(int serial)
{
    guarded_probes_.erase(serial);
    // An older answer must not lift the guard of a newer probe still inside the driver.
    if (guarded_probes_.empty()) remove_flag(ss::GPU_PROBE_PENDING);
}

void SetupPage::on_engine_ready(int serial, const face_detector::EngineInfo& info)
{
    // Settled before the serial is compared, since even an outdated answer shows that its probe
    // has come back out of the driver.
    settle_probe_flag(serial);
    if (serial != engine_serial_) return;
    engine_info_ = info;
    const QString problem = QStringLiteral("problem");
    // A crash reason comes before the probe's own answer: the card was turned off because of it,
    // so the answer would only say that the processor is used. The reason stays until the switch
    // is toggled or Retry is clicked.
    if (gpu_crashed_ == QLatin1String("stall"))
        set_engine_state(problem, _("The graphics card stopped responding during the last analysis, so it was "
                                    "turned off and everything runs on the processor."));
    else if (gpu_crashed_ == QLatin1String("run"))
        set_engine_state(problem, _("The graphics card stopped Veilmark during the last analysis, so it was turned "
                                    "off and everything runs on the processor."));
    else if (gpu_crashed_)
        set_engine_state(problem, _("The graphics card stopped Veilmark the last time it was checked, so it was "
                                    "turned off and everything runs on the processor."));
    else if (info.problem)
        set_engine_state(problem, info.note + QStringLiteral("."));
    else if (info.engine == QLatin1String(face_detector::ENGINE_GPU))
        set_engine_state(QStringLiteral("gpu"), fill(_("In use: {device}"), {{"device", info.device}}));
    else if (!use_gpu->isChecked() && !no_gpu_path_)
        set_engine_state(QStringLiteral("cpu"), _("Off: detection and export run on the processor, which is slower."));
    else {
        // Reached when the card was asked for, yet the answer names neither a problem nor the
        // graphics engine. Later probes end here too while no_gpu_path_ is set, even though the
        // switch then shows off.
        show_no_gpu_path();
        // The full stop is added here for either text, so the engine's note is expected without
        // one.
        set_engine_state(QStringLiteral("cpu"),
                         (info.note.isEmpty() ? _("No usable graphics card, so the processor is used") : info.note) +
                             QStringLiteral("."));
    }
}

void SetupPage::show_no_gpu_path()
{
    // There is nothing to switch on: the switch says so, and the stored choice is left as it
    // was, for a build or a computer that has a card to use.
    no_gpu_path_ = true;
    // Unblocked, this change would run on_use_gpu_toggled() and store the choice as off.
    const bool blocked = use_gpu->blockSignals(true);
    use_gpu->setChecked(false);
    use_gpu->blockSignals(blocked);
    use_gpu->setEnabled(false);
}

void SetupPage::on_use_gpu_toggled(bool)
{
    // Cleared before the new probe, or on_engine_ready() would go on showing the old crash in
    // place of the new answer.
    gpu_crashed_.reset();
    SettingsStore store;
    store.setValue(key(ss::USE_GPU), use_gpu->isChecked());
    start_engine_probe();
}

void SetupPage::on_gpu_retry()
{
    // Set before the switch is touched, because setChecked() below starts the probe before it
    // returns.
    reset_before_probe_ = true;
    if (!use_gpu->isChecked()) {
        use_gpu->setChecked(true);  // its handler clears the crash and starts the probe
        return;
    }
    // The switch is already on, so setting it again would send no signal; the handler's steps are
    // done here directly.
    gpu_crashed_.reset();
    start_engine_probe();
}

std::optional<face_detector::EngineInfo> SetupPage::engine_info() const { return engine_info_; }

void SetupPage::refresh_engine_status() { start_engine_probe(); }

void SetupPage::note_clean_exit()
{
    // The flags go first, whether or not a probe is still running, so that a normal exit isn't
    // taken for a crash at the next start. The wait after them is limited by close_wait_seconds,
    // so a stuck driver can't hold up closing for ever.
    remove_flag(ss::GPU_PROBE_PENDING);
    remove_flag(ss::GPU_RUN_PENDING);
    if (engine_done_ && !engine_done_->is_set())
        engine_done_->wait_for(probes_->close_wait_seconds);
}

} // namespace veilmark
