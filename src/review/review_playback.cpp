#include "review/review_playback.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/pymath.h"
#include "ui/common.h"

namespace veilmark::review {

namespace {

// A detected face is pictured at the best-scored of its first real detections: a track that
// begins in a fade or a blur is not pictured by its darkest frame.
constexpr int PICTURE_CANDIDATES = 12;

// What the scan gathers of one track on its way through the frames.
struct Sighting
{
    std::pair<int, Box> first;
    int last = 0;
    int real = 0;
    double best = 0.0;
    std::optional<std::pair<int, Box>> picture;
    std::vector<double> scores;
};

} // namespace

TrackScan scan_tracks(const AnalysisResult& analysis)
{
    // Each entry finds its track's sighting in a table by id (a hash for ids outside it), and
    // the ordered maps are filled once per track at the end: a long video holds hundreds of
    // thousands of entries.
    int top_id = 0;
    for (int id : analysis.track_ids) top_id = std::max(top_id, id);
    const std::size_t table_size = std::size_t(top_id) + 1 <= 4 * analysis.track_ids.size() + 1024 ? std::size_t(top_id) + 1 : 0;
    std::vector<Sighting> table(table_size);
    std::vector<bool> in_table(table_size, false);
    std::unordered_map<int, Sighting> others;
    const auto sighting = [&](int id, bool& fresh) -> Sighting& {
        if (id >= 0 && std::size_t(id) < table_size) {
            fresh = !in_table[std::size_t(id)];
            in_table[std::size_t(id)] = true;
            return table[std::size_t(id)];
        }
        const auto [at, added] = others.try_emplace(id);
        fresh = added;
        return at->second;
    };
    for (std::size_t i = 0; i < analysis.frames.size(); ++i) {
        const int frame = int(i);
        for (const TrackEntry& e : analysis.frames[i]) {
            bool fresh = false;
            Sighting& s = sighting(e.id, fresh);
            if (fresh) s.first = {frame, e.box};
            s.last = frame;
            if (e.has_score && e.score) {
                if (s.real < PICTURE_CANDIDATES && (!s.picture || *e.score > s.best)) {
                    s.best = *e.score;
                    s.picture = std::pair(frame, e.box);
                }
                ++s.real;
                s.scores.push_back(*e.score);
            }
        }
    }
    std::vector<std::pair<int, Sighting*>> seen;
    for (auto& [id, s] : others) seen.emplace_back(id, &s);
    for (std::size_t id = 0; id < table_size; ++id)
        if (in_table[id]) seen.emplace_back(int(id), &table[id]);
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    TrackScan scan;
    for (auto& [id, sighted] : seen) {
        Sighting& s = *sighted;
        scan.first_seen.emplace_hint(scan.first_seen.end(), id, s.first);
        scan.last_seen.emplace_hint(scan.last_seen.end(), id, s.last);
        if (s.picture) scan.picture_at.emplace_hint(scan.picture_at.end(), id, *s.picture);
        if (s.real > 0) {
            scan.real_count.emplace_hint(scan.real_count.end(), id, s.real);
            scan.scores.emplace_hint(scan.scores.end(), id, std::move(s.scores));
        }
    }
    for (const ManualTrack& track : analysis.manual_tracks)
        if (!scan.first_seen.count(track.id) && !track.checkpoints.empty())
            scan.first_seen.emplace(track.id, std::pair(track.start_frame(), track.checkpoints.front().box));
    for (const auto& [id, seen] : scan.first_seen) scan.picture_at.try_emplace(id, seen);
    return scan;
}

std::vector<int> faces_density(const FrameTracks& frames, const std::map<int, TrackSettings>& track_settings)
{
    // Most faces are covered: only those switched off are looked up, in a hash set.
    std::unordered_set<int> off;
    for (const auto& [id, settings] : track_settings)
        if (!settings.enabled) off.insert(id);
    std::vector<int> density;
    density.reserve(frames.size());
    for (const auto& entries : frames) {
        int n = 0;
        for (const TrackEntry& e : entries)
            if (e.id >= 0 && (off.empty() || !off.count(e.id))) ++n;
        density.push_back(n);
    }
    return density;
}

std::vector<TimelineLane> timeline_lanes(const AnalysisResult& analysis, const QColor& follow_color)
{
    std::vector<const ManualTrack*> tracks;
    for (const ManualTrack& t : analysis.manual_tracks) tracks.push_back(&t);
    std::sort(tracks.begin(), tracks.end(), [](const ManualTrack* a, const ManualTrack* b) { return a->id > b->id; });
    std::vector<TimelineLane> lanes;
    for (const ManualTrack* t : tracks) {
        TimelineLane lane;
        lane.start = t->start_frame();
        lane.end = t->end_frame(analysis.frame_count);
        lane.track_id = t->id;
        for (const Checkpoint& c : t->checkpoints) lane.checkpoints.push_back(c.frame);
        lane.color = t->follow ? follow_color : FIXED_BOX_LANE;
        lanes.push_back(std::move(lane));
    }
    return lanes;
}

QString timecode(int frame_idx, const media::FrameClock& clock)
{
    if (!(clock.fps() > 0.0)) return QStringLiteral("0:00");
    // Frame times are milliseconds a decoder worked out in floating point, and a frame's time is
    // the last one plus a frame's length: 300 frames at 30 fps end at 9999.999... ms. No file's
    // time base tells apart times closer than a microsecond, so the whole seconds are counted at
    // the nearest microsecond; anything further below a second still reads the second before.
    const long long total = std::llround(clock.seconds(frame_idx) * 1e6) / 1000000;
    const long long seconds = pymath::floormod(total, 60);
    long long minutes = pymath::floordiv(total, 60);
    const long long hours = pymath::floordiv(minutes, 60);
    minutes = pymath::floormod(minutes, 60);
    const QString ss = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
    if (hours != 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(minutes).arg(ss);
}

QString frame_caption(int idx, int frame_count, const media::FrameClock& clock)
{
    // The length reads as the file list's row reads it, to the nearest second: counted down
    // like a position, a clip whose measured end falls a hair short of its length (a WebM's
    // frames are timed in whole milliseconds, and its last frames often carry no time of their
    // own) would read a second less than its row. A position never passes it.
    return fill(_("Frame {frame} / {frame_count}   \u00b7   {timecode} / {duration}"),
                {{"frame", idx + 1},
                 {"frame_count", frame_count},
                 {"timecode", timecode(idx, clock)},
                 {"duration", fmt_seconds(clock.seconds(frame_count))}});
}

QString widest_caption(int frame_count, const media::FrameClock& clock)
{
    QString text = frame_caption(std::max(0, frame_count - 1), frame_count, clock);
    for (QChar& c : text)
        if (QLatin1Char('0') <= c && c <= QLatin1Char('9')) c = QLatin1Char('8');
    return text;
}

QStringList hint_legend_items(const QStringList& items)
{
    QStringList out;
    for (QString item : items) out << item.replace(QLatin1Char(' '), QChar(0x00A0));
    return out;
}

int play_interval_ms(double fps)
{
    // Several frames without a frame rate still play, at the common 25 frames a second.
    if (!(fps > 0.0)) return 40;
    return int(std::max(1.0, pymath::round_half_even(1000.0 / fps)));
}

std::int64_t clock_start_ms(double start_seconds, int frame_idx, const media::FrameClock& clock)
{
    if (!(clock.fps() > 0.0)) return std::int64_t(start_seconds * 1000.0);
    return std::int64_t((start_seconds + clock.seconds(frame_idx)) * 1000.0);
}

std::optional<int> clock_frame_at(std::int64_t position_ms, double start_seconds, const media::FrameClock& clock)
{
    if (!(clock.fps() > 0.0)) return std::nullopt;
    return clock.frame_at(double(position_ms) / 1000.0 - start_seconds);
}

} // namespace veilmark::review
