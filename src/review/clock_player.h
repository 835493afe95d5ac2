#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The sound the review page plays while its video plays, and which the picture follows: one
// player with its audio output behind a small interface, so that tests can stand in for it, and
// the one-per-process answer to whether sound can be played at all.
namespace veilmark::review {

class ClockPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // False when no multimedia back end loaded: such a player takes a source and stays silent.
    virtual bool isAvailable() const = 0;
    virtual void setSource(const QUrl& source) = 0;
    virtual QMediaPlayer::MediaStatus mediaStatus() const = 0;
    virtual void setActiveAudioTrack(int index) = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual qint64 position() const = 0;
    virtual bool isSeekable() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual QMediaPlayer::PlaybackState playbackState() const = 0;
    // Mutes or unmutes the player's audio output.
    virtual void setMuted(bool muted) = 0;
    // The backend's words for the last error; empty when it gave none.
    virtual QString errorString() const { return {}; }

Q_SIGNALS:
    void errorOccurred();
    void mediaStatusChanged();
    void seekableChanged(bool seekable);
    void playbackStateChanged();
};

// A player through Qt Multimedia, with its own audio output at its default volume.
std::unique_ptr<ClockPlayer> make_qt_player(QObject* parent);

// How this process plays sound. No player maker stands for multimedia classes that could not be
// loaded.
struct AudioBackend
{
    std::function<bool()> has_output_device;
    std::function<std::unique_ptr<ClockPlayer>(QObject* parent)> make_player;
};
// The Qt back end: the system's audio outputs and make_qt_player.
AudioBackend qt_audio_backend();
AudioBackend& audio_backend();

// Whether the review can play sound: a player maker, an output device and a player that reports
// a back end. Asked once per process (GUI thread) and logged once when the answer is no.
bool audio_available();

namespace detail {
// Tests: replaces the back end and forgets the cached answer.
void set_audio_backend(AudioBackend backend);
} // namespace detail

} // namespace veilmark::review
