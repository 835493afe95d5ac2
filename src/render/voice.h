#pragma once

#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

// The voice redactions as ffmpeg filter text: the irreversible disguise chain of each tone, the
// silencing filter, the graph that disguises only chosen stretches, the canonical forms of
// silenced and disguised stretches, and the wording of the export record's voice line.
// Every filter text is built from numbers and the four tone names only: no other text given
// by a caller ever reaches a filter.
namespace veilmark::voice {

// A tone is one of MODES; none is the absence of a disguise. Any other text is not a valid tone.
using Tone = std::optional<QString>;

// A silenced stretch, end excluded. Start and end are frames or seconds, one kind in a list.
struct Stretch
{
    double start = 0.0;
    double end = 0.0;
    bool operator==(const Stretch&) const = default;
};

// A disguised stretch, end excluded; a tone of none (or an invalid tone) means the file's tone.
struct ToneStretch
{
    ToneStretch() = default;
    ToneStretch(double s, double e, Tone t = std::nullopt) : start(s), end(e), tone(std::move(t)) {}
    double start = 0.0;
    double end = 0.0;
    Tone tone;
    bool operator==(const ToneStretch&) const = default;
};

// The four tones, in the order the review lists them.
inline constexpr std::array<const char*, 4> MODES = {"much_lower", "lower", "higher", "much_higher"};

// The English label of each tone, marked for translation and translated only where shown.
extern const std::array<std::pair<const char*, const char*>, 4> MODE_LABELS;

// True for one of the four tones.
bool is_tone(const Tone& tone);
// The tone's English label ("Much lower"...), untranslated; none for an invalid tone.
std::optional<QString> mode_label(const Tone& tone);

// The whole disguise chain of a tone (shift of pitch and formants, vibrato, sanitising,
// band-limit, random phase, limiter), or none for none or an invalid tone.
std::optional<QString> build_filter(const Tone& mode);

// One "volume=...:volume=0" filter per stretch that remains after `offset` is subtracted from
// its times (start clamped at 0), in the order given; none when no stretch remains.
std::optional<QString> build_mute_filter(const std::vector<Stretch>& ranges, double offset = 0.0);

// Silenced stretches sorted, empty ones dropped, overlapping and touching ones joined.
std::vector<Stretch> merge_ranges(const std::vector<Stretch>& ranges);
// Disguised stretches sorted stably by (start, end); only neighbours of the same tone that
// overlap or touch are joined; empty ones dropped.
std::vector<ToneStretch> merge_modal_ranges(const std::vector<ToneStretch>& ranges);
// The disguised stretches as they can be applied: each with its own valid tone or `fallback`,
// sorted, never overlapping (the earlier stretch keeps the shared part), same-tone neighbours
// joined. Idempotent for one fallback.
std::vector<ToneStretch> flatten_modal_ranges(const std::vector<ToneStretch>& ranges, const Tone& fallback = {});

// The "-filter_complex" graph that cuts the audio of `source` (a stream specifier such as
// "1:a:0") into pieces, runs each disguised stretch through the chain of its tone at its own
// length, concatenates the pieces and then silences `mute_ranges`, ending in "[out]". None
// when no stretch can be disguised. `source` and `out` must be stream specifiers or labels of
// letters, digits, ':' and '_' only; anything else gives none.
std::optional<QString> build_range_graph(const Tone& mode, const std::vector<ToneStretch>& voice_ranges,
                                         const std::vector<Stretch>& mute_ranges = {}, double offset = 0.0,
                                         const QString& source = QStringLiteral("0:a"),
                                         const QString& out = QStringLiteral("aout"));

// The verdict of one tone for the export record ("not applied" for an invalid tone).
QString describe(const Tone& mode, bool name_tone = true);
// The export record's voice line for disguised stretches in seconds (flattened here with
// `mode` as the fallback) in a track of `total_seconds` (none or 0 when unknown). Throws
// std::out_of_range when a listed tone has no label (callers pass a valid `mode`).
QString describe_ranges(const Tone& mode, const std::vector<ToneStretch>& ranges,
                        std::optional<double> total_seconds = std::nullopt);

namespace detail {

inline constexpr int RATE = 48000;
inline constexpr double PRE_ROLL = 0.3;
inline constexpr double EDGE_FADE = 0.015;
inline constexpr double WHOLE_TOLERANCE = 0.05;
extern const char* const SANITISE;

// The pitch ratio of a tone, or none for an invalid tone.
std::optional<double> ratio(const Tone& tone);
// The resample, rate relabel, resample and tempo chain for a ratio.
QString shift(double ratio);
// True when sorted, non-overlapping stretches reach from the start to `total_seconds` with
// no gap above the tolerance.
bool covers_whole(const std::vector<ToneStretch>& flat, double total_seconds);
// Minutes, ":" and seconds with two decimals zero-padded to five characters, with no hour field
// ("62:05.25"). The time is rounded to hundredths first, so 59.996 reads "1:00.00". A negative
// or unreadable time reads as 0.
QString clock(double seconds);

} // namespace detail
} // namespace veilmark::voice
