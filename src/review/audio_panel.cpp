/*
 * Builds the controls of the review's sound tab and keeps them in step with one stretch model.
 * Edits from the buttons and rows change the model first and then pass through after_edit() to
 * refresh_ranges(), which rebuilds the rows, tells the host and rewrites the two sound lines. A
 * background probe reports once through a relay, and until it does source_audio_ stays empty and
 * the code treats the sound as unknown. Listening runs from on_listen() through the excerpt job to
 * on_audio_ready(), which plays the written file. release() ends that path for good, so the
 * handlers on it test released_ first.
 */
#include "review/audio_panel.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>
#include <tuple>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "detection/analysis_result.h"
#include "platform/thread_name.h"
#include "render/audio_streams.h"
#include "review/audio_range_row.h"
#include "review/audio_texts.h"
#include "review/clock_player.h"
#include "review/listen_excerpt_job.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

// The member order matters here: analysis_ is declared before stretches_, so it already holds the
// moved pointer when stretches_ reads the frame count and rate from it. The parameter of nearly
// the same name is empty by then and must not be used. The host's frame, seek, timecode and pause
// are called without a test and must be set, while clock, ranges_changed and sound_read may be
// left empty.
AudioPanel::AudioPanel(ReviewPreferences& preferences, QString input_path, std::shared_ptr<const AnalysisResult> analysis,
                       media::FrameClock clock, std::vector<AudioStretch> mute, std::vector<AudioStretch> voice, Host host,
                       QWidget* parent)
    : QWidget(parent), input_path_(std::move(input_path)), analysis_(std::move(analysis)), clock_(std::move(clock)),
      host_(std::move(host)),
      stretches_(preferences, analysis_->frame_count, analysis_->fps, std::move(mute), std::move(voice)),
      relay_(std::make_shared<Relay>(this))
{
    auto* audio = new QVBoxLayout(this);
    audio->setContentsMargins(0, 8, 0, 0);
    audio->setSpacing(6);

    // This text stands until the probe answers, because update_source_audio_label() returns early
    // while source_audio_ is empty. The labels are disabled only to look muted.
    source_audio_label = new WrapLabel(_("Checking the sound\u2026"));
    source_audio_label->setEnabled(false);
    audio->addWidget(source_audio_label);
    no_output_note = new WrapLabel(_("No sound output was found, so the sound can't be played here."));
    no_output_note->setEnabled(false);
    audio->addWidget(no_output_note);

    play_audio_check = new Switch(_("Play the sound while the video plays"));
    play_audio_check->setToolTip(tip(_("Hear the video while it plays, in time with the picture. The picture skips "
                                       "frames to keep up. Off during fast playback.")));
    play_audio_check->setChecked(preferences.play_audio());
    audio->addWidget(play_audio_check);

    auto* warning_row = new QHBoxLayout;
    voice_warning = new QLabel;
    voice_warning->setWordWrap(true);
    voice_warning->setEnabled(false);
    warning_row->addWidget(voice_warning, 1);
    listen_btn = with_icon(new QPushButton(_("Listen")), QStringLiteral("listen"));
    // The same truncated whole number picks the plural form and fills the placeholder, so wording
    // and figure can't disagree.
    listen_btn->setToolTip(tip(fill(ngettext("Hear {seconds} second from here, as it will sound in the video.",
                                             "Hear {seconds} seconds from here, as they will sound in the video.",
                                             int(LISTEN_SECONDS)),
                                    {{"seconds", int(LISTEN_SECONDS)}})));
    connect(listen_btn, &QPushButton::clicked, this, &AudioPanel::on_listen);
    // Without a sound output nothing here can play: the switch goes, Listen stays greyed and the
    // tab says why.
    if (audio_available()) {
        no_output_note->hide();
    } else {
        listen_btn->setEnabled(false);
        play_audio_check->hide();
    }
    warning_row->addWidget(listen_btn);
    audio->addLayout(warning_row);

    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(6);
    range_list_title = new QLabel(_("Audio stretches"));
    range_list_title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    title_row->addWidget(range_list_title);
    title_row->addStretch(1);
    whole_track_btn = with_icon(new QPushButton(_("Whole track")), QStringLiteral("disguise"));
    whole_track_btn->setToolTip(
        tip(_("Disguise the voice for the whole video, as one stretch you can still shorten or remove.")));
    connect(whole_track_btn, &QPushButton::clicked, this, &AudioPanel::on_whole_track);
    title_row->addWidget(whole_track_btn);
    audio->addLayout(title_row);

    range_empty = new QLabel(_("Nothing marked. The whole track is exported as it is."));
    range_empty->setWordWrap(true);
    range_empty->setEnabled(false);
    audio->addWidget(range_empty);

    range_list = new QWidget;
    range_rows_ = new QVBoxLayout(range_list);
    range_rows_->setContentsMargins(0, 0, 0, 0);
    range_rows_->setSpacing(4);
    auto* range_scroll = new QScrollArea;
    range_scroll->setWidget(range_list);
    range_scroll->setWidgetResizable(true);
    range_scroll->setFrameShape(QFrame::NoFrame);
    range_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    audio->addWidget(range_scroll, 1);

    // Must come last, since it fills the layout and labels made above. It also calls the host's
    // ranges_changed before this constructor has returned, so that handler should use the
    // stretches it is handed and not the page's pointer to this panel.
    refresh_ranges();
}

// The relay is closed while the panel is still whole, before its members and child widgets go,
// because the detached probe thread may answer at any moment.
AudioPanel::~AudioPanel() { relay_->close(); }

// ---- The stretch list ---------------------------------------------------------------------------

void AudioPanel::after_edit(const AudioStretches::Outcome& done)
{
    if (done.first_disguise) {
        const auto [title, text] = disguise_message(audio_available());
        show_toast(host_.page, title, text, ToastLevel::Success, 7000);
    }
    refresh_ranges();
}

void AudioPanel::add_range(const QString& kind) { after_edit(stretches_.add_range(kind, host_.frame())); }

void AudioPanel::on_whole_track() { after_edit(stretches_.whole_track()); }

// The rows are rebuilt even for an index outside the list, so the highlight follows the model;
// only the seek needs a real stretch to read its start from.
void AudioPanel::on_range_selected(const QString& kind, int index)
{
    stretches_.select(kind, index);
    const std::vector<AudioStretch>& list = stretches_.ranges_for(kind);
    if (0 <= index && index < int(list.size())) host_.seek(list[std::size_t(index)].start);
    refresh_ranges();
}

// Rebuilds the list from nothing instead of patching it. Taking items until none is left also
// removes the stretch added at the end of the last rebuild, so these don't pile up.
void AudioPanel::refresh_ranges()
{
    // Rows go from the layout now but die later: a rebuild usually starts inside one of them.
    while (QLayoutItem* item = range_rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deferred deletion leaves the old row a child of range_list until the event loop
            // runs, so without hiding it would show among the new ones.
            w->hide();
            w->deleteLater();
        }
        // Deleting the layout item doesn't delete the widget it held, which is why the row has its
        // own deleteLater().
        delete item;
    }
    const std::optional<RangeRef> chosen = stretches_.selected();
    const std::vector<RangeEntry> entries = range_entries(stretches_.mute(), stretches_.voice());
    for (const RangeEntry& e : entries) {
        // Kind and index are both compared because each kind has its own list: the first silenced
        // stretch and the first disguised one both have index 0.
        const bool selected = chosen && chosen->kind == e.kind && chosen->index == e.index;
        AudioRangeRow::KindIndex on_listen;
        // Left empty without a sound output, so the row gets no listen action to call.
        if (audio_available()) on_listen = [this](const QString& k, int i) { listen_to_range(k, i); };
        // The length passed on is the difference of two clock times, so a steady 30 frames a
        // second turns frames 30 to 90 into 2.0 seconds. Without a usable rate it falls back to
        // the bare frame count, 60.0 here.
        auto* row = new AudioRangeRow(
            e.kind, e.index, e.stretch.start, e.stretch.end, host_.timecode, selected,
            [this](const QString& k, int i) { on_range_selected(k, i); },
            [this](const QString& k, int i) { after_edit(stretches_.remove_range(k, i)); },
            [this](const QString& k, int i, const QString& edge) {
                after_edit(stretches_.move_range_edge(k, i, edge, host_.frame()));
            },
            clock_.fps() > 0 ? clock_.seconds(e.stretch.end) - clock_.seconds(e.stretch.start)
                             : double(e.stretch.end - e.stretch.start),
            e.stretch.mode,
            [this](const QString& k, int i, const QString& tone) { after_edit(stretches_.set_range_mode(k, i, tone)); },
            on_listen, range_list);
        range_rows_->addWidget(row);
    }
    range_rows_->addStretch(1);

    const int total = int(entries.size());
    range_list_title->setText(review::range_list_title(total));
    range_empty->setVisible(total == 0);
    if (host_.ranges_changed) host_.ranges_changed(stretches_);
    update_voice_warning();
    update_source_audio_label();
}

// ---- The source's sound and the voice warning ---------------------------------------------------

void AudioPanel::start(const SourceAudioReader& read)
{
    // The thread gets copies of the reader, the path and the relay and never the panel's own
    // pointer, so it can outlive the panel. Exceptions are caught inside it because one leaving a
    // thread function ends the whole program. After a failure nothing is posted and source_audio_
    // stays empty.
    if (!read) return;
    // The probe may answer long after the page is gone: it reports through a relay it co-owns,
    // which the panel closes as it goes.
    std::thread([read, path = input_path_, relay = relay_]() mutable {
        platform::set_current_thread_name("source-audio");
        try {
            const SourceAudio found = read(path);
            relay->post([found](QObject* panel) { static_cast<AudioPanel*>(panel)->on_source_audio(found); });
        } catch (const std::exception& e) {
            log::get("review_player").error("reading the source's sound failed: {}", e.what());
        } catch (...) {
        }
        relay.reset();
    }).detach();
}

void AudioPanel::on_source_audio(const SourceAudio& found)
{
    // The answer is stored before anything else, since pick_track(), silent() and both label
    // updates read these members. The host is told last, when silent() already gives the final
    // result.
    source_audio_ = found;
    audio_track_ = found.track;
    audio_tracks_ = found.tracks;
    if (ClockPlayer* clock = host_.clock ? host_.clock() : nullptr) pick_track(*clock);
    update_source_audio_label();
    update_voice_warning();
    whole_track_btn->setEnabled(!silent());
    if (host_.sound_read) host_.sound_read();
}

bool AudioPanel::silent() const
{
    // True only for a codec that was read and has an empty name. No answer yet and a file that
    // could not be read both give false, so an unknown sound is not taken for a missing one.
    return source_audio_ && source_audio_->codec && source_audio_->codec->first.isEmpty();
}

void AudioPanel::pick_track(ClockPlayer& player) const
{
    // The count is 0 until the probe answers, so a player made earlier is left alone here and gets
    // its track from on_source_audio().
    if (audio_tracks_ > 1) player.setActiveAudioTrack(audio_track_);
}

void AudioPanel::update_source_audio_label()
{
    if (!source_audio_) return;
    const bool stretches = !stretches_.mute().empty() || !stretches_.voice().empty();
    const SoundLine line = source_sound_line(source_audio_->codec, audio_track_, audio_tracks_, stretches);
    // The look is reset on each call because a warning colour from an earlier call would otherwise
    // stay. A warning then enables the label again so that it doesn't look muted. The text depends
    // on whether any stretch exists, which is why refresh_ranges() calls this too.
    source_audio_label->setStyleSheet(QString());
    source_audio_label->setEnabled(false);
    source_audio_label->setText(line.text);
    source_audio_label->setToolTip(tip(line.tooltip));
    if (line.warning) {
        source_audio_label->setEnabled(true);
        source_audio_label->setStyleSheet(QStringLiteral("color: %1;").arg(warning_color()));
    }
}

void AudioPanel::update_voice_warning()
{
    // A file without sound has no voice to disguise, nor one left untouched.
    voice_warning->setText(silent() ? _("No sound, so no voice to give anyone away.")
                                    : voice_warning_text(stretches_.voice(), analysis_->frame_count));
}

// ---- Listen -------------------------------------------------------------------------------------

void AudioPanel::listen_to_range(const QString& kind, int index)
{
    const std::vector<AudioStretch>& list = stretches_.ranges_for(kind);
    // A disabled Listen button means that an excerpt is being prepared or that there is no sound
    // output, and a row's request is refused in both cases.
    if (index < 0 || index >= int(list.size()) || !listen_btn->isEnabled()) return;
    // A playing excerpt is stopped first, as on_listen() would otherwise take the call as a
    // request to stop and return. The seek comes before on_listen() because the excerpt starts at
    // host_.frame(), which must already give the new frame when seek returns.
    if (audio_player_ && audio_player_->playbackState() == QMediaPlayer::PlayingState) audio_player_->stop();
    host_.seek(list[std::size_t(index)].start);
    on_listen();
}

ListenExcerptJob* AudioPanel::listen_job()
{
    if (!listen_job_) {
        listen_job_ = new ListenExcerptJob(input_path_, this);
        // The queued connection delivers the result from the event loop, so even a signal sent
        // during start() arrives after on_listen() has stored the path and changed the button.
        connect(listen_job_, &ListenExcerptJob::ready, this, &AudioPanel::on_audio_ready, Qt::QueuedConnection);
    }
    return listen_job_;
}

void AudioPanel::on_listen()
{
    if (released_) return;
    // The button is a toggle: while an excerpt plays, a click only stops it.
    if (audio_player_ && audio_player_->playbackState() == QMediaPlayer::PlayingState) {
        audio_player_->stop();
        return;
    }
    host_.pause();
    // The probe's answer names the stream the export carries; before it, the job asks for it.
    const std::optional<int> track = source_audio_ ? std::optional<int>(audio_track_) : std::nullopt;
    const ListenRequest request = listen_request(host_.frame(), clock_, analysis_->start_seconds(),
                                                 stretches_.mute(), stretches_.voice(), track);
    // If the job refuses to start, the button and the stored path stay as they were. listen_job()
    // has set listen_job_ by the next line, so it can be used directly there. The path is kept for
    // playing the file and for release() to delete it.
    if (!listen_job()->start(request)) return;
    audio_path_ = listen_job_->path();
    listen_btn->setEnabled(false);
    listen_btn->setText(_("Preparing\u2026"));
}

void AudioPanel::on_audio_ready(bool written)
{
    // A queued result can still arrive after release(), which has emptied audio_path_; without
    // this return the dereference below would read an empty optional.
    if (released_) return;
    listen_btn->setEnabled(true);
    listen_btn->setText(_("Listen"));
    if (!written) {
        show_toast(host_.page, _("No audio to play"),
                   _("This video has no audio track, or it could not be decoded."), ToastLevel::Warning);
        return;
    }
    if (!audio_player_) {
        // The player is made once and reused, so its signals are connected a single time and one
        // excerpt doesn't trigger the handlers twice.
        audio_player_ = audio_backend().make_player(this).release(); // a child of the panel
        if (!audio_player_) return;
        connect(audio_player_, &ClockPlayer::playbackStateChanged, this, &AudioPanel::on_audio_state);
        connect(audio_player_, &ClockPlayer::errorOccurred, this, &AudioPanel::on_audio_error);
    }
    // Clearing the source makes the player let go of the last excerpt and load the file again,
    // even if the new one has the same path.
    audio_player_->setSource(QUrl());
    audio_player_->setSource(QUrl::fromLocalFile(*audio_path_));
    audio_player_->play();
}

void AudioPanel::on_audio_state()
{
    // The wording follows the player's state and not the click, so it also returns to "Listen"
    // when the excerpt ends by itself.
    const bool playing = audio_player_ && audio_player_->playbackState() == QMediaPlayer::PlayingState;
    listen_btn->setText(playing ? _("Stop") : _("Listen"));
}

void AudioPanel::on_audio_error()
{
    // The player's message is escaped before it is shown so that characters such as "<" are not
    // read as markup; an empty one is replaced by a general sentence.
    const QString message = audio_player_ ? audio_player_->errorString() : QString();
    log::get("review_player").warning("audio preview playback failed: {}", message.toStdString());
    listen_btn->setText(_("Listen"));
    listen_btn->setEnabled(true);
    show_toast(host_.page, _("Could not play the audio"),
               message.isEmpty() ? _("No audio output is available.") : message.toHtmlEscaped(), ToastLevel::Warning);
}

void AudioPanel::release()
{
    // The order matters: the player drops the file before it is removed, because some platforms
    // refuse to delete an open file. Resetting the path makes a second call skip the removal.
    if (audio_player_) {
        audio_player_->stop();
        audio_player_->setSource(QUrl());
    }
    // An extraction still running deletes what it writes; the job's own file goes here too.
    if (listen_job_) listen_job_->release();
    if (audio_path_) {
        // A file already gone, or still held by an extraction, is left as it is.
        QFile::remove(*audio_path_);
        audio_path_.reset();
    }
    released_ = true;
}

// ---- The source-sound probe ---------------------------------------------------------------------

SourceAudio read_source_audio(const QString& input_path)
{
    // Runs on the probe's thread and touches no panel state. The track is found first because the
    // codec is then asked for that very stream.
    SourceAudio found;
    std::tie(found.track, found.tracks) = renderer::audio_track(input_path);
    found.codec = renderer::audio_codec(input_path, found.track);
    return found;
}

} // namespace veilmark::review
