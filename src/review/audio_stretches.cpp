/*
 * Edits the silenced and disguised lists of one video and keeps track of the selected stretch. An
 * edit works on a copy of a list and hands it to set_ranges, which sorts and merges before
 * storing. That can change any index, so an operation that keeps a selection finds its stretch
 * again by frame instead of trusting the old index. The free functions at the end turn the lists
 * into display order and texts.
 */
#include "review/audio_stretches.h"

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/pymath.h"
#include "render/voice.h"

namespace veilmark::review {

namespace {

// Any kind but "mute" counts as voice here, whereas range_mode and set_range_mode ask for exactly
// "voice".
bool is_voice(const QString& kind) { return kind != QLatin1String("mute"); }

bool inside(const std::vector<AudioStretch>& list, int index) { return 0 <= index && index < int(list.size()); }

} // namespace

// The lists are stored as given; sorting and merging first happen when set_ranges next stores that
// kind.
AudioStretches::AudioStretches(ReviewPreferences& preferences, int frame_count, double fps, std::vector<AudioStretch> mute,
                               std::vector<AudioStretch> voice)
    : preferences_(&preferences), frame_count_(frame_count), fps_(fps), mute_(std::move(mute)), voice_(std::move(voice))
{
}

const std::vector<AudioStretch>& AudioStretches::ranges_for(const QString& kind) const
{
    return is_voice(kind) ? voice_ : mute_;
}

std::vector<AudioStretch>& AudioStretches::list(const QString& kind) { return is_voice(kind) ? voice_ : mute_; }

// The new list is built completely in locals before it replaces the stored one, so a caller may
// even pass the stored list itself.
void AudioStretches::set_ranges(const QString& kind, const std::vector<AudioStretch>& ranges)
{
    std::vector<voice::ToneStretch> real;
    for (const AudioStretch& r : ranges) real.emplace_back(r.start, r.end, r.mode);
    std::vector<AudioStretch> stored;
    for (const voice::ToneStretch& r : voice::merge_modal_ranges(real))
        stored.push_back({int(r.start), int(r.end), r.tone});
    list(kind) = std::move(stored);
}

std::optional<QString> AudioStretches::range_mode(const QString& kind) const
{
    if (kind != QLatin1String("voice")) return std::nullopt;
    return preferences_->voice_tone();
}

// Ends are exclusive: with stretches 0–30 and 30–60, frame 30 selects the second. The old
// selection is dropped first, so a frame outside every stretch leaves nothing selected.
void AudioStretches::select_containing(const QString& kind, int frame)
{
    selected_.reset();
    const auto& l = ranges_for(kind);
    for (int i = 0; i < int(l.size()); ++i)
        if (l[size_t(i)].start <= frame && frame < l[size_t(i)].end) {
            selected_ = RangeRef{kind, i};
            return;
        }
}

AudioStretches::Outcome AudioStretches::add_range(const QString& kind, int playhead)
{
    // A frame rate of zero or less counts as 1, so the length stays usable. Two seconds at 25 fps
    // make 50 frames.
    const double fps = fps_ > 0 ? fps_ : 1.0;
    int start = playhead;
    const int length = std::max(1, int(pymath::round_int(NEW_RANGE_SECONDS * fps)));
    const int end = std::min(frame_count_, start + length);
    // At or past the end there is no room after the playhead, so the stretch steps back onto the
    // last frame: in 100 frames, playhead 95 gives 95–100 and playhead 100 gives 99–100.
    if (end <= start) start = std::max(0, end - 1);
    // Must be read before set_ranges stores the new stretch, or the list would no longer be empty.
    const bool first = kind == QLatin1String("voice") && voice_.empty();
    std::vector<AudioStretch> with = ranges_for(kind);
    with.push_back({start, end, range_mode(kind)});
    set_ranges(kind, with);
    const auto& l = ranges_for(kind);
    // Sorting decides where the new stretch lands, so it is looked up by its start frame and not
    // taken to be the last entry.
    for (int i = 0; i < int(l.size()); ++i)
        if (l[size_t(i)].start == start) {
            selected_ = RangeRef{kind, i};
            break;
        }
    return {true, first};
}

AudioStretches::Outcome AudioStretches::whole_track()
{
    const bool first = voice_.empty();
    // Replaces whatever disguised stretches there were, which is why index 0 is the one to select.
    set_ranges(QStringLiteral("voice"), {{0, frame_count_, range_mode(QStringLiteral("voice"))}});
    selected_ = RangeRef{QStringLiteral("voice"), 0};
    return {true, first};
}

AudioStretches::Outcome AudioStretches::set_range_mode(const QString& kind, int index, const QString& mode)
{
    if (kind != QLatin1String("voice") || !inside(voice_, index)) return {};
    std::vector<AudioStretch> l = voice_;
    l[size_t(index)].mode = mode;
    // The new tone may join the stretch to a neighbour, so a frame inside it is noted first. If
    // 30–60 takes the tone of 0–30, both become 0–60 and frame 30 finds it at index 0.
    const int noted = l[size_t(index)].start;
    // Only a known tone is remembered for later stretches; the stretch itself takes the mode
    // either way.
    if (voice::is_tone(mode)) preferences_->set_voice_tone(mode);
    set_ranges(kind, l);
    select_containing(kind, noted);
    return {true, false};
}

AudioStretches::Outcome AudioStretches::remove_range(const QString& kind, int index)
{
    if (!inside(ranges_for(kind), index)) return {};
    std::vector<AudioStretch> l = ranges_for(kind);
    l.erase(l.begin() + index);
    set_ranges(kind, l);
    // Later stretches move down by one, so a kept index could point at a different stretch.
    selected_.reset();
    return {true, false};
}

AudioStretches::Outcome AudioStretches::move_range_edge(const QString& kind, int index, const QString& edge,
                                                        int playhead)
{
    if (!inside(ranges_for(kind), index)) return {};
    std::vector<AudioStretch> l = ranges_for(kind);
    AudioStretch r = l[size_t(index)];
    // The moving edge stops one frame short of the other. For 20–50, a start at playhead 70
    // becomes 49, and an end at playhead 10 becomes 21. The end takes playhead + 1 because it is
    // exclusive, so the frame on screen is included.
    if (edge == QLatin1String("start"))
        r.start = std::min(playhead, r.end - 1);
    else
        r.end = std::max(playhead + 1, r.start + 1);
    r.start = std::max(0, r.start);
    r.end = std::min(frame_count_, r.end);
    l[size_t(index)] = r;
    set_ranges(kind, l);
    select_containing(kind, r.start);
    return {true, false};
}

AudioStretches::Outcome AudioStretches::select(const QString& kind, int index)
{
    selected_ = RangeRef{kind, index};
    return {true, false};
}

std::vector<RangeEntry> range_entries(const std::vector<AudioStretch>& mute, const std::vector<AudioStretch>& voice)
{
    std::vector<RangeEntry> out;
    for (int i = 0; i < int(mute.size()); ++i) out.push_back({QStringLiteral("mute"), i, mute[size_t(i)]});
    for (int i = 0; i < int(voice.size()); ++i) out.push_back({QStringLiteral("voice"), i, voice[size_t(i)]});
    // The index stored in each entry is the one within its own list, so an entry still addresses
    // its stretch after sorting. The sort must be stable to keep silence ahead of voice at equal
    // starts.
    std::stable_sort(out.begin(), out.end(),
                     [](const RangeEntry& a, const RangeEntry& b) { return a.stretch.start < b.stretch.start; });
    return out;
}

QString range_list_title(int total)
{
    if (total > 0) return fill(_("Audio stretches ({total})"), {{"total", total}});
    return _("Audio stretches");
}

QString range_hint(int total)
{
    if (total <= 0) return {};
    return fill(ngettext("{n} stretch", "{n} stretches", total), {{"n", total}});
}

std::pair<QString, QString> disguise_message(bool sound_available)
{
    // The hint is chosen as a whole sentence and filled in as {where}, so each variant is
    // translated in one piece.
    const QString where = sound_available
                              ? _("Press ▶ on its row, or Listen, to hear it disguised - exactly as it will export.")
                              : _("You'll hear it in the exported video.");
    return {_("Voice disguise added"),
            fill(_("Playing the video still plays the original voice. {where}"), {{"where", where}})};
}

} // namespace veilmark::review
