/*
 * Turns log calls into records, gives them to the live captures, and writes those that reach the
 * root level to the rotating file and the error stream. The handlers, the captures and the crash
 * file hang off one State, whose mutex guards them, while two atomics let an unwanted call return
 * without the lock. That mutex is not recursive, so code holding it must not log or call a
 * function that locks it again. Uncaught exceptions end in the same write path; the native crash
 * dump gets a separate file through its raw handle.
 */
#include "core/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "platform/crash_handler.h"
#include "platform/user_data_dir.h"

namespace veilmark::log {
namespace {

struct State
{
    std::mutex mutex;  // one record at a time, across all handlers
    // Warning holds until setup_logging() and again after reset(), so earlier debug and info
    // records are dropped unless a capture is alive.
    std::atomic<int> root_level{static_cast<int>(Level::Warning)};
    // Mirrors the size of capture_list so that enabled() can test for captures without taking the
    // mutex.
    std::atomic<int> captures{0};
    bool configured = false;
    std::unique_ptr<detail::RotatingFile> file;
    std::vector<Capture*> capture_list;
    // Stays open as long as the dump is enabled, because the platform layer holds its raw handle.
    std::unique_ptr<QFile> crash_file;
    std::terminate_handler previous = nullptr;
};

State& state()
{
    // A local static is built on first use, thread-safely, so logging also works from the
    // initializers of other static objects.
    static State s;
    return s;
}

void write_stderr(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The dump must never write into a descriptor that was closed and reused.
void close_crash_file(State& s)
{
    if (!s.crash_file) return;
    platform::disable_crash_dump();
    s.crash_file.reset();
}

[[noreturn]] void on_terminate()
{
    // A second entry, for instance when the logging itself ends in terminate, skips the logging
    // and goes on to the previous handler.
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        try {
            detail::hook(std::current_exception());
        } catch (...) {
        }
    }
    if (std::terminate_handler previous = state().previous) previous();
    // Reached when there is no previous handler or when it returns; a terminate handler must not
    // return.
    std::abort();
}

} // namespace

const char* level_name(Level level)
{
    switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    case Level::Critical: return "CRITICAL";
    }
    return "INFO";
}

std::string format_line(const Record& r)
{
    const QByteArray stamp = r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    // The level is padded to seven characters but never cut: INFO gets three extra blanks,
    // CRITICAL keeps its eight letters.
    std::string line = fmt::format("{} {:<7} {}: {}", std::string_view(stamp.constData(), stamp.size()),
                                   level_name(r.level), r.name, r.message);
    if (!r.error.empty()) {
        line += '\n';
        line += r.error;
        // write() adds the line end itself, so one left over from the error text would show up as
        // a blank line.
        if (line.back() == '\n') line.pop_back();
    }
    return line;
}

bool Logger::enabled(Level level) const
{
    const State& s = state();
    // Relaxed loads are enough for this early filter, since write() tests both values again.
    return static_cast<int>(level) >= s.root_level.load(std::memory_order_relaxed) ||
           s.captures.load(std::memory_order_relaxed) > 0;
}

void Logger::write(Level level, std::string_view message, std::string_view error) const
{
    State& s = state();
    // Decided once, so that a record wanted only by a capture stays out of the file and the error
    // stream.
    const bool to_handlers = static_cast<int>(level) >= s.root_level.load();
    if (!to_handlers && s.captures.load() == 0) return;
    // Built before the lock to keep the string copies outside it; lines of two threads can
    // therefore land slightly out of time order.
    Record record{level, name_, std::string(message), std::string(error), QDateTime::currentDateTime()};
    std::lock_guard lock(s.mutex);
    for (Capture* c : s.capture_list)
        if (level >= c->level_) c->records_.push_back(record);
    if (!to_handlers) return;
    const std::string line = format_line(record) + '\n';
    if (s.file) s.file->write(line);
    write_stderr(line);
}

const Logger& get(const char* name)
{
    static std::mutex m;
    // Entries are never removed and each Logger has its own allocation, so returned references
    // stay valid while the map grows.
    static std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::lock_guard lock(m);
    auto it = loggers.find(std::string_view(name));
    if (it == loggers.end()) it = loggers.emplace(name, std::make_unique<Logger>(name)).first;
    return *it->second;
}

QString log_file_path() { return QDir(detail::log_dir()).filePath(QLatin1String(LOG_FILE)); }

std::optional<QString> setup_logging(Level level)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.configured) return log_file_path();
    // Set before the file is tried, so later calls do not repeat a failed attempt.
    s.configured = true;
    s.root_level = static_cast<int>(level);
    std::optional<QString> result;
    const QString path = log_file_path();
    if (QDir().mkpath(detail::log_dir())) {
        auto file = std::make_unique<detail::RotatingFile>(path, MAX_BYTES, BACKUP_COUNT);
        if (file->open()) {
            s.file = std::move(file);
            result = path;
        }
    }
    return result;
}

void install_excepthook()
{
    State& s = state();
    const std::terminate_handler previous = std::set_terminate(on_terminate);
    // On a repeated call set_terminate() returns on_terminate itself; storing that would make the
    // handler call itself without end.
    if (previous != on_terminate) s.previous = previous;
    detail::enable_native_crash_dump();
}

Capture::Capture(Level level) : level_(level)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capture_list.push_back(this);
    ++s.captures;
}

Capture::~Capture()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The lock makes this wait for a write() that may still be appending to this capture's
    // records.
    std::erase(s.capture_list, this);
    --s.captures;
}

std::vector<Record> Capture::records() const
{
    std::lock_guard lock(state().mutex);
    return records_;
}

std::vector<std::string> Capture::messages(std::string_view logger) const
{
    std::vector<std::string> out;
    // records() returns a copy taken under the lock, so the formatting here runs without it.
    for (const Record& r : records())
        if (logger.empty() || r.name == logger) out.push_back(fmt::format("{} {}: {}", level_name(r.level), r.name, r.message));
    return out;
}

namespace detail {

QString log_dir()
{
    const QString base = qEnvironmentVariable("LOCALAPPDATA");
    return QDir(base.isEmpty() ? platform::user_data_dir() : base).filePath(QLatin1String(APP_NAME));
}

bool crash_file_open()
{
    std::lock_guard lock(state().mutex);
    return state().crash_file != nullptr;
}

void enable_native_crash_dump()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    try {
        close_crash_file(s);
        if (!QDir().mkpath(log_dir())) return;
        auto file = std::make_unique<QFile>(QDir(log_dir()).filePath(QLatin1String(CRASH_FILE)));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) return;
        const QByteArray marker = "\n--- process " + QByteArray::number(QCoreApplication::applicationPid()) +
                                  " started ---\n";
        // The flush moves the marker out of QFile's buffer, which writes through the raw handle
        // would bypass.
        if (file->write(marker) != marker.size() || !file->flush()) return;
        s.crash_file = std::move(file);
        // The state owns the file before its handle is passed on; a local owner would close the
        // descriptor on return.
        if (!platform::enable_crash_dump(s.crash_file->handle())) close_crash_file(s);
    } catch (...) {
        close_crash_file(s);
    }
}

void hook(std::exception_ptr error)
{
    std::string text;
    if (error) {
        try {
            // Rethrowing is how the object behind an exception_ptr is reached, and the type lookup
            // runs inside the handlers, where that exception is current.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            const std::string type = platform::current_exception_type();
            text = (type.empty() ? std::string("exception") : type) + ": " + e.what();
        } catch (...) {
            const std::string type = platform::current_exception_type();
            text = type.empty() ? std::string("unknown exception") : type;
        }
    } else {
        text = "terminate called without an active exception";
    }
    const std::string stack = platform::stack_trace(1);
    if (!stack.empty()) text += "\nStack (most recent call first):\n" + stack;
    get("veilmark").write(Level::Critical, "Uncaught exception", text);
}

struct RotatingFile::Impl
{
    QString path;
    qint64 max_bytes;
    int backup_count;
    QFile file;
};

RotatingFile::RotatingFile(QString path, qint64 max_bytes, int backup_count)
    : d_(new Impl{std::move(path), max_bytes, backup_count, {}})
{
    d_->file.setFileName(d_->path);
}

RotatingFile::~RotatingFile() { delete d_; }

bool RotatingFile::open() { return d_->file.open(QIODevice::WriteOnly | QIODevice::Append); }

void RotatingFile::write(std::string_view line)
{
    if (!d_->file.isOpen()) return;
    // With a limit of 1000000, a file of 999950 bytes rotates before a line of 50 bytes but still
    // takes one of 49. A single line longer than the limit is written whole.
    const qint64 size = d_->file.size();
    // An empty file is never rotated: the copy would hold nothing.
    if (d_->max_bytes > 0 && d_->backup_count > 0 && size > 0 &&
        size + static_cast<qint64>(line.size()) >= d_->max_bytes)
        rotate();
    // rotate() reopens the file, which can fail.
    if (!d_->file.isOpen()) return;
    d_->file.write(line.data(), static_cast<qint64>(line.size()));
    d_->file.flush();
}

void RotatingFile::rotate()
{
    d_->file.close();
    auto copy = [this](int n) { return d_->path + QLatin1Char('.') + QString::number(n); };
    // Runs from the oldest copy down so that nothing is overwritten before it has moved: with
    // three backups, .2 becomes .3, .1 becomes .2, and then the current file becomes .1. Each
    // target is removed first because QFile::rename() does not overwrite.
    for (int i = d_->backup_count - 1; i >= 1; --i) {
        if (!QFileInfo::exists(copy(i))) continue;
        QFile::remove(copy(i + 1));
        QFile::rename(copy(i), copy(i + 1));
    }
    QFile::remove(copy(1));
    QFile::rename(d_->path, copy(1));
    // Append mode matters if the rename failed: the old content is then continued, not truncated.
    open();
}

void reset()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Lets setup_logging() run in full again; live captures and the stored terminate handler are
    // left alone.
    s.configured = false;
    s.file.reset();
    close_crash_file(s);
    s.root_level = static_cast<int>(Level::Warning);
}

} // namespace detail
} // namespace veilmark::log
