#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <opencv2/videoio.hpp>
#include <vector>

// Frames of a source video as a player shows them. A phone stores a portrait video as the
// landscape picture of its sensor and a turn for the player: the display matrix of the stream
// (what ffmpeg's decoder reports), or in older files a "rotate" tag of the stream. The turn is
// applied here and only here, so that the analysis, the preview copy, the thumbnails, the
// follow tracking and the export all work on the one upright picture.
namespace veilmark::media {

class FittedFrames;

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
// upright frame. Every reader of a source video opens one through media::frame_timing::open_video.
//
// A source whose picture changes size midway (changes_size) is still decoded and timed by
// OpenCV, but its pictures come from ffmpeg (FittedFrames), each fitted into the size the file
// states: OpenCV would give the last picture of the first size again for every later one. Its
// seeks then walk from the start or from where the decoder stands, so that the frame counted
// is always the one decoded.
class SourceCapture : public cv::VideoCapture
{
public:
    SourceCapture();
    ~SourceCapture() override;

    bool open(const cv::String& filename, int api_preference) override;
    bool open(const cv::String& filename, int api_preference, const std::vector<int>& params) override;
    void release() override;
    bool grab() override;
    bool read(cv::OutputArray image) override;
    bool retrieve(cv::OutputArray image, int flag = 0) override;
    bool set(int prop_id, double value) override;
    double get(int prop_id) const override;

    // The clockwise turn applied to each frame of the open file.
    int turn() const;

    // Files opened from now on are decoded on `threads` threads; 0, as at first, leaves it to
    // OpenCV, which gives each decoder a thread per processor of the machine.
    void set_decoder_threads(int threads) { decoder_threads_ = threads; }

private:
    bool opened(const cv::String& filename, bool ok);
    // The pictures of a file that changes size, once that is known (looked up when a frame is
    // first asked for or a seek first made); none for any other file.
    FittedFrames* fitted();
    // The seeks of a file whose pictures are fitted: frame `frame` (from 0) is read next, walked to
    // from where the decoder stands or from the start; by time, the frame shown at `ms` by the rate.
    bool walk_to_frame(long frame);
    bool walk_to_time(double ms);
    // Opens the file again as it was opened: its first frame is read next.
    bool reopen();

    // Known at once from the display matrix; an older tag is looked up only when a frame or the
    // size is first asked for, so that a caller after the rate alone never waits for it.
    mutable std::optional<int> turn_ = 0;
    QString path_;
    cv::Mat stored_; // the frame as decoded, reused from frame to frame
    int decoder_threads_ = 0;

    cv::String filename_;
    int api_preference_ = cv::CAP_ANY;
    std::vector<int> params_;
    long grabbed_ = 0; // frames grabbed since the file was opened
    std::optional<bool> fits_;
    std::unique_ptr<FittedFrames> fitted_;
};

} // namespace veilmark::media
