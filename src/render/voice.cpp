/*
 * Builds the ffmpeg filter text that disguises or mutes stretches of a sound track, and the
 * sentences that state what was done. Stretches are in seconds and pass through
 * flatten_modal_ranges, which puts them in order, without overlap and with one tone each;
 * build_range_graph and describe_ranges both start from its result, so that graph and wording
 * agree on which tone holds where. The code runs no ffmpeg and keeps no state between calls:
 * filters come back as text, and none means that there is nothing to apply.
 */
#include "render/voice.h"

#include <QRegularExpression>
#include <algorithm>
#include <numeric>
#include <cmath>
#include <fmt/format.h>
#include <set>
#include <stdexcept>

#include "core/i18n.h"

namespace veilmark::voice {

// The names here and in RATIOS must match: the filters go by RATIOS and the wording by this table,
// so a tone listed in RATIOS alone would be applied to the sound and described as "not applied".
const std::array<std::pair<const char*, const char*>, 4> MODE_LABELS = {{
    {"much_lower", N_("Much lower")},
    {"lower", N_("Lower")},
    {"higher", N_("Higher")},
    {"much_higher", N_("Much higher")},
}};

namespace detail {

// A sample that is NaN, infinite or beyond 4 in magnitude becomes 0: 5.0 is silenced, 3.9 passes.
// One NaN reaching a recursive filter such as the highpass would otherwise spoil all that follows
// it.
const char* const SANITISE =
    "aeval=exprs='if(isnan(val(ch))+isinf(val(ch))+gt(abs(val(ch)),4),0,val(ch))':c=same";

namespace {

// Pitch factors: below 1 the voice gets deeper, above 1 higher.
constexpr std::array<std::pair<const char*, double>, 4> RATIOS = {{
    {"much_lower", 0.7},
    {"lower", 0.8},
    {"higher", 1.25},
    {"much_higher", 1.45},
}};

} // namespace

std::optional<double> ratio(const Tone& tone)
{
    if (!tone) return std::nullopt;
    for (const auto& [name, r] : RATIOS)
        if (*tone == QLatin1String(name)) return r;
    return std::nullopt;
}

// asetrate relabels the sample rate, which changes pitch and speed together, and atempo then
// restores the speed. With ratio 0.8 the sound is lowered to 0.8 of its pitch and lasts 1.25 times
// as long, and atempo=1.25 brings it back to its length.
QString shift(double ratio)
{
    return QString::fromStdString(fmt::format("aresample={0},asetrate={0}*{1},aresample={0},atempo={2:.6f}", RATE,
                                              ratio, 1.0 / ratio));
}

// Expects the sorted, overlap-free output of flatten_modal_ranges, as it looks at the first start,
// the last end and the gaps between neighbours. Each of these may be off by WHOLE_TOLERANCE.
bool covers_whole(const std::vector<ToneStretch>& flat, double total_seconds)
{
    if (flat.empty()) return false;
    if (flat.front().start > WHOLE_TOLERANCE) return false;
    if (flat.back().end < total_seconds - WHOLE_TOLERANCE) return false;
    for (size_t i = 1; i < flat.size(); ++i)
        if (!(flat[i].start - flat[i - 1].end <= WHOLE_TOLERANCE)) return false;
    return true;
}

QString clock(double seconds)
{
    // Beyond a million hours the digits no longer matter; the bound keeps the count in range.
    constexpr double LIMIT = 1e12;
    // Written as a negation so that NaN becomes 0 along with negative times.
    if (!(seconds >= 0.0)) seconds = 0.0;
    seconds = std::min(seconds, LIMIT);
    // Rounded to hundredths exactly as "{:.2f}" writes the seconds, then split into minutes and
    // seconds, so that the seconds never read 60.00.
    std::string digits = fmt::format("{:.2f}", seconds);
    // Without its point the text is the count of hundredths: 59.999 is written "60.00", becomes
    // 6000 and reads 1:00.00; 75.5 becomes 7550 and reads 1:15.50.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const long long hundredths = std::stoll(digits);
    return QString::fromStdString(
        fmt::format("{}:{:02}.{:02}", hundredths / 6000, hundredths % 6000 / 100, hundredths % 100));
}

} // namespace detail

bool is_tone(const Tone& tone) { return detail::ratio(tone).has_value(); }

std::optional<QString> mode_label(const Tone& tone)
{
    if (!tone) return std::nullopt;
    for (const auto& [name, label] : MODE_LABELS)
        if (*tone == QLatin1String(name)) return QString::fromUtf8(label);
    return std::nullopt;
}

std::optional<QString> build_filter(const Tone& mode)
{
    const auto r = detail::ratio(mode);
    if (!r) return std::nullopt;
    // The order matters. The sanitiser stands ahead of the band filters, which carry state from
    // sample to sample; afftfilt then drops the phase of each frequency bin and uses random angles
    // instead; the limiter comes last, so that it bounds the result of all the steps before it.
    const QStringList parts{
        detail::shift(*r),
        QStringLiteral("vibrato=f=3:d=0.05"),
        QString::fromLatin1(detail::SANITISE),
        QStringLiteral("highpass=f=180"),
        QStringLiteral("lowpass=f=3800"),
        QStringLiteral("afftfilt=real='hypot(re,im)*cos((random(0)*2-1)*PI)':imag='hypot(re,im)*sin((random(1)*2-1)*"
                       "PI)':win_size=1024:overlap=0.75"),
        QStringLiteral("alimiter=limit=0.9"),
    };
    return parts.join(QLatin1Char(','));
}

// `offset` is the source time at which the filtered sound begins, so it is taken off each range.
// With an offset of 5, a range 3 to 8 mutes 0 to 3, and a range 1 to 4 lies wholly before the
// start and is dropped.
std::optional<QString> build_mute_filter(const std::vector<Stretch>& ranges, double offset)
{
    QStringList parts;
    for (const Stretch& r : ranges) {
        const double start = std::max(0.0, r.start - offset);
        const double end = r.end - offset;
        if (!(end > start)) continue;
        parts << QString::fromStdString(fmt::format("volume=enable='between(t,{:.3f},{:.3f})':volume=0", start, end));
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char(','));
}

namespace {

// Sorted by start (then end), empty stretches dropped, and each stretch merged into the last one
// kept when it starts before that one ends and `mergeable` allows it.
template <typename Range, typename Mergeable>
std::vector<Range> merge_sorted(const std::vector<Range>& ranges, Mergeable mergeable)
{
    // Their order is sorted rather than the ranges themselves, which stay where they are.
    std::vector<std::size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const Range& a = ranges[i];
        const Range& b = ranges[j];
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    std::vector<Range> out;
    for (const std::size_t i : order) {
        const Range& r = ranges[i];
        if (!(r.end > r.start)) continue;
        // Touching stretches merge too: 2-4 and 4-6 become 2-6. The larger end is kept because a
        // stretch may lie wholly inside the one before it.
        if (!out.empty() && mergeable(out.back(), r) && r.start <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

} // namespace

std::vector<Stretch> merge_ranges(const std::vector<Stretch>& ranges)
{
    return merge_sorted(ranges, [](const Stretch&, const Stretch&) { return true; });
}

// Stretches of different tones stay apart even where they overlap; flatten_modal_ranges settles
// those overlaps.
std::vector<ToneStretch> merge_modal_ranges(const std::vector<ToneStretch>& ranges)
{
    return merge_sorted(ranges, [](const ToneStretch& last, const ToneStretch& r) { return last.tone == r.tone; });
}

// Where tones overlap, the stretch that starts first keeps the shared time: "lower" 0-10 with
// "higher" 5-15 gives "lower" 0-10 and "higher" 10-15.
std::vector<ToneStretch> flatten_modal_ranges(const std::vector<ToneStretch>& ranges, const Tone& fallback)
{
    std::vector<ToneStretch> toned;
    toned.reserve(ranges.size());
    // The fallback is not checked itself, so a stretch can still leave here without a valid tone;
    // build_range_graph skips such a stretch.
    for (const ToneStretch& r : ranges) toned.push_back({r.start, r.end, is_tone(r.tone) ? r.tone : fallback});
    std::vector<ToneStretch> out;
    for (ToneStretch r : merge_modal_ranges(toned)) {
        // A stretch that lies wholly inside earlier ones now starts at or after its own end, and
        // the next test drops it.
        if (!out.empty() && r.start < out.back().end) r.start = out.back().end;
        if (r.end > r.start) out.push_back(r);
    }
    // Trimming can bring equal tones together: "lower" 0-10, "higher" 2-3 and "lower" 8-12 leave
    // "lower" 0-10 and 10-12, which become one stretch 0-12 here.
    return merge_modal_ranges(out);
}

namespace {

// A stream specifier or graph label the graph may carry: letters, digits, ':' and '_' only.
bool safe_label(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_:]+$"));
    return re.match(text).hasMatch();
}

// Fixed notation keeps exponents out of the graph: 1e-7 is written 0.000000.
std::string six(double v) { return fmt::format("{:.6f}", v); }

} // namespace

// Cuts the sound into consecutive pieces, sends the toned ones through build_filter and joins all
// of them again in order. A single stretch 2-4 at offset 0 gives three pieces: 0-2 untouched, 2-4
// disguised and 4 to the end untouched.
std::optional<QString> build_range_graph(const Tone& mode, const std::vector<ToneStretch>& voice_ranges,
                                         const std::vector<Stretch>& mute_ranges, double offset,
                                         const QString& source, const QString& out)
{
    if (!safe_label(source) || !safe_label(out)) return std::nullopt;
    std::vector<ToneStretch> kept;
    for (const ToneStretch& r : flatten_modal_ranges(voice_ranges, mode)) {
        if (!is_tone(r.tone)) continue;
        const double start = std::max(0.0, r.start - offset);
        const double end = r.end - offset;
        if (end > start) kept.push_back({start, end, r.tone});
    }
    // Mute ranges alone also end here with none; build_mute_filter makes the filter for a track
    // without a disguise.
    if (kept.empty()) return std::nullopt;

    struct Piece
    {
        double start;
        std::optional<double> end; // none for the tail
        Tone tone;
    };
    // The pieces must follow each other from 0 without hole or overlap, or the joined sound would
    // drift against the picture. `kept` is in order and free of overlaps, so `prev` moves forward
    // only.
    std::vector<Piece> pieces;
    double prev = 0.0;
    for (const ToneStretch& r : kept) {
        if (r.start > prev) pieces.push_back({prev, r.start, std::nullopt});
        pieces.push_back({r.start, r.end, r.tone});
        prev = r.end;
    }
    // The tail has no end because the length of the source is not known here.
    pieces.push_back({prev, std::nullopt, std::nullopt});
    const size_t n = pieces.size();

    const std::string src = source.toStdString();
    std::vector<std::string> parts;
    // The source is resampled once before the split: without it ffmpeg 5.1 cannot choose the
    // channel layout after the sanitiser whenever the input is trimmed with -ss or -t, which
    // the export and the Listen excerpt always do.
    std::string split = fmt::format("[{}]aresample={},asplit={}", src, detail::RATE, n);
    // A graph label can be consumed once, so each piece needs an output of the split to itself.
    for (size_t i = 0; i < n; ++i) split += fmt::format("[s{}]", i);
    parts.push_back(split);

    for (size_t i = 0; i < n; ++i) {
        const Piece& p = pieces[i];
        if (!p.end) {
            parts.push_back(fmt::format("[s{}]atrim=start={},asetpts=PTS-STARTPTS[p{}]", i, six(p.start), i));
        } else if (!p.tone) {
            parts.push_back(
                fmt::format("[s{}]atrim=start={}:end={},asetpts=PTS-STARTPTS[p{}]", i, six(p.start), six(*p.end), i));
        } else {
            // The filters start up to PRE_ROLL early, so that their start-up falls before the
            // stretch; the second atrim cuts that lead off again. Near the start of the sound the
            // lead shrinks to what there is.
            const double pre = std::min(detail::PRE_ROLL, p.start);
            // The filtered piece is cut to this length and padded up to it, so a chain that
            // returns slightly more or less does not shift the pieces after it.
            const double length = *p.end - p.start;
            // In a stretch shorter than EDGE_FADE the fade-out starts at 0 rather than at a
            // negative time.
            const double fade_at = std::max(0.0, length - detail::EDGE_FADE);
            // build_filter has a value here, as `kept` took in valid tones alone.
            const std::string chain = build_filter(p.tone)->toStdString();
            parts.push_back(fmt::format(
                "[s{0}]atrim=start={1}:end={2},asetpts=PTS-STARTPTS,{3},atrim=start={4},asetpts=PTS-STARTPTS,"
                "atrim=duration={5},apad=whole_dur={5},afade=t=in:st=0:d={6:.3f},afade=t=out:st={7}:d={6:.3f}[p{0}]",
                i, six(p.start - pre), six(*p.end), chain, six(pre), six(length), detail::EDGE_FADE, six(fade_at)));
        }
    }

    std::string join;
    for (size_t i = 0; i < n; ++i) join += fmt::format("[p{}]", i);
    join += fmt::format("concat=n={}:v=0:a=1", n);
    // Muting follows the join, so its times count on the joined timeline and it silences disguised
    // and untouched sound alike.
    if (const auto mute = build_mute_filter(mute_ranges, offset)) join += "," + mute->toStdString();
    join += fmt::format("[{}]", out.toStdString());
    parts.push_back(join);

    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) text += ';';
        text += parts[i];
    }
    return QString::fromStdString(text);
}

// `name_tone` is false where several tones are in use and naming one would misstate the others.
QString describe(const Tone& mode, bool name_tone)
{
    const auto label = mode_label(mode);
    if (!label) return QStringLiteral("not applied");
    if (!name_tone)
        return QStringLiteral("applied (pitch and formants shifted, band-limited, phase randomised - not reversible)");
    return QStringLiteral("applied (") + label->toLower() +
           QStringLiteral(" pitch, formants shifted, band-limited, phase randomised - not reversible)");
}

namespace {

QString lower_label(const Tone& tone)
{
    const auto label = mode_label(tone);
    // Reached when tones are named one by one, so a list that mixes tones needs a valid one, its
    // own or the fallback, for each stretch it shows.
    if (!label) throw std::out_of_range("a disguised stretch has no valid tone");
    return label->toLower();
}

QString span_text(const ToneStretch& r, bool with_tone)
{
    QString text = detail::clock(r.start) + QLatin1Char('-') + detail::clock(r.end);
    if (with_tone) text += QLatin1Char(' ') + lower_label(r.tone);
    return text;
}

QString first_four(const std::vector<ToneStretch>& merged, bool with_tones)
{
    QStringList items;
    for (size_t i = 0; i < merged.size() && i < 4; ++i) items << span_text(merged[i], with_tones);
    QString text = items.join(QStringLiteral(", "));
    // Six stretches read as the first four and ", +2 more".
    if (merged.size() > 4) text += QStringLiteral(", +%1 more").arg(merged.size() - 4);
    return text;
}

} // namespace

QString describe_ranges(const Tone& mode, const std::vector<ToneStretch>& ranges, std::optional<double> total_seconds)
{
    const std::vector<ToneStretch> merged = flatten_modal_ranges(ranges, mode);
    // Without stretches the file's tone holds for the whole sound, so that alone is described.
    if (merged.empty()) return describe(mode);

    // The stretches do not overlap, so their lengths add up without counting any time twice: 30
    // covered seconds of 120 give "25% of the audio".
    double covered = 0.0;
    std::set<QString> modes_used;
    for (const ToneStretch& r : merged) {
        covered += r.end - r.start;
        // A stretch without a tone counts as an entry of its own.
        modes_used.insert(r.tone.value_or(QString()));
    }
    const size_t n = merged.size();
    const bool one_tone = modes_used.size() == 1;
    // A total of 0 is treated as unknown, which also keeps it from being the divisor of the share.
    const bool known_total = total_seconds && *total_seconds != 0.0;

    if (known_total && detail::covers_whole(merged, *total_seconds)) {
        if (one_tone) return describe(merged.front().tone) + QStringLiteral(" - the whole track");
        return describe(mode, false) + QStringLiteral(" - the whole track, %1 stretches in different tones (").arg(n) +
               first_four(merged, true) + QLatin1Char(')');
    }

    QString share;
    if (known_total)
        share = QString::fromStdString(fmt::format(", {:.0f}% of the audio", covered / *total_seconds * 100.0));
    // With one tone in use the line names that tone, which is the file's tone whenever the
    // caller passes the tone of the earliest stretch.
    const QString verdict = one_tone ? describe(merged.front().tone) : describe(mode, false);
    return verdict + QStringLiteral(" - only %1 %2 (").arg(n).arg(n == 1 ? QStringLiteral("stretch")
                                                                          : QStringLiteral("stretches")) +
           first_four(merged, !one_tone) + QLatin1Char(')') + share +
           QStringLiteral("; the rest of the track is the original voice");
}

} // namespace veilmark::voice
