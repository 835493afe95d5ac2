/*
 * Plays sound through Qt Multimedia and settles once per process whether sound can be played at
 * all. QtClockPlayer pairs a QMediaPlayer with its own QAudioOutput and passes calls and signals
 * straight through. The process holds one AudioBackend, which audio_available asks for a device
 * and then for a trial player. The answer stays until set_audio_backend swaps the back end and
 * clears it.
 */
#include "review/clock_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>

#include <optional>

#include "core/log.h"

namespace veilmark::review {

namespace {

class QtClockPlayer : public ClockPlayer
{
public:
    explicit QtClockPlayer(QObject* parent) : ClockPlayer(parent), player_(this), output_(this)
    {
        player_.setAudioOutput(&output_);
        connect(&player_, &QMediaPlayer::errorOccurred, this, [this] { Q_EMIT errorOccurred(); });
        connect(&player_, &QMediaPlayer::mediaStatusChanged, this, [this] { Q_EMIT mediaStatusChanged(); });
        connect(&player_, &QMediaPlayer::seekableChanged, this, [this](bool s) { Q_EMIT seekableChanged(s); });
        connect(&player_, &QMediaPlayer::playbackStateChanged, this, [this] { Q_EMIT playbackStateChanged(); });
    }
    bool isAvailable() const override { return player_.isAvailable(); }
    void setSource(const QUrl& source) override { player_.setSource(source); }
    QMediaPlayer::MediaStatus mediaStatus() const override { return player_.mediaStatus(); }
    void setActiveAudioTrack(int index) override { player_.setActiveAudioTrack(index); }
    void setPosition(qint64 ms) override { player_.setPosition(ms); }
    qint64 position() const override { return player_.position(); }
    bool isSeekable() const override { return player_.isSeekable(); }
    void play() override { player_.play(); }
    void stop() override { player_.stop(); }
    QMediaPlayer::PlaybackState playbackState() const override { return player_.playbackState(); }
    QString errorString() const override { return player_.errorString(); }
    void setMuted(bool muted) override { output_.setMuted(muted); }

private:
    // Both are members and children of this object. As members they are destroyed, and so leave
    // the child list, before the QObject base deletes its children.
    QMediaPlayer player_;
    QAudioOutput output_;
};

// Three states: empty until asked, then true or false, so that a no is kept as well as a yes.
std::optional<bool>& cached_answer()
{
    static std::optional<bool> answer;
    return answer;
}

} // namespace

// The unique_ptr owns the player even when a parent is given, so it has to let go before the
// parent deletes its children.
std::unique_ptr<ClockPlayer> make_qt_player(QObject* parent) { return std::make_unique<QtClockPlayer>(parent); }

AudioBackend qt_audio_backend()
{
    return AudioBackend{[] { return !QMediaDevices::audioOutputs().isEmpty(); }, make_qt_player};
}

AudioBackend& audio_backend()
{
    static AudioBackend backend = qt_audio_backend();
    return backend;
}

bool audio_available()
{
    std::optional<bool>& answer = cached_answer();
    if (answer) return *answer;
    const log::Logger& log = log::get("review_player");
    const AudioBackend& backend = audio_backend();
    if (!backend.make_player) {
        log.info("audio preview unavailable (no multimedia player)");
        answer = false;
    } else if (backend.has_output_device && !backend.has_output_device()) {
        // Checked before any player exists: a machine without sound gets the silent page.
        log.warning("audio preview unavailable: no audio output device");
        answer = false;
    } else {
        // The trial player has no parent and is gone at the end of this branch; a null one counts
        // as no sound.
        const std::unique_ptr<ClockPlayer> probe = backend.make_player(nullptr);
        answer = probe && probe->isAvailable();
        if (!*answer)
            log.warning("audio preview unavailable: no QtMultimedia backend (plugins/multimedia missing from this build)");
    }
    return *answer;
}

namespace detail {
void set_audio_backend(AudioBackend backend)
{
    audio_backend() = std::move(backend);
    // Without this an answer from the former back end would stand.
    cached_answer().reset();
}
} // namespace detail

} // namespace veilmark::review
