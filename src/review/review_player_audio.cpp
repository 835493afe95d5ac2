// The review page's silenced and disguised stretches, the Listen excerpt and the source's sound.
#include "review/review_player.h"

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <tuple>

#include "core/i18n.h"
#include "core/log.h"
#include "render/audio_streams.h"
#include "review/audio_range_row.h"
#include "review/audio_stretches.h"
#include "review/audio_texts.h"
#include "review/clock_player.h"
#include "review/listen_excerpt_job.h"
#include "review/track_timeline.h"
#include "ui/common.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

// ---- The stretch lists --------------------------------------------------------------------------

AudioStretches ReviewPlayer::stretch_model()
{
    // Edits to the stretches share one path: a model is built here from the page's lists, changed
    // by the caller and given to take_stretches, which stores the result and rebuilds the rows.
    AudioStretches model(settings_, analysis->frame_count, analysis->fps, mute_ranges_, voice_ranges_);
    // The selection travels with the model because take_stretches overwrites selected_range_ with
    // whatever the model reports as selected.
    if (selected_range_) model.select(selected_range_->first, selected_range_->second);
    return model;
}

void ReviewPlayer::take_stretches(const AudioStretches& model, bool first_disguise)
{
    mute_ranges_ = model.mute();
    voice_ranges_ = model.voice();
    // The model has the last word on the selection: an edit can add or remove stretches, so the
    // kind and index held before it may no longer fit.
    if (const auto chosen = model.selected())
        selected_range_ = std::make_pair(chosen->kind, chosen->index);
    else
        selected_range_.reset();
    if (first_disguise) {
        const auto [title, text] = disguise_message(audio_available());
        show_toast(this, title, text, ToastLevel::Success, 7000);
    }
    // Comes last because the rebuild reads both lists and selected_range_, all set above.
    refresh_ranges();
}

void ReviewPlayer::add_range(const QString& kind)
{
    AudioStretches model = stretch_model();
    const AudioStretches::Outcome done = model.add_range(kind, frame_idx_);
    take_stretches(model, done.first_disguise);
}

void ReviewPlayer::on_whole_track()
{
    AudioStretches model = stretch_model();
    const AudioStretches::Outcome done = model.whole_track();
    take_stretches(model, done.first_disguise);
}

// Selecting changes no stretch, so this skips the model and sets the pair directly, then moves to
// the first frame of the stretch.
void ReviewPlayer::on_range_selected(const QString& kind, int index)
{
    selected_range_ = std::make_pair(kind, index);
    // Any kind other than "mute" is looked up in the voice list.
    const std::vector<AudioStretch>& list = kind == QLatin1String("mute") ? mute_ranges_ : voice_ranges_;
    if (0 <= index && index < int(list.size())) seek(list[std::size_t(index)].start);
    refresh_ranges();
}

// Rebuilds the whole list from mute_ranges_ and voice_ranges_ instead of patching rows, then
// brings the title, hint, timeline and both sound texts in line with them.
void ReviewPlayer::refresh_ranges()
{
    // Rows go from the layout now but die later: a rebuild usually starts inside one of them.
    while (QLayoutItem* item = range_rows_->takeAt(0)) {
        // The spacer added after the rows is taken out here too; it has no widget, so only its
        // layout item is deleted.
        if (QWidget* w = item->widget()) {
            // deleteLater waits for the event loop, so without hiding them the old rows could
            // still show beside the new ones.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller; deleting it leaves the row widget alone.
        delete item;
    }
    // Keeps the length division below off zero. Frames 30 to 90 at 30 fps give 2.0 seconds; with
    // no frame rate the same stretch gives 60.0, its count of frames.
    const double fps = analysis->fps > 0 ? analysis->fps : 1.0;
    const std::vector<RangeEntry> entries = range_entries(mute_ranges_, voice_ranges_);
    for (const RangeEntry& e : entries) {
        const bool selected = selected_range_ && selected_range_->first == e.kind && selected_range_->second == e.index;
        AudioRangeRow::KindIndex on_listen;
        // Without usable sound the callback stays empty, and the row is built with nothing to call
        // for listening.
        if (audio_available()) on_listen = [this](const QString& k, int i) { listen_to_range(k, i); };
        auto* row = new AudioRangeRow(
            e.kind, e.index, e.stretch.start, e.stretch.end, [this](int f) { return timecode(f); }, selected,
            [this](const QString& k, int i) { on_range_selected(k, i); },
            [this](const QString& k, int i) {
                // The model is built when the row calls back, not when the row is made, so the
                // edit starts from the lists as they are at that moment.
                AudioStretches model = stretch_model();
                model.remove_range(k, i);
                take_stretches(model, false);
            },
            [this](const QString& k, int i, const QString& edge) {
                AudioStretches model = stretch_model();
                // The chosen edge goes to the frame now on screen, so the user seeks first and
                // then moves the edge.
                model.move_range_edge(k, i, edge, frame_idx_);
                take_stretches(model, false);
            },
            double(e.stretch.end - e.stretch.start) / fps, e.stretch.mode,
            [this](const QString& k, int i, const QString& tone) {
                AudioStretches model = stretch_model();
                model.set_range_mode(k, i, tone);
                take_stretches(model, false);
            },
            on_listen, range_list);
        range_rows_->addWidget(row);
    }
    // The spacer takes up the spare height below the rows. The next rebuild removes it with them,
    // so spacers don't pile up.
    range_rows_->addStretch(1);

    const int total = int(entries.size());
    range_list_title->setText(review::range_list_title(total));
    range_empty->setVisible(total == 0);
    if (range_hint) range_hint->setText(review::range_hint(total));
    if (timeline) {
        timeline->set_mute_ranges(mute_ranges_);
        timeline->set_voice_ranges(voice_ranges_);
    }
    update_voice_warning();
    update_source_audio_label();
}

// ---- The source's sound and the voice warning ---------------------------------------------------

void ReviewPlayer::on_source_audio(const SourceAudio& found)
{
    source_audio_ = found;
    audio_track_ = found.track;
    audio_tracks_ = found.tracks;
    // The clock player may have been created before the probe answered, so it is switched to the
    // found track here; with a single track there is nothing to choose.
    if (clock_player_ && audio_tracks_ > 1) clock_player_->setActiveAudioTrack(audio_track_);
    update_source_audio_label();
}

void ReviewPlayer::update_source_audio_label()
{
    // Until the probe has answered there is no codec to describe, so the label keeps its text.
    if (!source_audio_ || !source_audio_label) return;
    const bool stretches = !mute_ranges_.empty() || !voice_ranges_.empty();
    const SoundLine line = source_sound_line(source_audio_->codec, audio_track_, audio_tracks_, stretches);
    // Goes back to the plain, disabled look first: an earlier call may have left the warning
    // colour on, and a change in the stretches can end the warning.
    source_audio_label->setStyleSheet(QString());
    source_audio_label->setEnabled(false);
    source_audio_label->setText(line.text);
    source_audio_label->setToolTip(tip(line.tooltip));
    if (line.warning) {
        source_audio_label->setEnabled(true);
        source_audio_label->setStyleSheet(QStringLiteral("color: %1;").arg(warning_color()));
    }
}

void ReviewPlayer::update_voice_warning()
{
    if (voice_warning) voice_warning->setText(voice_warning_text(voice_ranges_, analysis->frame_count));
}

// ---- Listen -------------------------------------------------------------------------------------

void ReviewPlayer::listen_to_range(const QString& kind, int index)
{
    const std::vector<AudioStretch>& list = kind == QLatin1String("mute") ? mute_ranges_ : voice_ranges_;
    // The button is disabled while an excerpt is being prepared, so a row's request in that time
    // is dropped.
    if (index < 0 || index >= int(list.size()) || !listen_btn->isEnabled()) return;
    // on_listen works as a toggle: with an excerpt still playing it would only stop it. Stopping
    // here first makes the call below start the new one.
    if (audio_player_ && audio_player_->playbackState() == QMediaPlayer::PlayingState) audio_player_->stop();
    // Must come before on_listen, which builds its request from the current frame.
    seek(list[std::size_t(index)].start);
    on_listen();
}

void ReviewPlayer::on_listen()
{
    if (released_) return;
    if (audio_player_ && audio_player_->playbackState() == QMediaPlayer::PlayingState) {
        audio_player_->stop();
        return;
    }
    // Pauses the video so that its own sound doesn't run under the excerpt.
    if (playing_) toggle_play();
    if (!listen_job_) {
        listen_job_ = new ListenExcerptJob(input_path, this);
        connect(listen_job_, &ListenExcerptJob::ready, this, &ReviewPlayer::audioReady);
    }
    // The probe's answer names the stream the export carries; before it, the job asks for it.
    const std::optional<int> track = source_audio_ ? std::optional<int>(audio_track_) : std::nullopt;
    const ListenRequest request =
        listen_request(frame_idx_, analysis->fps, analysis->start_seconds(), mute_ranges_, voice_ranges_, track);
    // If the job doesn't start, the button and the stored path stay as they were.
    if (!listen_job_->start(request)) return;
    audio_path_ = listen_job_->path();
    // Stays disabled until on_audio_ready enables it again, whether or not an excerpt was written.
    listen_btn->setEnabled(false);
    listen_btn->setText(_("Preparing\u2026"));
}

void ReviewPlayer::on_audio_ready(bool written)
{
    if (released_) return;
    listen_btn->setEnabled(true);
    listen_btn->setText(_("Listen"));
    if (!written) {
        show_toast(this, _("No audio to play"), _("This video has no audio track, or it could not be decoded."),
                   ToastLevel::Warning);
        return;
    }
    // The player is made on first use and kept for later excerpts. If the backend gives none, the
    // button is already back to "Listen" and nothing plays.
    if (!audio_player_) {
        audio_player_ = audio_backend().make_player(this).release(); // a child of the page
        if (!audio_player_) return;
        connect(audio_player_, &ClockPlayer::playbackStateChanged, this, &ReviewPlayer::on_audio_state);
        connect(audio_player_, &ClockPlayer::errorOccurred, this, &ReviewPlayer::on_audio_error);
    }
    // Clearing the source first drops the previous excerpt, so a new one written under the same
    // path isn't taken for the source already set.
    audio_player_->setSource(QUrl());
    audio_player_->setSource(QUrl::fromLocalFile(*audio_path_));
    audio_player_->play();
}

void ReviewPlayer::on_audio_state()
{
    // Paused counts as not playing, so the button offers "Stop" only while sound is running.
    const bool playing = audio_player_ && audio_player_->playbackState() == QMediaPlayer::PlayingState;
    listen_btn->setText(playing ? _("Stop") : _("Listen"));
}

void ReviewPlayer::on_audio_error()
{
    const QString message = audio_player_ ? audio_player_->errorString() : QString();
    log::get("review_player").warning("audio preview playback failed: {}", message.toStdString());
    listen_btn->setText(_("Listen"));
    listen_btn->setEnabled(true);
    // The player's message is escaped so that characters such as "<" show as text and aren't read
    // as markup; an empty message gets a general sentence instead.
    show_toast(this, _("Could not play the audio"),
               message.isEmpty() ? _("No audio output is available.") : message.toHtmlEscaped(), ToastLevel::Warning);
}

// ---- The source-sound probe ---------------------------------------------------------------------

std::shared_ptr<SourceAudioRelay> make_source_audio_relay()
{
    // Deleted on the thread it lives on, whichever holder lets go last.
    return std::shared_ptr<SourceAudioRelay>(new SourceAudioRelay, [](SourceAudioRelay* r) {
        // Deleting a QObject from another thread can collide with events being delivered to it;
        // deleteLater leaves the deletion to the event loop of its own thread.
        if (QThread::currentThread() == r->thread())
            delete r;
        else
            r->deleteLater();
    });
}

SourceAudio read_source_audio(const QString& input_path)
{
    SourceAudio found;
    // The track number has to be known first, because the codec is then read for that very track.
    std::tie(found.track, found.tracks) = renderer::audio_track(input_path);
    found.codec = renderer::audio_codec(input_path, found.track);
    return found;
}

} // namespace veilmark::review
