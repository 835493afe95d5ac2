/*
 * Paints the coverage strip from data pushed in by setters, each of which stores its value and
 * asks for a repaint. Lanes are stacked from the top in a fixed order: faces, hand-drawn boxes,
 * silenced stretches, disguised voice. apply_height and paintEvent each work out that stack, so a
 * new kind of lane has to be added to both. The mouse only asks for a frame through seekRequested;
 * the position line moves when set_position is called.
 */
#include "review/track_timeline.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "core/fill.h"
#include "core/i18n.h"

namespace veilmark::review {

namespace {
// Distance from one lane's top to the next: 7 + 2 = 9 pixels.
constexpr int PITCH = TrackTimeline::LANE_H + TrackTimeline::LANE_GAP;
const QColor SHADE{120, 120, 130};
const QColor MUTE_COLOR{150, 110, 200, 220};
const QColor VOICE_COLOR{70, 130, 230, 220};
const QColor TICK_COLOR{255, 255, 255, 200};

QColor with_alpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}
} // namespace

// At least one frame, since x_for divides by the count and frame_for uses count - 1 as the last
// frame.
TrackTimeline::TrackTimeline(int frame_count, QWidget* parent)
    : QWidget(parent), frame_count_(std::max(1, frame_count))
{
    // Lets move events arrive with no button held, which the frame tooltip needs.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    apply_height();
}

// The faces lane is always there, the sound lanes only when they have stretches. Two boxes and one
// silenced stretch make 1 + 2 + 1 = 4 lanes, so 4 * 9 + 2 = 38 pixels.
void TrackTimeline::apply_height()
{
    const int lanes = 1 + int(lanes_.size()) + (mute_ranges_.empty() ? 0 : 1) + (voice_ranges_.empty() ? 0 : 1);
    setFixedHeight(lanes * PITCH + 2);
}

void TrackTimeline::set_density(std::vector<int> density)
{
    density_ = std::move(density);
    // May be 0 when no frame has a face; paintEvent divides by it only after finding a count above
    // 0.
    max_density_ = density_.empty() ? 1 : *std::max_element(density_.begin(), density_.end());
    update();
}

void TrackTimeline::set_lanes(std::vector<TimelineLane> lanes)
{
    // True for fewer lanes as well as more; the height depends on the number alone, so moved or
    // recoloured lanes need just a repaint.
    const bool grew = lanes.size() != lanes_.size();
    lanes_ = std::move(lanes);
    if (grew) apply_height();
    update();
}

void TrackTimeline::set_manual_tracks(const ManualTrackMap* tracks)
{
    manual_tracks_ = tracks;
    update();
}

void TrackTimeline::set_bridges(std::vector<BridgeSpan> bridges)
{
    bridges_ = std::move(bridges);
    update();
}

void TrackTimeline::set_mute_ranges(std::vector<AudioStretch> ranges)
{
    const bool changed = ranges.empty() != mute_ranges_.empty();
    mute_ranges_ = std::move(ranges);
    if (changed) apply_height();
    update();
}

void TrackTimeline::set_voice_ranges(std::vector<AudioStretch> ranges)
{
    const bool changed = ranges.empty() != voice_ranges_.empty();
    voice_ranges_ = std::move(ranges);
    if (changed) apply_height();
    update();
}

void TrackTimeline::set_position(int frame_idx)
{
    if (frame_idx == position_) return;
    position_ = frame_idx;
    update();
}

// Frame 0 falls on column 0, and an exclusive end equal to the frame count falls on the last
// column. With 200 frames and a width of 101, frame 100 gives 100 / 200 * 100 = 50.
int TrackTimeline::x_for(int frame_idx) const
{
    return int(double(frame_idx) / frame_count_ * std::max(1, width() - 1));
}

int TrackTimeline::frame_for(int x) const
{
    const double ratio = std::clamp(double(x) / std::max(1, width() - 1), 0.0, 1.0);
    // At the right edge the ratio is 1.0, which would give the frame count itself, one past the
    // last frame; the min brings 200 back to 199.
    return std::min(int(ratio * frame_count_), frame_count_ - 1);
}

// The window holds at least one frame even when the strip has more pixels than the video has
// frames. With 100 frames on 400 pixels, column 5 starts at int(1.25) = 1 and would end at
// int(1.5) = 1, so the end is raised to 2. The width must be above 0.
std::pair<int, int> TrackTimeline::column_window(int px, int w) const
{
    const double per_px = double(frame_count_) / w;
    const int lo = int(px * per_px);
    const int hi = std::max(lo + 1, int((px + 1) * per_px));
    return {lo, hi};
}

void TrackTimeline::paintEvent(QPaintEvent*)
{
    const int w = width();
    if (w <= 0) return;
    QPainter p(this);
    const QColor muted = palette().mid().color();
    const QColor ink = palette().text().color();

    int y = 1;
    p.fillRect(0, y, w, LANE_H, with_alpha(muted, 60));
    if (!density_.empty()) {
        const int n = int(density_.size());
        for (int px = 0; px < w; ++px) {
            const auto [lo, hi] = column_window(px, w);
            int slice_max = 0;
            // Takes the highest count rather than the mean, so a single covered frame still shows
            // when a column spans many. The density list may be shorter than the video.
            for (int f = lo; f < std::min(hi, n); ++f) slice_max = std::max(slice_max, density_[std::size_t(f)]);
            // Alpha runs from just above 70 up to 220 at the busiest frame: 1 face where the
            // maximum is 3 gives 70 + 50 = 120.
            if (slice_max > 0)
                p.fillRect(px, y, 1, LANE_H, with_alpha(SHADE, 70 + int(150.0 * slice_max / max_density_)));
        }
    }
    const QBrush hatch(ink, Qt::BDiagPattern);
    for (const BridgeSpan& b : bridges_) {
        const int x0 = x_for(b.start);
        // Two pixels at least, so that a short bridge in a long video can still be seen.
        p.fillRect(x0, y, std::max(2, x_for(b.end) - x0), LANE_H, hatch);
    }
    y += PITCH;

    for (const TimelineLane& lane : lanes_) {
        const int x0 = x_for(lane.start);
        const int x1 = x_for(lane.end);
        p.fillRect(x0, y, std::max(1, x1 - x0), LANE_H, with_alpha(lane.color, 70));
        // Null when no tracks are set or the id is gone; the lane then shows only its faded span
        // and its checkpoints.
        const ManualTrack* track = manual_tracks_ ? manual_tracks_->find(lane.track_id) : nullptr;
        if (track && !track->tracked.empty()) {
            for (int px = x0; px < std::max(x0 + 1, x1); ++px) {
                const auto [lo, hi] = column_window(px, w);
                // Any tracked frame in [lo, hi): the first key at or after lo.
                const auto it = track->tracked.lower_bound(lo);
                if (it != track->tracked.end() && it->first < hi) p.fillRect(px, y, 1, LANE_H, lane.color);
            }
        }
        p.setPen(QPen(TICK_COLOR, 1));
        for (int frame : lane.checkpoints) {
            const int cx = x_for(frame);
            p.drawLine(cx, y, cx, y + LANE_H - 1);
        }
        y += PITCH;
    }

    // Advances the shared y only when it draws, which matches apply_height: an empty list takes no
    // lane, and the voice lane moves up into the place of a missing silenced one.
    const auto sound_lane = [&](const std::vector<AudioStretch>& ranges, const QColor& color) {
        if (ranges.empty()) return;
        p.fillRect(0, y, w, LANE_H, with_alpha(muted, 40));
        for (const AudioStretch& r : ranges) {
            const int x0 = x_for(r.start);
            p.fillRect(x0, y, std::max(2, x_for(r.end) - x0), LANE_H, color);
        }
        y += PITCH;
    };
    sound_lane(mute_ranges_, MUTE_COLOR);
    sound_lane(voice_ranges_, VOICE_COLOR);

    // Drawn last and over the full height, so that no lane covers it.
    const int cx = x_for(position_);
    p.setPen(QPen(ink, 1));
    p.drawLine(cx, 0, cx, height() - 1);
}

void TrackTimeline::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) Q_EMIT seekRequested(frame_for(int(event->position().x())));
}

void TrackTimeline::mouseMoveEvent(QMouseEvent* event)
{
    const int frame = frame_for(int(event->position().x()));
    // buttons() holds what is pressed during the move; button() is empty for move events. Dragging
    // past either end keeps asking for the first or last frame, since frame_for clamps.
    if (event->buttons() & Qt::LeftButton) Q_EMIT seekRequested(frame);
    // Frames count from 0 inside and from 1 for the user.
    setToolTip(fill(_("Frame {frame}"), {{"frame", frame + 1}}));
}

} // namespace veilmark::review
