#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <opencv2/core.hpp>
#include <utility>

namespace veilmark::media {
class SourceCapture;
}

// Random access to a preview copy by analysis frame index, proving every frame it hands out
// by the number in its band. A frame it cannot prove is never handed out: the caller then
// reads the source, as it does without a copy.
namespace veilmark::preview_copy {

// The number written in the band under a picture of height h, or none when the band does not
// read cleanly (a block neither clearly black nor clearly white) or the frame is too short.
std::optional<long long> read_index(const cv::Mat& frame, int h);

// Belongs to the thread that made it, which alone reads from it and closes it.
class PreviewReader
{
public:
    // How far ahead the reader skips forward instead of seeking, how far short of the wanted
    // frame a seek may land for it to read on, and how far back its second seek aims.
    static constexpr int WALK = 16;

    // Opens the copy made for a src_w x src_h source. Throws PreviewSizeError "no copy for a
    // source this small" or PreviewFileError "can't open <path>".
    PreviewReader(const QString& path, int src_w, int src_h);
    // The same on a decoder of the caller's (tests count what it is asked).
    PreviewReader(const QString& path, int src_w, int src_h, std::unique_ptr<media::SourceCapture> cap);
    ~PreviewReader();
    PreviewReader(const PreviewReader&) = delete;
    PreviewReader& operator=(const PreviewReader&) = delete;

    const QString& path() const { return path_; }
    // The size of the pictures handed out (the band not counted).
    int w() const { return w_; }
    int h() const { return h_; }

    // The picture of analysis frame i, h rows of w pixels, or none when the copy cannot prove
    // that it holds frame i. Each picture is its own: later reads do not overwrite it.
    std::optional<cv::Mat> read(long long i);
    // Releases the decoder.
    void close();

private:
    // Reads the next frame and its band, and updates next_.
    std::pair<std::optional<cv::Mat>, std::optional<long long>> read_next();

    QString path_;
    int w_ = 0;
    int h_ = 0;
    std::unique_ptr<media::SourceCapture> cap_;
    // The frame the decoder gives next, as the last band read proved; none when unproven.
    std::optional<long long> next_;
};

} // namespace veilmark::preview_copy
