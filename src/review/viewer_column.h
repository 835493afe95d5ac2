#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace veilmark {
class WrapLabel;
class AnalysisResult;
}

namespace veilmark::review {

class TrackTimeline;
class VideoCanvas;

// The review page's viewer column: the legend over the picture, the canvas with its zoom pill,
// the transport (frame buttons, Play, the two speeds, the caption and the seek slider), the
// coverage strip, and the drawing and audio-marking rows. It owns these widgets and keeps them
// showing the analysis it is made on; what they do is wired by the page and its playback.
class ViewerColumn : public QWidget
{
    Q_OBJECT
public:
    // analysis is read for the picture size, the frame count, the frame rate and the strip's
    // tracks; it must outlive the column.
    explicit ViewerColumn(const AnalysisResult& analysis, QWidget* parent = nullptr);

    // Puts the follow-tracking bar between the canvas and the transport.
    void add_tracking_bar(QWidget* bar);
    // A still picture has no transport, strip, audio marks or Track.
    void hide_video_controls();
    // The strip's hand-drawn boxes, lanes and bridges as the analysis holds them now.
    void refresh_timeline();
    // Play reads Pause while the video plays, and back.
    void show_playing(bool playing);

    WrapLabel* hint = nullptr;
    VideoCanvas* canvas = nullptr;
    QSlider* slider = nullptr;
    TrackTimeline* timeline = nullptr;
    QLabel* frame_label = nullptr;
    QPushButton* prev_btn = nullptr;
    QPushButton* play_btn = nullptr;
    QPushButton* next_btn = nullptr;
    QPushButton* speed_btn = nullptr;
    QPushButton* speed4_btn = nullptr;
    QWidget* transport_box = nullptr;
    QLabel* zoom_label = nullptr;
    QPushButton* zoom_fit_btn = nullptr;
    // The drawing row and the audio-marking row.
    QPushButton* add_face_btn = nullptr;
    QPushButton* track_btn = nullptr;
    QPushButton* mute_btn = nullptr;
    QPushButton* voice_range_btn = nullptr;
    QLabel* range_hint = nullptr;

private:
    void build_viewer_column();
    void build_drawing_rows();
    void build_zoom_overlay();
    void on_zoom_changed(double zoom);

    const AnalysisResult& analysis_;
    QVBoxLayout* column_ = nullptr;
};

} // namespace veilmark::review
