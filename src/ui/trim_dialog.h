#pragma once

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <memory>
#include <optional>

#include "detection/trim_span.h"
#include "ui/trim_preview.h"

class QLabel;
class QPushButton;
class QSlider;

namespace veilmark {

class Relay;

// A time as a clock with tenths: "0:45.2", "1:02:03.0"; a negative time counts as 0.
QString fmt_clock(double seconds);
// The short text of a kept stretch: "0:10.0–end", "0:00.0–1:15.5".
QString describe_trim(const TrimSpan& trim);

// The shortest kept stretch a mark may leave.
inline constexpr double MIN_TRIM_SECONDS = 0.5;

// Chooses the one stretch of a video that is kept, with a preview of the frame at the
// playhead, and hands it back in seconds.
class TrimDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int PREVIEW_WIDTH = 640;

    TrimDialog(const QString& path, double duration, double fps = 0.0, std::optional<TrimSpan> trim = std::nullopt,
               const QString& name = QString(), QWidget* parent = nullptr,
               FrameSourceFactory open_source = open_frame_source);
    ~TrimDialog() override;

    // The chosen stretch; none for the whole video.
    std::optional<TrimSpan> trim() const;

    // One frame's time in ms for a declared rate (33 when none is declared).
    static int frame_ms_for(double fps);

    int duration_ms() const { return duration_ms_; }
    int frame_ms() const { return frame_ms_; }
    int start_ms() const { return start_ms_; }
    int end_ms() const { return end_ms_; }
    QSlider* slider() const { return slider_; }
    QLabel* preview() const { return preview_; }
    QLabel* pos_label() const { return pos_label_; }
    QLabel* range_label() const { return range_label_; }
    TrimStrip* strip() const { return strip_; }
    QPushButton* btn_start() const { return btn_start_; }
    QPushButton* btn_end() const { return btn_end_; }
    QPushButton* btn_reset() const { return btn_reset_; }
    // The last frame received, as delivered; null before the first.
    const QPixmap& pixmap() const { return pixmap_; }

    void done(int result) override;

Q_SIGNALS:
    void frameReady(int ms, const QImage& image);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void on_position(int pos);
    void refresh();
    void set_start();
    void set_end();
    // Says why a mark was refused: `crossed` when it lies past the other mark.
    void refuse_mark(bool crossed, const QString& crossed_title, const QString& crossed_text,
                     const QString& closer_text);
    void reset();
    void on_frame(int ms, const QImage& image);
    void show_pixmap();

    int duration_ms_ = 1;
    int frame_ms_ = 33;
    int start_ms_ = 0;
    int end_ms_ = 1;
    QLabel* preview_ = nullptr;
    QSlider* slider_ = nullptr;
    TrimStrip* strip_ = nullptr;
    QLabel* pos_label_ = nullptr;
    QPushButton* btn_start_ = nullptr;
    QPushButton* btn_end_ = nullptr;
    QPushButton* btn_reset_ = nullptr;
    QLabel* range_label_ = nullptr;
    std::shared_ptr<Relay> link_;
    std::unique_ptr<FrameGrabber> grabber_;
    QPixmap pixmap_;
};

} // namespace veilmark
