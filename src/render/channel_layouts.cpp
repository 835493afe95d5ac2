/*
 * Turns a stream's layout description into channel names and builds from them the ffmpeg pan
 * filter that folds more than six channels into 5.1. Names come from a list inside the description
 * or from ffmpeg's own layout table, which is read on first need and then shared behind a lock. If
 * no names fit the channel count, channels are dealt alternately to left and right, so the mix
 * does not depend on the table being readable.
 */
#include "render/channel_layouts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <array>
#include <mutex>
#include <vector>

#include "core/child_process.h"
#include "render/audio_streams.h"
#include "media/ffmpeg_run.h"

namespace veilmark::renderer {

namespace {

std::mutex layout_lock;
// Guarded by layout_lock. No value means not read yet; an empty map means the read gave nothing
// and is not tried again.
std::optional<std::map<QString, QStringList>> layout_names;

// The order matters: the numbers in to_51 and the slots of terms in downmix_filter are positions
// in this array.
constexpr std::array<const char*, 6> OUTPUTS = {"FL", "FR", "FC", "LFE", "BL", "BR"};

struct Target
{
    const char* name;
    std::vector<int> outputs; // indices into OUTPUTS
};

const std::vector<Target>& to_51()
{
    static const std::vector<Target> table = [] {
        std::vector<Target> t;
        auto add = [&](std::initializer_list<const char*> names, std::vector<int> outs) {
            for (const char* n : names) t.push_back({n, outs});
        };
        add({"FL", "FLC", "WL", "TFL", "DL", "BFL", "BIL"}, {0});
        add({"FR", "FRC", "WR", "TFR", "DR", "BFR", "BIR"}, {1});
        add({"FC", "TC", "TFC", "BFC"}, {2});
        add({"LFE", "LFE2"}, {3});
        add({"BL", "SL", "TBL", "TSL", "SDL", "SSL", "TTL"}, {4});
        add({"BR", "SR", "TBR", "TSR", "SDR", "SSR", "TTR"}, {5});
        add({"BC", "TBC"}, {4, 5});
        return t;
    }();
    return table;
}

std::vector<int> targets_of(const QString& name)
{
    for (const Target& t : to_51())
        if (name == QLatin1String(t.name)) return t.outputs;
    // A name outside the table goes to the centre, so its sound is kept.
    return {2};
}

} // namespace

namespace detail {

std::map<QString, QStringList> parse_layouts(const QString& text)
{
    QString body = text;
    // The listing first describes single channels; cutting at this heading leaves the layout rows.
    // Without the heading the whole text is scanned.
    const qsizetype at = text.indexOf(QLatin1String("Standard channel layouts:"));
    if (at >= 0) body = text.mid(at + qsizetype(sizeof("Standard channel layouts:") - 1));
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    static const QRegularExpression names(QStringLiteral("^[A-Z0-9]+(\\+[A-Z0-9]+)*$"));
    std::map<QString, QStringList> table;
    for (const QString& line : body.split(breaks)) {
        const QStringList fields = line.split(space, Qt::SkipEmptyParts);
        if (fields.size() == 2 && names.match(fields.at(1)).hasMatch())
            table[fields.at(0)] = fields.at(1).split(QLatin1Char('+'));
    }
    return table;
}

const std::map<QString, QStringList>& standard_layouts()
{
    // Held while ffmpeg runs, so simultaneous first callers wait for one read. The returned
    // reference outlives the lock and stays valid until reset_standard_layouts.
    std::lock_guard lock(layout_lock);
    if (layout_names) return *layout_names;
    std::map<QString, QStringList> table;
    try {
        const auto r = run_child(media::ffmpeg_path(), {QStringLiteral("-hide_banner"), QStringLiteral("-layouts")}, 30);
        table = parse_layouts(media::decode_output(r.out + r.err));
    } catch (const ChildRunError&) {
        // An unreadable table leaves unnamed layouts to the alternating left-right mix.
    }
    layout_names = std::move(table);
    return *layout_names;
}

void reset_standard_layouts()
{
    std::lock_guard lock(layout_lock);
    layout_names.reset();
}

} // namespace detail

std::optional<QStringList> channel_names(const QString& layout, int channels)
{
    static const QRegularExpression listed(QStringLiteral("\\(([A-Z0-9+]+)\\)"));
    const auto m = listed.match(layout);
    QString base = layout.trimmed();
    // A bracketed part counts as a channel list only if it contains a plus sign; "5.1(side)" stays
    // whole and is looked up by name.
    if (m.hasMatch() && m.captured(1).contains(QLatin1Char('+'))) base = m.captured(1);
    QStringList names;
    if (base.contains(QLatin1Char('+'))) {
        names = base.split(QLatin1Char('+'));
    } else {
        const auto& table = detail::standard_layouts();
        const auto found = table.find(base);
        if (found != table.end()) names = found->second;
    }
    // The names must match the channels one to one, since downmix_filter uses a name's position as
    // the channel index.
    if (names.isEmpty() || names.size() != channels) return std::nullopt;
    return names;
}

std::optional<QString> downmix_filter(const QString& layout, int channels)
{
    // More channels than the mixing filter takes is no stream it can mix.
    if (!mixes_down(channels) || channels > MAX_LISTED_CHANNELS) return std::nullopt;
    const auto names = channel_names(layout, channels);
    std::array<QStringList, 6> terms;
    for (int i = 0; i < channels; ++i) {
        std::vector<int> targets;
        // Eight unnamed channels give FL<c0+c2+c4+c6 and FR<c1+c3+c5+c7.
        if (!names)
            targets = {i % 2 == 0 ? 0 : 1};
        else
            targets = targets_of(names->at(i));
        QString term = QStringLiteral("c%1").arg(i);
        // A channel sent to two outputs is scaled by about 1/√2 in each, which keeps its total
        // power the same.
        if (targets.size() > 1) term.prepend(QStringLiteral("0.707*"));
        for (int t : targets) terms[static_cast<size_t>(t)] << term;
    }
    QStringList specs;
    for (size_t o = 0; o < OUTPUTS.size(); ++o) {
        const QString name = QString::fromLatin1(OUTPUTS[o]);
        // With "<" the pan filter scales an output's gains to sum to 1, so added channels do not
        // clip. An output with no source is written as silence. For 7.1 listed as
        // FL+FR+FC+LFE+BL+BR+SL+SR, BL becomes "BL<c4+c6".
        specs << (terms[o].isEmpty() ? name + QStringLiteral("=0*c0")
                                     : name + QLatin1Char('<') + terms[o].join(QLatin1Char('+')));
    }
    return QStringLiteral("pan=5.1|") + specs.join(QLatin1Char('|'));
}

} // namespace veilmark::renderer
