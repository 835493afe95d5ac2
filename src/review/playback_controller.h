#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "model/review_state.h"
#include "review/review_settings.h"

class QImage;
class QPushButton;
class QTimer;

namespace veilmark {
class AnalysisResult;
}

namespace veilmark::review {

class AudioPanel;
class ClockPlayer;
class PreviewRenderer;
class ReviewSession;
class ViewerColumn;
struct ReviewPlayerProbe; // tests only
struct BoxesProbe;        // tests only

// What the page makes its preview worker with; tests hand in one on a stand-in source.
using RendererMaker =
    std::function<std::unique_ptr<PreviewRenderer>(const QString& input_path, const AnalysisResult& analysis)>;

// The review page's playback: which frame is on screen and how it gets there. It owns the frame
// on screen, the play timer and the play state, the preview worker that covers each frame as decided, and the audio
// clock (the source's sound, which the picture follows while it plays at normal speed). It
// drives the viewer column's transport, caption, slider and canvas, and covers each frame with
// the session's decisions and look; what else it needs of the page comes through Host.
class PlaybackController : public QObject
{
    Q_OBJECT
public:
    struct Host
    {
        bool is_still = false;
        // A box is being placed for the tracker: the picture then comes without covers.
        std::function<bool()> placing_track_box;
        // A follow pass holds the page: Play does nothing.
        std::function<bool()> following;
        // The Audio tab: Listen's switch, the stretches and the source's sound track.
        std::function<AudioPanel&()> audio;
    };

    // Wires the column's transport, slider, strip and zoom to playback. analysis, input_path and
    // session are the page's; analysis and session must outlive the controller.
    PlaybackController(const AnalysisResult& analysis, QString input_path, ViewerColumn* viewer,
                       const ReviewSession& session, Host host, QObject* parent = nullptr);
    ~PlaybackController() override;

    // Makes the play timer and the preview worker (on the analysis's video); once, before the
    // first frame is shown.
    void start(const RendererMaker& make_renderer);

    // The frame on screen: 0 until another is shown.
    int frame() const { return frame_; }
    // Frame idx on screen: the caption, the slider and the strip move there and its picture is
    // asked for.
    void show_frame(int idx);
    // Asks for the frame on screen again, as the decisions and the look are now.
    void redraw();
    // A picture of a follow pass as frame idx, with the analysis's boxes there.
    void show_tracked(int idx, const QImage& picture);
    // Frame idx on screen while a follow pass is held, its picture asked for.
    void hold(int idx);
    void toggle_play();
    // Playback stops if it runs.
    void pause();
    void seek(int value);
    void step(int delta);
    bool playing() const { return playing_; }
    // On a resize: a paused frame is asked for at the canvas's new width.
    void redraw_paused();
    // Listen switched: the clock stops, or starts again if the video plays.
    void on_play_audio_toggled(bool on);
    // The audio clock's player; none until the first start.
    ClockPlayer* clock_player() const { return clock_player_; }

    // Leaving the page: request_stop() stops the timer and any start, and Play does nothing after it;
    // wait() ends the preview worker, waiting up to limit seconds for it to close its files;
    // close_clock() stops the sound and lets its file go.
    void request_stop();
    void wait(double limit);
    // True once there is no preview worker at work any more.
    bool worker_ended() const;
    void close_clock();

Q_SIGNALS:
    // Another frame is on screen.
    void frameChanged(int idx);

private:
    friend struct ReviewPlayerProbe;
    friend struct BoxesProbe;

    // Frame idx becomes the frame on screen.
    void set_frame(int idx);
    // The caption, the slider and the strip at frame idx, which becomes the frame on screen.
    void place(int idx);
    void on_preview_ready(int frame_idx, const QImage& image, const EnabledMap& enabled);
    void on_speed_toggled(QPushButton* sender, bool on);
    void advance();
    void on_slider_value_changed(int value);

    // The audio clock.
    bool audio_clock_wanted() const;
    void start_audio_clock();
    void apply_clock_start();
    void stop_audio_clock();
    std::optional<int> clock_frame();
    void sync_clock_mute(int frame_idx);
    void sync_voice_notice(std::optional<int> frame_idx);
    void on_clock_seekable(bool seekable);

    const AnalysisResult& analysis_;
    const QString input_path_;
    ViewerColumn* viewer_;
    const ReviewSession& session_;
    Host host_;

    int frame_ = 0;
    bool playing_ = false;
    // After request_stop(): Play does nothing.
    bool stopped_ = false;
    int play_step_ = 1;
    bool render_busy_ = false;
    bool syncing_slider_ = false;
    QTimer* timer_ = nullptr;
    std::unique_ptr<PreviewRenderer> renderer_;

    // The player holds its output; both are made on the first start, as children of the page.
    ClockPlayer* clock_player_ = nullptr;
    std::optional<bool> clock_muted_;
    bool clock_start_pending_ = false;
    // The position a start asked for, until the player reports it (within a frame).
    std::optional<std::int64_t> clock_asked_ms_;
};

} // namespace veilmark::review
