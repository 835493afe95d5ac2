#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace veilmark {
class WrapLabel;
class AnalysisResult;
namespace media { class FrameClock; }
}

namespace veilmark::review {

class TrackTimeline;
class TrackingBar;
class VideoCanvas;

// The two drawing modes' chip on the canvas and their longer hint over it.
QString add_box_prompt();
QString track_box_prompt();
QString add_box_hint();
QString track_box_hint();

// The review page's viewer column: the legend over the picture, the canvas, the transport
// (frame buttons, Play, the two speeds, the caption and the seek slider), the coverage strip,
// the drawing row with the zoom pill, and the audio-marking row. It owns these widgets and keeps
// them showing the analysis it is made on; what they do is wired by the page and its playback.
// The canvas keeps its size whatever the rest shows: the hint keeps room for its longest text,
// the strip for a set number of lanes (it scrolls past them), and the room under the canvas is
// as tall as the taller of the transport with its rows and the follow-tracking bar standing in
// for them.
class ViewerColumn : public QWidget
{
    Q_OBJECT
public:
    // analysis is read for the picture size, the frame count, the frame rate and the strip's
    // tracks; it must outlive the column. The page's clock sizes the frame caption.
    ViewerColumn(const AnalysisResult& analysis, const media::FrameClock& clock, QWidget* parent = nullptr);

    // Puts the follow-tracking bar between the canvas and the transport.
    void add_tracking_bar(TrackingBar* bar);
    // While a session follows a box its bar stands in for the transport and the audio-marking
    // row; the drawing row (with the zoom) stays.
    void show_tracking(bool active);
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
    // The strip's kept room; it scrolls when there are more lanes than it keeps.
    QScrollArea* timeline_room = nullptr;
    // Everything under the canvas, at a height that does not follow what it shows.
    QWidget* dock = nullptr;
    // The zoom pill at the end of the drawing row, off the picture.
    QFrame* zoom_pill = nullptr;
    QLabel* zoom_label = nullptr;
    QPushButton* zoom_fit_btn = nullptr;
    // The drawing row and the audio-marking row.
    QPushButton* add_face_btn = nullptr;
    QPushButton* track_btn = nullptr;
    QPushButton* mute_btn = nullptr;
    QPushButton* voice_range_btn = nullptr;
    QLabel* range_hint = nullptr;

    // How many strip lanes are kept room for: the faces, one hand-drawn box, silence and voice.
    static constexpr int KEPT_LANES = 4;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_viewer_column(const media::FrameClock& clock);
    void build_drawing_rows();
    void build_zoom_pill();
    void on_zoom_changed(double zoom);
    // The caption shares the frame buttons' line where it fits whole, else has a line of its own.
    void place_caption();
    // Sets the room under the canvas to what its tallest state needs at the present width.
    void keep_room();

    const AnalysisResult& analysis_;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* dock_layout_ = nullptr;
    QVBoxLayout* transport_layout_ = nullptr;
    QHBoxLayout* controls_ = nullptr;
    QHBoxLayout* draw_row_ = nullptr;
    TrackingBar* bar_ = nullptr;
    bool still_ = false;
    bool keeping_ = false;
};

} // namespace veilmark::review
