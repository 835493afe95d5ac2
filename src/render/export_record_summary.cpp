/*
 * Turns the review's outcome into tallies and short English wordings. counts() and cover_usage()
 * resolve a region's settings and picture through the same helpers, so a cover image without a
 * picture is a rectangle in one and absent from the other. margin_text() needs the shape keys that
 * counts() gathers, so counts() has to run first. Nothing is kept between calls.
 */
#include "render/export_record_summary.h"
#include "render/voice.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <set>
#include <string>

#include "render/stickers.h"

namespace veilmark::export_record {
namespace {

const QString STICKER = QStringLiteral("sticker");
const QString RECT = QStringLiteral("rect");

// The picture a cover-image region wears: its own when set, else the video's default.
std::optional<CoverKey> cover_of(const TrackSettings& s, const std::optional<CoverKey>& default_cover)
{
    // An empty key of its own counts as unset. The default is handed back unchecked and may be
    // unset or empty too, so callers still ask has_picture().
    if (s.cover && !s.cover->isEmpty()) return s.cover;
    return default_cover;
}

bool has_picture(const std::optional<CoverKey>& key) { return key && !key->isEmpty(); }

// The shape a covered region is tallied under: its own, except a cover image without a picture,
// which the export draws as a blurred rectangle.
QString drawn_shape(const TrackSettings& s, const std::optional<CoverKey>& default_cover)
{
    if (s.shape == STICKER && !has_picture(cover_of(s, default_cover))) return RECT;
    return s.shape;
}

// Texts in ascending order of their character codes (code points, not UTF-16 units).
bool code_point_less(const QString& a, const QString& b)
{
    // QString's own comparison goes by UTF-16 units and would put U+1F600, stored as D83D DE00,
    // before U+FF01; by code point it comes after.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

QString fixed(double value, int decimals)
{
    // The inner braces take the precision from decimals. Without an L in the format, fmt ignores
    // the locale, so the separator is a point everywhere.
    return QString::fromStdString(fmt::format("{:.{}f}", value, decimals));
}

} // namespace

QString shape_name(const QString& key)
{
    for (const auto& [k, name] : SHAPE_NAMES)
        if (key == QLatin1String(k)) return QString::fromLatin1(name);
    return key;
}

namespace detail {

RegionCounts counts(const AnalysisResult& analysis, const renderer::TrackSettingsMap& track_settings,
                    const std::optional<CoverKey>& default_cover)
{
    RegionCounts c;
    for (int id : analysis.track_ids) {
        // The origin is tallied before the enabled check, so an excluded region still counts here
        // and both sums in RegionCounts come out equal.
        if (const ManualTrack* manual = analysis.manual_tracks.find(id))
            ++(manual->follow ? c.tracked : c.manual);
        else
            ++c.detected;
        const TrackSettings s = renderer::settings_for(track_settings, id);
        if (!s.enabled) {
            ++c.excluded;
            continue;
        }
        ++c.blurred;
        ++c.shapes[shape_name(drawn_shape(s, default_cover))];
        // The key goes in, not the wording, because margin_text() looks shapes up by key.
        c.margin_shapes.insert(s.shape);
    }
    return c;
}

std::vector<CoverUse> cover_usage(const AnalysisResult& analysis, const renderer::TrackSettingsMap& track_settings,
                                  const std::optional<CoverKey>& default_cover)
{
    std::vector<CoverUse> uses;
    std::set<int> seen;
    // Walking the settings rather than the track ids fixes the order in which pictures are first
    // met. A live id without an entry is no loss: it is covered as a rectangle and wears no
    // picture.
    for (const auto& [id, ignored] : track_settings) {
        // The first entry of an id is the one the export follows; later ones are not regions.
        if (!analysis.track_ids.count(id) || !seen.insert(id).second) continue;
        const TrackSettings s = renderer::settings_for(track_settings, id);
        if (!s.enabled || s.shape != STICKER) continue;
        const std::optional<CoverKey> key = cover_of(s, default_cover);
        if (!has_picture(key)) continue;
        auto it = std::find_if(uses.begin(), uses.end(), [&](const CoverUse& u) { return u.first == key; });
        if (it == uses.end())
            uses.emplace_back(key, 1);
        else
            ++it->second;
    }
    // The sort must be stable: pictures with equal counts and equal labels keep the order in which
    // the loop appended them.
    std::stable_sort(uses.begin(), uses.end(), [](const CoverUse& a, const CoverUse& b) {
        if (a.second != b.second) return a.second > b.second;
        return code_point_less(stickers::label_for(a.first), stickers::label_for(b.first));
    });
    return uses;
}

QString margin_text(const blur::Margin& margin, const std::set<QString>& margin_shapes)
{
    if (!std::holds_alternative<ShapeMargins>(margin.value()))
        return fixed(blur::resolve_margin(margin, RECT), 2);
    std::vector<std::pair<QString, double>> values; // (wording, margin) per shape drawn
    // Going through SHAPE_NAMES gives the record's order instead of the set's alphabetical one; a
    // key outside the four adds no item.
    for (const auto& [key, name] : SHAPE_NAMES)
        if (margin_shapes.count(QString::fromLatin1(key)))
            values.emplace_back(QString::fromLatin1(name), blur::resolve_margin(margin, QString::fromLatin1(key)));
    // With no listed shape in use, for instance when every region is excluded, the rectangle's
    // margin is given, which also keeps front() below valid.
    if (values.empty()) values.emplace_back(shape_name(RECT), blur::resolve_margin(margin, RECT));
    // Margins are compared at four decimals but printed with two: 0.101 and 0.104 are listed per
    // type although both read 0.10, while 0.10001 and 0.10002 merge into one number.
    const QString first = fixed(values.front().second, 4);
    const bool all_equal = std::all_of(values.begin(), values.end(),
                                       [&](const auto& v) { return fixed(v.second, 4) == first; });
    if (all_equal) return fixed(values.front().second, 2);
    QStringList items;
    for (const auto& [name, value] : values) items << name + QLatin1Char(' ') + fixed(value, 2);
    return QStringLiteral("per cover type: ") + items.join(QStringLiteral(", "));
}

QString describe_mute(const std::vector<voice::Stretch>& muted)
{
    if (muted.empty()) return QStringLiteral("none");
    double total = 0.0;
    QStringList spans;
    for (const auto& [start, end] : muted) {
        total += end - start;
        spans << voice::detail::clock(start) + QLatin1Char('-') + voice::detail::clock(end);
    }
    const int n = static_cast<int>(muted.size());
    // The s after %3 is the unit, seconds. Stretches of 1 to 3 and 10 to 14.5 seconds begin "2
    // stretches, 6.5s total".
    return QStringLiteral("%1 stretch%2, %3s total (%4)")
        .arg(n)
        .arg(n == 1 ? QString() : QStringLiteral("es"))
        .arg(fixed(total, 1))
        .arg(spans.join(QStringLiteral(", ")));
}

} // namespace detail
} // namespace veilmark::export_record
