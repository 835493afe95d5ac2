#include "review/review_playback.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/pymath.h"
#include "ui/common.h"

namespace veilmark::review {

namespace {

// A detected face is pictured at the best-scored of its first real detections: a track that
// begins in a fade or a blur is not pictured by its darkest frame.
constexpr int PICTURE_CANDIDATES = 12;

} // namespace

TrackScan scan_tracks(const AnalysisResult& analysis)
{
    TrackScan scan;
    std::map<int, double> picture_score;
    for (std::size_t i = 0; i < analysis.frames.size(); ++i) {
        const int frame = int(i);
        for (const TrackEntry& e : analysis.frames[i]) {
            scan.first_seen.try_emplace(e.id, frame, e.box);
            scan.last_seen[e.id] = frame;
            if (e.has_score && e.score) {
                if (scan.real_count[e.id] < PICTURE_CANDIDATES) {
                    const auto [best, first] = picture_score.try_emplace(e.id, *e.score);
                    if (first || *e.score > best->second) {
                        best->second = *e.score;
                        scan.picture_at.insert_or_assign(e.id, std::pair(frame, e.box));
                    }
                }
                ++scan.real_count[e.id];
                scan.scores[e.id].push_back(*e.score);
            }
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
    std::vector<int> density;
    density.reserve(frames.size());
    for (const auto& entries : frames) {
        int n = 0;
        for (const TrackEntry& e : entries) {
            if (e.id < 0) continue;
            const auto it = track_settings.find(e.id);
            if (it == track_settings.end() || it->second.enabled) ++n;
        }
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

QString timecode(int frame_idx, const FrameClock& clock)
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

QString frame_caption(int idx, int frame_count, const FrameClock& clock)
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

QString widest_caption(int frame_count, const FrameClock& clock)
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

std::int64_t clock_start_ms(double start_seconds, int frame_idx, const FrameClock& clock)
{
    if (!(clock.fps() > 0.0)) return std::int64_t(start_seconds * 1000.0);
    return std::int64_t((start_seconds + clock.seconds(frame_idx)) * 1000.0);
}

std::optional<int> clock_frame_at(std::int64_t position_ms, double start_seconds, const FrameClock& clock)
{
    if (!(clock.fps() > 0.0)) return std::nullopt;
    return clock.frame_at(double(position_ms) / 1000.0 - start_seconds);
}

} // namespace veilmark::review
