#pragma once

#include <QDateTime>
#include <QString>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view>
{
    auto format(const QString& s, fmt::format_context& ctx) const
    {
        const QByteArray utf8 = s.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8.constData(), utf8.size()), ctx);
    }
};

// Named loggers writing into one rotating log file in the per-user folder and to
// the standard error stream, plus the handlers of uncaught errors and crashes.
namespace veilmark::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

inline constexpr const char* APP_NAME = "Veilmark";
inline constexpr const char* LOG_FILE = "veilmark.log";
inline constexpr const char* CRASH_FILE = "crash.log";
inline constexpr qint64 MAX_BYTES = 1000000;
inline constexpr int BACKUP_COUNT = 3;

// One log record as the handlers receive it.
struct Record
{
    Level level;
    std::string name;
    std::string message;
    std::string error;  // description and stack of an attached error, or empty
    QDateTime time;     // local time of creation
};

// "%(asctime)s %(levelname)-7s %(name)s: %(message)s" with the time as
// "%Y-%m-%d %H:%M:%S", the attached error on the following lines; no line end.
std::string format_line(const Record& record);
const char* level_name(Level level);

// A named logger; messages use fmt's "{}" fields.
class Logger
{
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // True when a record of this level would reach a handler.
    bool enabled(Level level) const;
    void write(Level level, std::string_view message) const { write(level, message, {}); }
    // A record carrying an error whose description follows the message.
    void write(Level level, std::string_view message, std::string_view error) const;

    template <class... A> void debug(fmt::format_string<A...> f, A&&... a) const
    { if (enabled(Level::Debug)) write(Level::Debug, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void info(fmt::format_string<A...> f, A&&... a) const
    { if (enabled(Level::Info)) write(Level::Info, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void warning(fmt::format_string<A...> f, A&&... a) const
    { if (enabled(Level::Warning)) write(Level::Warning, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void error(fmt::format_string<A...> f, A&&... a) const
    { if (enabled(Level::Error)) write(Level::Error, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void critical(fmt::format_string<A...> f, A&&... a) const
    { if (enabled(Level::Critical)) write(Level::Critical, fmt::format(f, std::forward<A>(a)...)); }

private:
    std::string name_;
};

// The logger of one module, by the name the module logs under.
const Logger& get(const char* name);

// Configures logging once per process: the root level, the rotating log file and
// the standard error stream. Returns the log file's path, or nothing when its
// folder or file cannot be created (then only the error stream receives lines).
// Later calls change nothing and return log_file_path(). Before it, records at
// warning and above go to the error stream only.
std::optional<QString> setup_logging(Level level = Level::Info);

// Logs uncaught exceptions (std::terminate) at critical through the logger
// "veilmark" before the previous handler runs, then enables the crash dump.
void install_excepthook();

// The per-user log folder ("Veilmark" under LOCALAPPDATA, else under the user's
// data folder) and the log file in it. Neither creates anything.
QString log_file_path();

// Collects every record of at least `level` while it lives, whatever the root
// level (for tests).
class Capture
{
public:
    explicit Capture(Level level = Level::Debug);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // The records as "LEVEL name: message", optionally of one logger only.
    std::vector<std::string> messages(std::string_view logger = {}) const;

private:
    friend class Logger;
    Level level_;
    std::vector<Record> records_;
};

namespace detail {

QString log_dir();
// Opens "crash.log" for appending, writes this run's marker line and enables
// the native crash dump into it; every failure is swallowed.
void enable_native_crash_dump();
// True while the crash file is open.
bool crash_file_open();
// Logs an uncaught exception at critical through "veilmark".
void hook(std::exception_ptr error);

// A log file that rotates into numbered copies (".1" newest) before a record
// would take it to `max_bytes` or more.
class RotatingFile
{
public:
    RotatingFile(QString path, qint64 max_bytes, int backup_count);
    ~RotatingFile();
    bool open();
    // Writes one formatted line (with its line end), rotating first if needed.
    void write(std::string_view line);

private:
    void rotate();
    struct Impl;
    Impl* d_;
};

// Back to the unconfigured state: handlers detached, the crash dump disabled
// and its file closed. Tests only.
void reset();

} // namespace detail
} // namespace veilmark::log
