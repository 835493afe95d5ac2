#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "review/review_preferences.h"
#include "review/review_settings.h"

// The silenced and voice-disguised stretches of one file's sound as the review page edits them,
// with the selected stretch, and the texts of their list. Kinds are "mute" (the silenced list)
// and "voice" (the disguised list); a stretch is addressed by (kind, index in that kind's list).
namespace veilmark::review {

struct RangeRef
{
    QString kind;
    int index = 0;
    bool operator==(const RangeRef&) const = default;
};

class AudioStretches
{
public:
    // `preferences` hold the remembered tone a new disguised stretch starts on; they must outlive
    // this model and its copies.
    AudioStretches(ReviewPreferences& preferences, int frame_count, double fps, std::vector<AudioStretch> mute = {},
                   std::vector<AudioStretch> voice = {});

    const std::vector<AudioStretch>& mute() const { return mute_; }
    const std::vector<AudioStretch>& voice() const { return voice_; }
    // The silenced list for "mute", the disguised list for any other kind.
    const std::vector<AudioStretch>& ranges_for(const QString& kind) const;
    // Stores a kind's list sorted by start then end, empty stretches dropped, and a stretch joined
    // with the one kept just before it when both have the same tone and they overlap or touch.
    void set_ranges(const QString& kind, const std::vector<AudioStretch>& ranges);
    // None for silence; the remembered tone ("lower" when it is not a tone) for "voice".
    std::optional<QString> range_mode(const QString& kind) const;

    std::optional<RangeRef> selected() const { return selected_; }

    // Each operation answers whether the page must rebuild its list (something changed, or the
    // selection was set); `first_disguise` when a disguise went on while none was marked, which
    // the page answers with its message.
    struct Outcome
    {
        bool refresh = false;
        bool first_disguise = false;
    };
    // A stretch of two seconds (at least one frame) from the playhead, inside the video.
    Outcome add_range(const QString& kind, int playhead);
    // One disguised stretch over the whole video, in the remembered tone, selected.
    Outcome whole_track();
    // Retunes a disguised stretch; a tone becomes the remembered one.
    Outcome set_range_mode(const QString& kind, int index, const QString& mode);
    Outcome remove_range(const QString& kind, int index);
    // Moves the stretch's start to the playhead, or its end just after it, keeping one frame.
    Outcome move_range_edge(const QString& kind, int index, const QString& edge, int playhead);
    // Selects (kind, index) even outside its list; the answer's refresh is always true.
    Outcome select(const QString& kind, int index);

private:
    std::vector<AudioStretch>& list(const QString& kind);
    void select_containing(const QString& kind, int frame);

    ReviewPreferences* preferences_;
    int frame_count_ = 0;
    double fps_ = 0.0;
    std::vector<AudioStretch> mute_;
    std::vector<AudioStretch> voice_;
    std::optional<RangeRef> selected_;
};

// The list's entries: every silenced stretch, then every disguised one, each with its index,
// sorted by start with equal starts keeping that order.
struct RangeEntry
{
    QString kind;
    int index = 0;
    AudioStretch stretch;
    bool operator==(const RangeEntry&) const = default;
};
std::vector<RangeEntry> range_entries(const std::vector<AudioStretch>& mute, const std::vector<AudioStretch>& voice);

// "Audio stretches (n)", or "Audio stretches" for none.
QString range_list_title(int total);
// "{n} stretch" / "{n} stretches", or empty for none.
QString range_hint(int total);
// The toast shown when the first disguise goes on: its title and text, which tells where the
// disguise can be heard.
std::pair<QString, QString> disguise_message(bool sound_available);

} // namespace veilmark::review
