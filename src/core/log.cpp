#include "core/log.h"

#include <QDateTime>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace veilmark::log {
namespace {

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

std::mutex& write_mutex()
{
    static std::mutex m;
    return m;
}

} // namespace

void Logger::write(Level level, std::string_view message) const
{
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")).toStdString();
    const std::string line = fmt::format("{} {:<7} {}: {}\n", stamp, level_name(level), name_, message);
    std::lock_guard lock(write_mutex());
    std::fputs(line.c_str(), stderr);
}

const Logger& get(const char* name)
{
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::lock_guard lock(m);
    auto it = loggers.find(std::string_view(name));
    if (it == loggers.end())
        it = loggers.emplace(name, std::make_unique<Logger>(name)).first;
    return *it->second;
}

} // namespace veilmark::log
