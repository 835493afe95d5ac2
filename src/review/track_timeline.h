#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

#include "model/manual_track.h"
#include "editing/track_joins.h"
#include "review/review_settings.h"

namespace veilmark::review {

// One hand-drawn box as the coverage strip draws it. The box's tracked frames are read from
// its track, found by id in the strip's hand-drawn tracks at every paint, so frames a tracking
// session adds show without a rebuild and a deleted track is never read.
struct TimelineLane
{
    int start = 0;
    int end = 0; // exclusive
    int track_id = 0;
    std::vector<int> checkpoints; // ascending frames
    QColor color;
    bool operator==(const TimelineLane&) const = default;
};

// The strip under the scrubber that shows where things are covered: the faces lane shaded by
// how many covered faces are on screen with the join bridges hatched over it, one lane per
// hand-drawn box (tracked frames solid, held frames faded, checkpoints ticked), and a silenced
// and a disguised-voice lane that take height only while such stretches exist. A press or a
// drag asks for the frame under the pointer.
class TrackTimeline : public QWidget
{
    Q_OBJECT
public:
    static constexpr int LANE_H = 7;
    static constexpr int LANE_GAP = 2;

    explicit TrackTimeline(int frame_count, QWidget* parent = nullptr);

    void set_density(std::vector<int> density);
    void set_lanes(std::vector<TimelineLane> lanes);
    // The hand-drawn tracks the lanes name; must outlive the strip, or be replaced first.
    void set_manual_tracks(const ManualTrackMap* tracks);
    void set_bridges(std::vector<BridgeSpan> bridges);
    void set_mute_ranges(std::vector<AudioStretch> ranges);
    void set_voice_ranges(std::vector<AudioStretch> ranges);
    void set_position(int frame_idx);

    int frame_count() const { return frame_count_; }
    int position() const { return position_; }
    const std::vector<TimelineLane>& lanes() const { return lanes_; }
    const std::vector<int>& density() const { return density_; }
    const std::vector<BridgeSpan>& bridges() const { return bridges_; }

    // The pixel column of a frame, and the frame under a pixel column (clamped to the video).
    int x_for(int frame_idx) const;
    int frame_for(int x) const;

Q_SIGNALS:
    void seekRequested(int frame_idx);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void apply_height();
    // Frames [lo, hi) covered by pixel column px of a strip `width` wide.
    std::pair<int, int> column_window(int px, int width) const;

    int frame_count_;
    std::vector<int> density_;
    int max_density_ = 1;
    std::vector<TimelineLane> lanes_;
    const ManualTrackMap* manual_tracks_ = nullptr;
    std::vector<AudioStretch> mute_ranges_;
    std::vector<AudioStretch> voice_ranges_;
    std::vector<BridgeSpan> bridges_;
    int position_ = 0;
};

} // namespace veilmark::review
