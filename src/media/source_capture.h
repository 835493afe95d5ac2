#pragma once

#include <QString>
#include <optional>
#include <opencv2/videoio.hpp>

// Frames of a source video as a player shows them. A phone stores a portrait video as the
// landscape picture of its sensor and a turn for the player: the display matrix of the stream
// (what ffmpeg's decoder reports), or in older files a "rotate" tag of the stream. The turn is
// applied here and only here, so that the analysis, the preview copy, the thumbnails, the
// follow tracking and the export all work on the one upright picture.
namespace veilmark::media {

// The clockwise quarter turn (0, 90, 180 or 270 degrees) that shows a stored frame upright.
// `matrix_degrees` is the display matrix's angle as the decoder reports it (counter-clockwise,
// rounded, as OpenCV's CAP_PROP_ORIENTATION_META gives it); `rotate_tag` the text of a "rotate"
// tag (clockwise degrees), consulted only where the matrix asks for no turn. An angle that is
// not a whole quarter turn gives 0.
int upright_turn(double matrix_degrees, const std::optional<QString>& rotate_tag);

// The stored frame turned clockwise by `turn` degrees (a quarter turn from upright_turn) into `out`.
void turn_frame(const cv::Mat& stored, cv::OutputArray out, int turn);

// The "rotate" tag of the first video stream in an ffmpeg listing (as listing() gives it), or none.
std::optional<QString> rotate_tag_in(const QString& listing);

// A decoder whose frames come out upright. OpenCV's own turn is switched off: the version this
// program is built with turns a quarter-turned video the wrong way round (a half turn from what
// players show), and it knows nothing of the older tag. Width and height are those of the
// upright frame. Every reader of a source video opens one through frame_timing::open_video.
class SourceCapture : public cv::VideoCapture
{
public:
    bool open(const cv::String& filename, int api_preference) override;
    bool open(const cv::String& filename, int api_preference, const std::vector<int>& params) override;
    bool read(cv::OutputArray image) override;
    bool retrieve(cv::OutputArray image, int flag = 0) override;
    double get(int prop_id) const override;

    // The clockwise turn applied to each frame of the open file.
    int turn() const;

    // Files opened from now on are decoded on `threads` threads; 0, as at first, leaves it to
    // OpenCV, which gives each decoder a thread per processor of the machine.
    void set_decoder_threads(int threads) { decoder_threads_ = threads; }

private:
    bool opened(const cv::String& filename, bool ok);

    // Known at once from the display matrix; an older tag is looked up only when a frame or the
    // size is first asked for, so that a caller after the rate alone never waits for it.
    mutable std::optional<int> turn_ = 0;
    QString path_;
    cv::Mat stored_; // the frame as decoded, reused from frame to frame
    int decoder_threads_ = 0;
};

} // namespace veilmark::media
