#pragma once

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <thread>

#include "core/child_process.h"
#include "media/yuv420.h"

// The pictures of a source video as its own decoder gives them, read in order from an ffmpeg
// child: 8-bit 4:2:0 planes, each with its presentation time and the size the decoder gave it,
// as the child reports them picture by picture. A picture that is already 8-bit limited-range
// 4:2:0 of the size the file states passes through untouched; any other is brought to that
// format once by ffmpeg's scaler (which keeps its matrix) or fitted whole into that size (the
// picture kept in its proportions, black around it), as players show a picture that changes size
// in a window of the first (stretched into it where that size is odd, since 4:2:0 pads only
// whole blocks). The upright turn is applied last, plane by plane.
namespace veilmark::media {

// What the child reports of one picture before its planes.
struct PictureFacts
{
    // Milliseconds from the start of the file as ffmpeg counts it; none when the picture has no time.
    std::optional<double> ms;
    // The picture as decoded, before any fitting or turn.
    cv::Size size;
};

struct PlanesRequest
{
    // The stored size the file states (before the turn): every picture comes out this size.
    cv::Size stored;
    // The clockwise quarter turn that shows a stored picture upright (upright_turn).
    int turn = 0;
    // Bring the pictures to 8-bit limited-range 4:2:0 (they are not that already).
    bool convert = false;
};

class SourcePlanes
{
public:
    SourcePlanes(QString path, PlanesRequest request);
    ~SourcePlanes();
    SourcePlanes(const SourcePlanes&) = delete;
    SourcePlanes& operator=(const SourcePlanes&) = delete;

    // Starts the child. Raises ChildStartError when ffmpeg cannot be started.
    void start();
    // The next picture into `out` (its bytes reused when they hold the size) and its facts;
    // false at the end of the pictures, or when the child failed or was interrupted.
    bool read(Yuv420& out, PictureFacts& facts);
    // Kills the child, so that a blocked read fails at once. Safe from any thread.
    void interrupt();

    // The size of every picture read: the stored size, turned upright.
    cv::Size size() const;
    // The sizes the decoder gave the pictures read so far, each once, in order.
    std::vector<cv::Size> sizes_seen() const;
    // The last lines the child printed that were no picture's report (why it failed).
    QString messages() const;

private:
    void read_reports();

    QString path_;
    PlanesRequest request_;
    std::unique_ptr<ChildProcess> child_;
    std::thread reporter_;

    mutable std::mutex mutex_;
    std::condition_variable reported_;
    std::deque<PictureFacts> facts_;
    bool reports_ended_ = false;
    std::optional<std::pair<long long, long long>> time_base_;
    QStringList messages_;
    std::vector<cv::Size> sizes_;
};

namespace detail {

// The ffmpeg arguments (the program itself not included) that write the pictures of `path` as
// raw 4:2:0 planes to the standard output, and report each picture on the standard error.
QStringList source_planes_args(const QString& path, const PlanesRequest& request);

// One picture's report line of the child (its showinfo line): the picture's time in
// milliseconds by `time_base` (numerator, denominator) and its size; none for any other line.
std::optional<PictureFacts> picture_report(const QString& line, std::pair<long long, long long> time_base);
// The time base the report line of the filter's input states ("config in time_base: 1/12800"), or none.
std::optional<std::pair<long long, long long>> report_time_base(const QString& line);

} // namespace detail
} // namespace veilmark::media
