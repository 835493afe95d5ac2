#pragma once

#include <QSlider>

class QMouseEvent;

// The review's scrubber: a click on its groove jumps to the frame under the pointer (and the
// drag goes on from there), as in media players, and Page Up / Page Down step a share of the
// video rather than a fixed count of frames.
namespace veilmark::review {

// Frames one page step moves through a video of `frame_count` frames: a twentieth of its
// length, so that twenty presses cross any video, and never fewer than ten frames.
int seek_page_step(int frame_count);

class SeekSlider : public QSlider
{
    Q_OBJECT
public:
    explicit SeekSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The value whose handle centre lies under `x`, in the slider's own coordinates.
    int value_at(int x) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace veilmark::review
