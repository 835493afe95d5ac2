#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "media/frame_clock.h"
#include "review/audio_stretches.h"
#include "ui/relay.h"
#include "review/review_settings.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veilmark {
class AnalysisResult;
class Switch;
class WrapLabel;
}

// The review page's Audio tab: the line on the source's sound, the list of silenced and
// voice-disguised stretches with the stretch model behind it, and Listen, which plays an excerpt
// as the export will sound. It owns the stretches, the excerpt job and its player, and the
// background probe of the source's sound; the page it sits on shows the stretches on its strip
// and plays the source's sound while the video plays.
namespace veilmark::review {

class ClockPlayer;
class ListenExcerptJob;
struct ReviewPlayerProbe; // tests only
struct BoxesProbe;        // tests only

// What the background probe of the source's sound found: the codec of the stream the export
// carries (name and channels; none when the file could not be read, an empty name without
// sound), that stream's index and how many sound streams there are.
struct SourceAudio
{
    std::optional<std::pair<QString, int>> codec;
    int track = 0;
    int tracks = 0;
};

// The body of the "source-audio" thread: what the file's sound is. None: no probe runs.
using SourceAudioReader = std::function<SourceAudio(const QString& input_path)>;
// Asks ffmpeg (slow: it may measure every stream's loudness, so never on the GUI thread).
SourceAudio read_source_audio(const QString& input_path);

class AudioPanel : public QWidget
{
    Q_OBJECT
public:
    // What the tab needs of the page it sits on.
    struct Host
    {
        QWidget* page = nullptr;                 // where its messages show
        std::function<int()> frame;              // the frame on screen
        std::function<void(int)> seek;           // shows another frame
        std::function<QString(int)> timecode;    // a frame's time as the page writes it
        std::function<void()> pause;             // stops the video playing
        std::function<ClockPlayer*()> clock;     // the page's player of the source's sound, or none
        // After every change of the stretches: the page's own views of them follow.
        std::function<void(const AudioStretches&)> ranges_changed;
        // The probe answered: whether the file has sound is known (silent()).
        std::function<void()> sound_read;
    };

    // Builds the tab over the file's starting stretches, timed by the page's clock; the probe
    // waits for start().
    AudioPanel(ReviewPreferences& preferences, QString input_path, std::shared_ptr<const AnalysisResult> analysis,
               media::FrameClock clock, std::vector<AudioStretch> mute, std::vector<AudioStretch> voice, Host host,
               QWidget* parent);
    ~AudioPanel() override;

    // Starts the probe of the source's sound on a thread of its own; its answer comes back
    // through the panel's relay, and is dropped once the panel is gone.
    void start(const SourceAudioReader& read);
    // Stops the excerpt's player and deletes the excerpt; Listen then does nothing. Safe to repeat.
    void release();

    const AudioStretches& stretches() const { return stretches_; }
    // The probe found no sound track: there is nothing to silence or disguise.
    bool silent() const;
    // Marks a stretch of the given kind ("mute" or "voice") from the frame on screen.
    void add_range(const QString& kind);
    // Makes a player of the source play the stream the export carries, when there are several.
    void pick_track(ClockPlayer& player) const;

    WrapLabel* source_audio_label = nullptr;
    // Shown only where no sound output was found.
    WrapLabel* no_output_note = nullptr;
    // Belongs to the page's audio clock; shown here, among the sound's controls.
    Switch* play_audio_check = nullptr;
    QLabel* voice_warning = nullptr;
    QPushButton* listen_btn = nullptr;
    QLabel* range_list_title = nullptr;
    QPushButton* whole_track_btn = nullptr;
    QLabel* range_empty = nullptr;
    QWidget* range_list = nullptr;

private:
    friend struct ReviewPlayerProbe;
    friend struct BoxesProbe;

    // After an edit of the stretches: the first disguise's message, then the list again.
    void after_edit(const AudioStretches::Outcome& done);
    void on_whole_track();
    void on_range_selected(const QString& kind, int index);
    void refresh_ranges();
    void on_source_audio(const SourceAudio& found);
    void update_source_audio_label();
    void update_voice_warning();
    void listen_to_range(const QString& kind, int index);
    void on_listen();
    // The excerpt job, made and wired on first use.
    ListenExcerptJob* listen_job();
    void on_audio_ready(bool written);
    void on_audio_state();
    void on_audio_error();

    const QString input_path_;
    const std::shared_ptr<const AnalysisResult> analysis_;
    // When the analysis's frames are shown.
    const media::FrameClock clock_;
    Host host_;
    AudioStretches stretches_;
    QVBoxLayout* range_rows_ = nullptr;
    // Writes the Listen excerpt; made on the first Listen.
    ListenExcerptJob* listen_job_ = nullptr;
    ClockPlayer* audio_player_ = nullptr;
    std::optional<QString> audio_path_;
    // None until the probe answers.
    std::optional<SourceAudio> source_audio_;
    int audio_track_ = 0;
    int audio_tracks_ = 0;
    bool released_ = false;
    RelayPtr relay_;
};

} // namespace veilmark::review
