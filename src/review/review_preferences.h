#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <vector>

#include "model/review_state.h"

// The review page's remembered look: the "review/" keys of the settings store, their defaults
// and the typed reads and writes of each. ReviewPreferences owns the keys and how a stored value
// is read back (a missing or malformed value reads as its default); it does not own the store,
// which the page opens through SettingsStore and tests open on a file of their own.
namespace veilmark::review {

// One remembered preference: its key and its default, whose type is the type readers ask for.
struct ReviewDefault
{
    QString key;
    QVariant value; // QString, int, double or bool
};

// The ten "review/" keys with their defaults, in the order a restore writes them:
// default_shape, blur_strength, cover, play_audio, voice_tone, margin_<shape> for each of the
// blur module's margin shapes, then the single margin of earlier versions.
const std::vector<ReviewDefault>& REVIEW_DEFAULTS();

// The default of `key`; an invalid QVariant for a key that is not in the table.
QVariant review_default(const QString& key);

// Whether `shape` is one of "rect", "ellipse", "eyes", "sticker".
bool is_shape(const QString& shape);

class ReviewPreferences
{
public:
    // `store` must outlive these preferences and their users.
    explicit ReviewPreferences(QSettings& store) : store_(&store) {}

    // The stored value of a table key, falling back on its default and converted to the
    // default's type (text, integer, floating-point or boolean). A key outside the table reads
    // as invalid.
    QVariant value(const QString& key) const;

    // The cover type detected faces start with; a stored text that is not a cover type reads as
    // the default.
    QString default_shape() const;
    void set_default_shape(const QString& shape);

    // The remembered intensity, as stored (the page keeps it inside its slider's range).
    int blur_strength() const;
    void set_blur_strength(int strength);

    // The default picture of faces set to Emoji.
    CoverKey cover() const;
    void set_cover(const CoverKey& key);

    // Whether the sound plays with the video.
    bool play_audio() const;
    void set_play_audio(bool on);

    // The tone a new voice-disguised stretch starts on; a stored text that is not one of the
    // voice tones reads as "lower".
    QString voice_tone() const;
    // Remembers `tone` when it is one of the voice tones; anything else is not written.
    void set_voice_tone(const QString& tone);

    // The margin of each cover type, in the blur module's shape order: each per-shape key falls
    // back on the stored single margin (itself falling back on its default), and a per-shape key
    // the store lacks is written once with the value read, so the keys are independent afterwards.
    ShapeMargins margins();
    // Writes one shape's margin; the rectangle's margin is also written as the single margin.
    void set_margin(const QString& shape, double value);

    // Writes every entry of REVIEW_DEFAULTS, in order, then syncs the store. Keys are written,
    // never removed; other review keys stay.
    void restore_defaults();

private:
    QSettings* store_;
};

} // namespace veilmark::review
