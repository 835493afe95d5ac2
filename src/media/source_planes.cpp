#include "media/source_planes.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/log.h"
#include "media/ffmpeg_run.h"
#include "platform/thread_name.h"

namespace veilmark::media {
namespace {

const log::Logger& logger() { return log::get("media"); }

// How many of the child's other lines are kept to tell why it failed.
constexpr int MESSAGES_KEPT = 12;

const QLatin1String REPORT_PREFIX("[Parsed_showinfo_");

QString turn_filter(int turn)
{
    switch (turn) {
    case 90: return QStringLiteral(",transpose=clock");
    case 180: return QStringLiteral(",hflip,vflip");
    case 270: return QStringLiteral(",transpose=cclock");
    default: return QString();
    }
}

} // namespace

namespace detail {

QStringList source_planes_args(const QString& path, const PlanesRequest& request)
{
    const QString w = QString::number(request.stored.width);
    const QString h = QString::number(request.stored.height);
    // The report comes first, so that it tells each picture as decoded. A picture of the stated
    // size and format passes the scaler and the pad untouched; the scaler's range is named only
    // where the picture is converted, which keeps it from touching the others. The pad of 4:2:0
    // loses the last column of colour of a picture of an odd size: a stated size that is odd has a
    // picture of another size stretched into it instead.
    const bool odd = request.stored.width % 2 != 0 || request.stored.height % 2 != 0;
    QString chain = QStringLiteral("showinfo=checksum=0,scale=%1:%2:flags=bicubic+accurate_rnd").arg(w, h);
    if (!odd) chain += QStringLiteral(":force_original_aspect_ratio=decrease");
    if (request.convert) chain += QStringLiteral(":out_range=tv");
    chain += QStringLiteral(",format=yuv420p");
    if (!odd) chain += QStringLiteral(",pad=%1:%2:-1:-1").arg(w, h);
    chain += turn_filter(request.turn);
    return media::raw_video_args(path, chain, QStringLiteral("yuv420p"), QStringLiteral("info"));
}

std::optional<std::pair<long long, long long>> report_time_base(const QString& line)
{
    static const QRegularExpression base(QStringLiteral(" config in time_base: (\\d{1,12})/(\\d{1,12})"));
    if (!line.startsWith(REPORT_PREFIX)) return std::nullopt;
    const QRegularExpressionMatch m = base.match(line);
    if (!m.hasMatch()) return std::nullopt;
    const long long num = m.captured(1).toLongLong();
    const long long den = m.captured(2).toLongLong();
    if (num <= 0 || den <= 0) return std::nullopt;
    return std::make_pair(num, den);
}

std::optional<PictureFacts> picture_report(const QString& line, std::pair<long long, long long> time_base)
{
    // "n:   0 pts:  12800 pts_time:1 ... s:320x240 ...": the exact count in the time base, not
    // the rounded seconds beside it.
    static const QRegularExpression report(
        QStringLiteral("\\] n: *\\d+ pts: *(-?\\d{1,19}|NOPTS) .* s:(\\d{1,6})x(\\d{1,6}) "));
    if (!line.startsWith(REPORT_PREFIX)) return std::nullopt;
    const QRegularExpressionMatch m = report.match(line);
    if (!m.hasMatch()) return std::nullopt;
    PictureFacts facts;
    facts.size = cv::Size(m.captured(2).toInt(), m.captured(3).toInt());
    bool number = false;
    const long long pts = m.captured(1).toLongLong(&number);
    if (number)
        facts.ms = static_cast<double>(pts) * 1000.0 * static_cast<double>(time_base.first) /
                   static_cast<double>(time_base.second);
    return facts;
}

} // namespace detail

SourcePlanes::SourcePlanes(QString path, PlanesRequest request) : path_(std::move(path)), request_(request) {}

SourcePlanes::~SourcePlanes()
{
    interrupt();
    if (reporter_.joinable()) reporter_.join();
}

cv::Size SourcePlanes::size() const
{
    const bool sideways = request_.turn == 90 || request_.turn == 270;
    return sideways ? cv::Size(request_.stored.height, request_.stored.width) : request_.stored;
}

void SourcePlanes::start()
{
    auto child = std::make_unique<ChildProcess>();
    ChildProcess::Options o;
    o.in = ChildProcess::Stream::Null;
    o.out = ChildProcess::Stream::Pipe;
    o.err = ChildProcess::Stream::Pipe;
    child->start(media::ffmpeg_path(), detail::source_planes_args(path_, request_), o);
    child_ = std::move(child);
    reporter_ = std::thread([this] { read_reports(); });
}

void SourcePlanes::interrupt()
{
    if (child_) child_->kill();
}

void SourcePlanes::read_reports()
{
    try {
        platform::set_current_thread_name("render-source-report");
        std::string pending;
        char buffer[8192];
        const auto take_line = [this](const std::string& raw) {
            const QString line = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
            std::lock_guard lock(mutex_);
            if (const auto base = detail::report_time_base(line)) {
                if (!time_base_) time_base_ = base;
                return;
            }
            if (time_base_) {
                if (std::optional<PictureFacts> facts = detail::picture_report(line, *time_base_)) {
                    if (std::find(sizes_.begin(), sizes_.end(), facts->size) == sizes_.end())
                        sizes_.push_back(facts->size);
                    facts_.push_back(*facts);
                    reported_.notify_all();
                    return;
                }
            }
            if (line.startsWith(REPORT_PREFIX) || line.trimmed().isEmpty()) return;
            messages_ << line;
            if (messages_.size() > MESSAGES_KEPT) messages_.removeFirst();
        };
        for (;;) {
            const long n = child_->read_stderr(buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t at = 0;
            for (size_t end; (end = pending.find_first_of("\r\n", at)) != std::string::npos; at = end + 1)
                if (end > at) take_line(pending.substr(at, end - at));
            pending.erase(0, at);
        }
        if (!pending.empty()) take_line(pending);
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    reports_ended_ = true;
    reported_.notify_all();
}

bool SourcePlanes::read(Yuv420& out, PictureFacts& facts)
{
    if (!child_) return false;
    const cv::Size upright = size();
    out.create(upright.width, upright.height);
    char* at = reinterpret_cast<char*>(out.bytes.data);
    size_t left = Yuv420::byte_size(upright.width, upright.height);
    while (left > 0) {
        const long n = child_->read_stdout(at, left);
        if (n <= 0) return false;
        at += n;
        left -= static_cast<size_t>(n);
    }
    // The picture's report is printed before its planes are written, though on another pipe:
    // it is here, or on its way.
    std::unique_lock lock(mutex_);
    reported_.wait(lock, [this] { return !facts_.empty() || reports_ended_; });
    if (facts_.empty()) {
        logger().warning("ffmpeg gave a picture of {} without its report", QFileInfo(path_).fileName());
        facts = PictureFacts{};
        return true;
    }
    facts = facts_.front();
    facts_.pop_front();
    return true;
}

std::vector<cv::Size> SourcePlanes::sizes_seen() const
{
    std::lock_guard lock(mutex_);
    return sizes_;
}

QString SourcePlanes::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_.join(QLatin1Char('\n'));
}

} // namespace veilmark::media
