/*
 * Turns an HDR video into an SDR working copy with ffmpeg and keeps track of those copies for the
 * life of the process. prepare is the main path: it probes the header, looks the source up in the
 * session's table, and on a miss names a file in the work folder and has convert write it. convert
 * checks free space, runs ffmpeg as a child, reads progress from its stdout and errors from its
 * stderr, and removes the partial file on a stop or an error. The session's table and its set of
 * written paths share one mutex; clean_session empties both, while clean_stale works on what
 * earlier runs left on disk.
 */
#include "render/hdr.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <atomic>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/child_process.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "render/encoder_args.h"
#include "render/encoder_choice.h"
#include "media/ffmpeg_run.h"
#include "platform/private_folder.h"

namespace veilmark::hdr {
namespace {

const log::Logger& logger() { return log::get("hdr"); }

const char* chain(const QString& kind)
{
    // HLG goes to the BT.709 transfer in one zscale step, with no tonemap filter.
    if (kind == QLatin1String(HLG)) return "zscale=t=bt709:m=bt709:p=bt709:r=tv:npl=203,format=yuv420p";
    // Every kind other than HLG takes this path. tonemap works on linear light, so the picture is
    // first made linear and held as 32-bit float RGB, where values above 1.0 survive until hable
    // compresses them; only then is the BT.709 curve applied and the result reduced to 8-bit
    // 4:2:0.
    return "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
           "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
}

// What the first video stream's line says after "Video:". Only the input's own stream lines
// are read, so a title, a tag or a file name in the listing cannot pose as one.
std::optional<QString> first_video_line(const QString& listing)
{
    const auto lines = media::detail::stream_lines_in(listing);
    if (!lines) return std::nullopt;
    const QStringList video = media::detail::streams_of_kind(*lines, u"Video");
    if (video.isEmpty()) return std::nullopt;
    return media::detail::read_stream_line(video.front())->description;
}

// The transfer a video stream line names: "pq", "hlg" or none.
std::optional<QString> transfer_of(const QString& video_line)
{
    if (video_line.contains(QLatin1String("smpte2084"))) return QString::fromLatin1(PQ);
    if (video_line.contains(QLatin1String("arib-std-b67"))) return QString::fromLatin1(HLG);
    return std::nullopt;
}

std::mutex g_free_mutex;
// Read and replaced only under g_free_mutex; empty means the real drive is asked.
std::function<long long(const QString&)> g_free_probe;

long long free_bytes(const QString& dir)
{
    {
        std::lock_guard lock(g_free_mutex);
        // The probe runs with the mutex held, so it must not call set_free_space_probe itself:
        // std::mutex is not recursive.
        if (g_free_probe) return g_free_probe(dir);
    }
    QStorageInfo info(dir);
    if (!info.isValid()) throw std::runtime_error("cannot read the free space of " + dir.toStdString());
    return info.bytesAvailable();
}

// Python's repr of a float: the shortest text that reads back the same, whole numbers with ".0".
std::string float_repr(double v)
{
    std::string s = fmt::format("{}", v);
    // fmt prints 1700000000.0 as "1700000000", which gets ".0" here; 1700000000.5 already has its
    // point, and the letters searched for leave exponents, inf and nan as they are.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Identifies a source by path, modification time in seconds and size. An edited source gets a
// different key, so its old copy is no longer found.
struct CacheKey
{
    QString path;
    double mtime;
    long long size;
    bool operator<(const CacheKey& o) const { return std::tie(path, mtime, size) < std::tie(o.path, o.mtime, o.size); }
};

struct CacheEntry
{
    QString path;
    // Seconds from the start that the copy holds; none means the whole source.
    std::optional<double> covered;
};

struct Session
{
    std::mutex mutex;
    std::map<CacheKey, CacheEntry> converted;
    std::set<QString> made; // copies this process wrote
};

Session& session()
{
    static Session s;
    return s;
}

// Kills the child as soon as the stop event is set, even while ffmpeg prints nothing.
class StopWatch
{
public:
    // Without a stop event no thread is started. The child is held by reference, so it must
    // outlive this object.
    StopWatch(const EventPtr& stop, ChildProcess& child)
    {
        if (!stop) return;
        // Each wait is short so that the loop also notices done_ soon after the conversion ends,
        // when the stop event may never be set.
        thread_ = std::thread([this, stop, &child] {
            while (!done_.load()) {
                if (stop->wait_for(0.05)) {
                    child.kill();
                    return;
                }
            }
        });
    }
    ~StopWatch()
    {
        // done_ has to be set before the join, or the thread would go on waiting for a stop;
        // destroying a thread that is still joinable would end the program.
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

const QRegularExpression& progress_pattern()
{
    static const QRegularExpression re(QStringLiteral("^out_time_us=(\\d+)"));
    return re;
}

// Deletes the files of folder last changed before `cutoff` (all of them without one); a link
// goes as a link, its target never touched, and folders inside stay. Logs what it removed.
void remove_files(const QString& folder, const std::optional<QDateTime>& cutoff)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        if (cutoff) {
            // The entry's own time is compared, in milliseconds. A file whose time cannot be read
            // is kept, as is one changed exactly at the cutoff.
            const std::optional<double> modified = platform::own_modification_time(entry.absoluteFilePath());
            if (!modified || *modified * 1000.0 >= static_cast<double>(cutoff->toMSecsSinceEpoch())) continue;
        }
        if (QFile::remove(entry.absoluteFilePath())) ++removed;
    }
    if (removed > 0) logger().info("removed {} HDR working copies that earlier runs left in {}", removed, folder);
}

} // namespace

QString label(const QString& kind)
{
    if (kind == QLatin1String(PQ)) return QStringLiteral("HDR10 (PQ)");
    if (kind == QLatin1String(HLG)) return QStringLiteral("HDR (HLG)");
    return {};
}

namespace detail {

std::optional<QString> parse_transfer(const QString& listing)
{
    const auto line = first_video_line(listing);
    if (!line) return std::nullopt;
    return transfer_of(*line);
}

HeaderFacts parse_listing(const QString& listing)
{
    HeaderFacts facts;
    // "Duration: 00:01:30.50" gives 0 * 3600 + 1 * 60 + 30.5 = 90.5 seconds. The lookahead refuses
    // a number that runs on into more digits or dots instead of reading part of it.
    static const QRegularExpression duration_re(QStringLiteral("Duration: (\\d{1,9}):(\\d{2}):(\\d{2}(?:\\.\\d+)?)(?![\\d.])"));
    // The leading comma and the two-digit minimum keep a hexadecimal codec tag such as 0x31637661
    // from being read as a size.
    static const QRegularExpression size_re(QStringLiteral(", (\\d{2,5})x(\\d{2,5})"));
    // The number must follow a space, a comma or the start, so "29.97 fps" is read whole and not
    // as 97.
    static const QRegularExpression fps_re(QStringLiteral("(?:^|[\\s,])(\\d{1,9}(?:\\.\\d+)?) fps"));
    // Only a line that begins with "Duration:" is read, so a title cannot supply one.
    for (const QString& line : media::lines_starting_with(listing, QStringLiteral("Duration:"))) {
        const auto m = duration_re.match(line);
        if (m.hasMatch()) {
            bool ok = false;
            const double seconds = m.captured(3).toDouble(&ok);
            const double total = m.captured(1).toLongLong() * 3600.0 + m.captured(2).toLongLong() * 60.0 + seconds;
            // A total over the limit leaves duration at 0, which the callers take as unknown. The
            // first line that matches settles it either way.
            if (ok && total <= MAX_LISTED_SECONDS) facts.duration = total;
            break;
        }
    }
    const auto line = first_video_line(listing);
    if (!line) return facts;
    facts.kind = transfer_of(*line);
    if (const auto m = size_re.match(*line); m.hasMatch()) {
        facts.width = m.captured(1).toInt();
        facts.height = m.captured(2).toInt();
    }
    if (const auto m = fps_re.match(*line); m.hasMatch()) {
        bool ok = false;
        const double fps = m.captured(1).toDouble(&ok);
        if (ok && fps <= MAX_LISTED_FPS) facts.fps = fps;
    }
    return facts;
}

HeaderFacts probe(const QString& path, double timeout)
{
    const auto text = media::listing(path, timeout);
    // An unreadable listing gives default facts with no kind, so prepare treats the file like a
    // standard-range one.
    return text ? parse_listing(*text) : HeaderFacts{};
}

// Estimates bytes as bitrate / 8 times seconds, plus 20 percent, plus a fixed 50 MB. At 8,000,000
// bit/s, 60 seconds come to 72,000,000 bytes, so 122,000,000 are asked for. Durations under one
// second, the unknown 0 included, count as one second.
long long space_needed(int width, int height, double fps, double duration)
{
    const long long bitrate =
        renderer::target_bitrate(width, height, fps > 0 ? fps : 30.0, std::nullopt, QString::fromLatin1(renderer::QUALITY_HIGH));
    // Bounded before it becomes an integer: no duration, however long (or NaN), overflows.
    const double bytes = bitrate / 8.0 * std::max(duration, 1.0) * 1.2;
    constexpr double most = 1e18;
    // A NaN fails the comparison too and so takes the upper bound; converting it to an integer
    // directly would be undefined.
    return (bytes < most ? static_cast<long long>(bytes) : static_cast<long long>(most)) + 50000000LL;
}

// Builds the name from the source's stem and ten hex digits of an MD5 over path, time and size, so
// clips of the same name in different folders get different copies. "clip.final.mov" becomes
// "clip.final_", the ten digits, then "_sdr.mp4". With the stem cut at 40 characters, a name has
// at most 59.
QString copy_name(const QString& abs_path, double mtime, long long size)
{
    QString quoted = abs_path;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // The hashed text looks like ('/v/a.mov', 1700000000.5, 1234). Any change to its spacing,
    // quoting or number format changes every copy's name.
    const std::string printed = "('" + quoted.toStdString() + "', " + float_repr(mtime) + ", " + std::to_string(size) + ")";
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(printed), QCryptographicHash::Md5);
    const QString tag = QString::fromLatin1(digest.toHex()).left(10);
    const QString stem = QFileInfo(abs_path).completeBaseName().left(40);
    return stem + QLatin1Char('_') + tag + QStringLiteral("_sdr.mp4");
}

QStringList convert_args(const QString& src, const QString& dst, const QString& kind, const QString& encoder,
                         int width, int height, double fps, std::optional<double> until)
{
    // Absolute paths: a name such as "x:y.mov" or "-z.mov" is never read as a protocol or an option.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-i"), QFileInfo(src).absoluteFilePath()};
    // Placed after -i, -t limits what is written. Fixed notation with three decimals turns 12.5
    // into "12.500" and never yields an exponent. A limit of 0 means no limit.
    if (until && *until != 0) args << QStringLiteral("-t") << QString::number(*until, 'f', 3);
    // Takes only the first video stream, the one the header facts describe, and drops sound,
    // subtitles and metadata. passthrough keeps each frame's own timestamp, so no frames are
    // doubled or dropped to even out the rate.
    args << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-an") << QStringLiteral("-sn")
         << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-fps_mode")
         << QStringLiteral("passthrough") << QStringLiteral("-vf") << QString::fromLatin1(chain(kind));
    args << renderer::detail::encoder_args(encoder, width, height, fps > 0 ? fps : 30.0, std::nullopt,
                                          QString::fromLatin1(renderer::QUALITY_HIGH));
    // Labels the output as BT.709 to match the converted pixels. The progress report goes to
    // stdout, where convert parses it, and the output path must come after the options that apply
    // to it.
    args << QStringLiteral("-color_primaries") << QStringLiteral("bt709") << QStringLiteral("-color_trc")
         << QStringLiteral("bt709") << QStringLiteral("-colorspace") << QStringLiteral("bt709")
         << QStringLiteral("-progress") << QStringLiteral("pipe:1") << QStringLiteral("-nostats")
         << QFileInfo(dst).absoluteFilePath();
    return args;
}

void remove(const QString& path)
{
    QFile::remove(path);
}

void set_free_space_probe(std::function<long long(const QString& dir)> probe)
{
    std::lock_guard lock(g_free_mutex);
    g_free_probe = std::move(probe);
}

} // namespace detail

std::optional<QString> transfer(const QString& path, double timeout)
{
    // With no ffmpeg program there is nothing to ask, and the answer is the same as for standard
    // range.
    if (!QFileInfo(media::ffmpeg_path()).isFile()) return std::nullopt;
    const auto text = media::listing(path, timeout);
    return text ? detail::parse_transfer(*text) : std::nullopt;
}

bool convert(const QString& src, const QString& dst, const QString& kind, int width, int height, double fps,
             double duration, const ProgressCallback& progress_callback, const EventPtr& stop_event, bool use_gpu,
             std::optional<double> until)
{
    // Space and progress are reckoned on the part really converted: 120 seconds with a limit of 10
    // counts as 10. When the duration is unknown (0), the limit stands in for it.
    if (until && *until != 0) duration = duration != 0 ? std::min(duration, *until) : *until;

    const long long need = detail::space_needed(width, height, fps, duration);
    const QString folder = QFileInfo(dst).absolutePath();
    const long long free = free_bytes(folder);
    if (free < need) {
        // The need is rounded up and the free space down, so the message never understates the
        // shortage: 122,000,000 bytes needed shows as 1 GB, 999,999,999 free as 0 GB.
        throw NotEnoughSpace(fill(_("Converting this HDR video needs about {needed} GB free on the drive of "
                                    "the program's cache folder; {available} GB are free."),
                                  {{"needed", need / 1000000000LL + 1}, {"available", free / 1000000000LL}}));
    }

    const QString encoder = renderer::detail::pick_encoder(use_gpu).value_or(QStringLiteral("libopenh264"));
    const QStringList args = detail::convert_args(src, dst, kind, encoder, width, height, fps, until);
    logger().info("HDR ({}) -> SDR copy: {} -> {} ({})", kind, QFileInfo(src).fileName(), QFileInfo(dst).fileName(),
                  encoder);

    ChildProcess child;
    ChildProcess::Options options;
    options.out = ChildProcess::Stream::Pipe;
    options.err = ChildProcess::Stream::Pipe;
    child.start(media::ffmpeg_path(), args, options);

    std::string errors;
    // stderr is drained on its own thread: if it filled up while this thread waited on stdout,
    // ffmpeg would block and neither side would move on. Nothing may escape the lambda, since an
    // exception leaving a thread ends the program.
    std::thread err_reader([&] {
        try {
            errors = child.read_all_stderr();
        } catch (...) {
        }
    });
    std::optional<int> status;
    try {
        // Lives inside the try block so that its thread is joined before the handler below, or
        // anything after the block, touches the child.
        StopWatch watch(stop_event, child);
        std::string pending;
        char buffer[4096];
        // With a duration of 20 seconds, out_time_us=5000000 reports 25. The cap at 99 leaves 100
        // for the moment the finished file has been checked.
        auto handle_line = [&](const std::string& raw) {
            if (!progress_callback || duration <= 0) return;
            const QString line = QString::fromUtf8(raw).trimmed();
            const auto m = progress_pattern().match(line);
            if (!m.hasMatch()) return;
            bool ok = false;
            const double us = m.captured(1).toDouble(&ok);
            if (!ok) return;
            progress_callback(static_cast<int>(std::min(99.0, us / 1000000.0 / duration * 100.0)));
        };
        for (;;) {
            if (stop_event && stop_event->is_set()) break;
            const long n = child.read_stdout(buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t start = 0;
            // A read can end in the middle of a line. Complete lines are handled here and the
            // unfinished rest stays in pending for the next read.
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                if (stop_event && stop_event->is_set()) break;
                handle_line(pending.substr(start, nl - start));
            }
            pending.erase(0, start);
        }
        // The loop may have seen the stop before the watcher did; without this kill, wait could
        // last until ffmpeg finished by itself.
        if (stop_event && stop_event->is_set()) child.kill();
        status = child.wait();
    } catch (...) {
        // Whatever raised here (the progress callback, say): the child, the reader and the
        // partial copy go before the error does.
        child.kill();
        child.wait();
        err_reader.join();
        detail::remove(dst);
        throw;
    }
    // The reader thread writes errors, so the string may be read only after this join.
    err_reader.join();

    // Checked before the exit status: a stop that arrives just as ffmpeg succeeds still discards
    // the copy and returns false.
    if (stop_event && stop_event->is_set()) {
        detail::remove(dst);
        return false;
    }
    // A zero exit status alone is not enough; the file must also exist and hold something.
    if (status && *status == 0 && QFileInfo(dst).isFile() && QFileInfo(dst).size() > 0) {
        if (progress_callback) progress_callback(100);
        return true;
    }
    // Only the last 300 characters of ffmpeg's messages go to the log and the user.
    const QString detail_text = media::decode_output(errors).trimmed().right(300);
    detail::remove(dst);
    logger().error("HDR conversion failed for {}: {}", QFileInfo(src).fileName(), detail_text);
    throw ConversionError(fill(_("Could not convert the HDR colours of this video. {detail}"), {{"detail", detail_text}}));
}

QString work_dir()
{
    const QString dir = QDir(paths::cache_dir()).filePath(QLatin1String(WORK_DIR_NAME));
    if (!platform::ensure_private_folder(dir)) throw std::runtime_error("cannot use the work folder " + dir.toStdString());
    return dir;
}

Prepared prepare(const QString& src, std::optional<double> until,
                 const ProgressCallback& progress_callback, const EventPtr& stop_event, bool use_gpu)
{
    const detail::HeaderFacts facts = detail::probe(src);
    if (!facts.kind) return {};

    const QFileInfo info(src);
    if (!info.exists()) throw std::runtime_error("cannot read the status of " + src.toStdString());
    const CacheKey key{QDir::cleanPath(info.absoluteFilePath()),
                       info.lastModified().toMSecsSinceEpoch() / 1000.0, info.size()};
    {
        Session& s = session();
        std::lock_guard lock(s.mutex);
        // A copy is reused only if it still exists and reaches far enough. One covering 10 seconds
        // serves a request for 5, but not one for 20 or for the whole video.
        const auto it = s.converted.find(key);
        if (it != s.converted.end() && QFileInfo::exists(it->second.path) &&
            (!it->second.covered || (until && *until <= *it->second.covered)))
            return {facts.kind, it->second.path};
    }

    // The name depends on the key alone, so a longer conversion of the same source overwrites the
    // shorter copy. If that is stopped, the file is gone, and the existence check above rejects
    // the old entry.
    const QString dst = QDir(work_dir()).filePath(detail::copy_name(key.path, key.mtime, key.size));
    std::optional<double> covered;
    // Only a limit below a known duration makes a partial copy. For a 60-second source, 10 gives
    // covered = 10, while 90 leaves it empty and converts everything, as does an unknown duration.
    if (until && *until != 0 && facts.duration != 0 && *until < facts.duration) covered = until;

    {
        // The file is this process's from the moment ffmpeg may create it.
        Session& s = session();
        std::lock_guard lock(s.mutex);
        // The path stays listed even if the conversion fails; clean_session then merely tries to
        // remove a file that is not there.
        s.made.insert(dst);
    }
    const bool done = convert(src, dst, *facts.kind, facts.width, facts.height, facts.fps, facts.duration,
                              progress_callback, stop_event, use_gpu, covered);
    // A kind without a path tells the caller that the conversion was stopped, as opposed to the
    // source being standard range.
    if (!done) return {facts.kind, std::nullopt};

    Session& s = session();
    std::lock_guard lock(s.mutex);
    // Recorded only after convert succeeded, replacing any entry for a shorter copy.
    s.converted[key] = CacheEntry{dst, covered};
    return {facts.kind, dst};
}

void clean_stale(const QStringList& output_folders, double older_than_s)
{
    try {
        const QString own = QDir(paths::cache_dir()).filePath(QLatin1String(WORK_DIR_NAME));
        // A work folder that is a link, or not this user's own, is not ours to clear.
        if (!platform::is_link(own) && platform::is_own_folder(own))
            remove_files(own, QDateTime::currentDateTime().addMSecs(static_cast<qint64>(-older_than_s * 1000)));
        std::set<QString> seen;
        for (const QString& output_dir : output_folders) {
            // An empty name would resolve to the current directory.
            if (output_dir.isEmpty()) continue;
            const QString hidden = QDir::cleanPath(QDir(output_dir).filePath(QLatin1String(LEGACY_DIR_NAME)));
            // Cleaned paths make "out" and "out/" the same folder, which is then handled once.
            if (!seen.insert(hidden).second) continue;
            if (platform::is_link(hidden) || !QFileInfo(hidden).isDir()) continue;
            remove_files(hidden, std::nullopt);
            QDir().rmdir(hidden); // once nothing is left in it
        }
    } catch (...) {
    }
}

void clean_session()
{
    try {
        Session& s = session();
        std::set<QString> made;
        {
            std::lock_guard lock(s.mutex);
            // Paths and table are emptied under one lock, so a later prepare finds no entry for a
            // copy about to be deleted; the slower file work follows without the lock.
            made.swap(s.made);
            s.converted.clear();
        }
        std::set<QString> folders;
        for (const QString& path : made) {
            QFile::remove(path);
            folders.insert(QFileInfo(path).absolutePath());
        }
        // A folder still holding another instance's copies is not empty and stays.
        for (const QString& folder : folders) QDir().rmdir(folder);
    } catch (...) {
    }
}

} // namespace veilmark::hdr
