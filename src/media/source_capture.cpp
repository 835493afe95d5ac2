#include "media/source_capture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "media/ffmpeg_run.h"
#include "media/file_facts.h"
#include "media/fitted_frames.h"
#include "platform/decoder_threads.h"

namespace veilmark::media {
namespace {

// A whole quarter turn in [0, 360), or none.
std::optional<int> quarter_turn(double degrees)
{
    if (!std::isfinite(degrees)) return std::nullopt;
    const double r = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    const long quarter = std::lround(r / 90.0);
    if (std::abs(r - quarter * 90.0) > 1.0) return std::nullopt;
    return static_cast<int>((quarter % 4) * 90);
}

// Only a Matroska or WebM file keeps a free "rotate" tag of its own: an MP4 or QuickTime file
// stores its turn as the display matrix, which the decoder already reports.
bool is_matroska(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return file.read(4) == QByteArray::fromHex("1a45dfa3");
}

// The tag of a Matroska file, read from ffmpeg's listing once for each state of the file.
std::optional<QString> rotate_tag_of(const QString& path)
{
    if (!is_matroska(path)) return std::nullopt;
    static FileFacts<std::optional<QString>> known;
    return known.get(path, [&path]() -> std::optional<QString> {
        const std::optional<QString> text = media::listing(path);
        return text ? rotate_tag_in(*text) : std::nullopt;
    });
}

} // namespace

int upright_turn(double matrix_degrees, const std::optional<QString>& rotate_tag)
{
    // The matrix turns counter-clockwise; the tag, like every player's turn, clockwise.
    if (const std::optional<int> turn = quarter_turn(-matrix_degrees); turn && *turn != 0) return *turn;
    if (!rotate_tag) return 0;
    bool number = false;
    const double tagged = rotate_tag->trimmed().toDouble(&number);
    if (!number) return 0;
    return quarter_turn(tagged).value_or(0);
}

void turn_frame(const cv::Mat& stored, cv::OutputArray out, int turn)
{
    switch (turn) {
    case 90: cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE); break;
    case 180: cv::rotate(stored, out, cv::ROTATE_180); break;
    case 270: cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: stored.copyTo(out); break;
    }
}

std::optional<QString> rotate_tag_in(const QString& listing)
{
    const std::optional<QStringList> streams = media::detail::stream_lines_in(listing);
    if (!streams) return std::nullopt;
    const QStringList video = media::detail::streams_of_kind(*streams, u"Video");
    if (video.isEmpty()) return std::nullopt;
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    // The stream's own tags stand under it at six spaces, before the next stream's line.
    static const QRegularExpression tag(QStringLiteral("^      rotate\\s*: (\\S+)\\s*$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = listing.split(breaks);
    const qsizetype first = lines.indexOf(video.front());
    for (qsizetype i = first + 1; first >= 0 && i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (!line.startsWith(QLatin1String("    "))) break;
        if (const auto m = tag.match(line); m.hasMatch()) return m.captured(1);
    }
    return std::nullopt;
}

SourceCapture::SourceCapture() = default;

SourceCapture::~SourceCapture() = default;

bool SourceCapture::open(const cv::String& filename, int api_preference)
{
    return open(filename, api_preference, std::vector<int>());
}

bool SourceCapture::open(const cv::String& filename, int api_preference, const std::vector<int>& params)
{
    bool ok = false;
    {
        const platform::DecoderThreads threads(decoder_threads_);
        ok = cv::VideoCapture::open(filename, api_preference, params);
    }
    filename_ = filename;
    api_preference_ = api_preference;
    params_ = params;
    return opened(filename, ok);
}

bool SourceCapture::opened(const cv::String& filename, bool ok)
{
    turn_ = 0;
    path_.clear();
    grabbed_ = 0;
    fits_.reset();
    fitted_.reset();
    if (!ok) return false;
    cv::VideoCapture::set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    const int from_matrix = upright_turn(cv::VideoCapture::get(cv::CAP_PROP_ORIENTATION_META), std::nullopt);
    if (from_matrix != 0) {
        turn_ = from_matrix;
        return true;
    }
    path_ = QFile::decodeName(QByteArray::fromStdString(filename));
    turn_.reset();
    return true;
}

bool SourceCapture::reopen()
{
    const cv::String filename = filename_;
    const std::vector<int> params = params_;
    return open(filename, api_preference_, params);
}

void SourceCapture::release()
{
    cv::VideoCapture::release();
    grabbed_ = 0;
    fits_.reset();
    fitted_.reset();
}

int SourceCapture::turn() const
{
    if (!turn_) turn_ = upright_turn(0, rotate_tag_of(path_));
    return *turn_;
}

FittedFrames* SourceCapture::fitted()
{
    if (!fits_) {
        // The size the file states, as it is stored (before the turn).
        const cv::Size stored(static_cast<int>(cv::VideoCapture::get(cv::CAP_PROP_FRAME_WIDTH)),
                              static_cast<int>(cv::VideoCapture::get(cv::CAP_PROP_FRAME_HEIGHT)));
        const QString path = QFile::decodeName(QByteArray::fromStdString(filename_));
        fits_ = isOpened() && changes_size(path, stored);
        if (*fits_) fitted_ = std::make_unique<FittedFrames>(path, stored);
    }
    return fitted_.get();
}

bool SourceCapture::grab()
{
    if (!cv::VideoCapture::grab()) return false;
    ++grabbed_;
    return true;
}

bool SourceCapture::read(cv::OutputArray image)
{
    if (grab()) return retrieve(image);
    image.release();
    return false;
}

bool SourceCapture::retrieve(cv::OutputArray image, int flag)
{
    const int turn_by = turn();
    if (FittedFrames* frames = fitted()) {
        // The frame grabbed last, as ffmpeg gives it; one it cannot give is no frame at all.
        const bool ok = turn_by == 0 ? frames->read(grabbed_ - 1, image) : frames->read(grabbed_ - 1, stored_);
        if (!ok) {
            image.release();
            return false;
        }
        if (turn_by != 0) turn_frame(stored_, image, turn_by);
        return true;
    }
    if (turn_by == 0) return cv::VideoCapture::retrieve(image, flag);
    if (!cv::VideoCapture::retrieve(stored_, flag) || stored_.empty()) {
        image.release();
        return false;
    }
    turn_frame(stored_, image, turn_by);
    return true;
}

bool SourceCapture::set(int prop_id, double value)
{
    const bool seek = prop_id == cv::CAP_PROP_POS_FRAMES || prop_id == cv::CAP_PROP_POS_MSEC;
    if (seek && isOpened() && fitted()) {
        if (prop_id == cv::CAP_PROP_POS_FRAMES) return walk_to_frame(std::max(0L, std::lround(value)));
        return walk_to_time(value);
    }
    return cv::VideoCapture::set(prop_id, value);
}

bool SourceCapture::walk_to_frame(long frame)
{
    if (frame < grabbed_ && !reopen()) return false;
    while (grabbed_ < frame)
        if (!grab()) return false;
    return true;
}

bool SourceCapture::walk_to_time(double ms)
{
    // The decoder reports no times for the pictures after a change of size, so the frame is
    // found by the rate: the next frame read is the one shown at `ms`.
    const double rate = cv::VideoCapture::get(cv::CAP_PROP_FPS);
    const double step = rate > 0 && rate < 1e6 ? 1000.0 / rate : 40.0;
    return walk_to_frame(std::max(0L, std::lround(ms / step)));
}

double SourceCapture::get(int prop_id) const
{
    const bool sized = prop_id == cv::CAP_PROP_FRAME_WIDTH || prop_id == cv::CAP_PROP_FRAME_HEIGHT;
    const bool sideways = sized && (turn() == 90 || turn() == 270);
    if (sideways && prop_id == cv::CAP_PROP_FRAME_WIDTH) return cv::VideoCapture::get(cv::CAP_PROP_FRAME_HEIGHT);
    if (sideways && prop_id == cv::CAP_PROP_FRAME_HEIGHT) return cv::VideoCapture::get(cv::CAP_PROP_FRAME_WIDTH);
    return cv::VideoCapture::get(prop_id);
}

} // namespace veilmark::media
