#pragma once

#include <QString>
#include <fmt/format.h>
#include <string>
#include <string_view>

template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view>
{
    auto format(const QString& s, fmt::format_context& ctx) const
    {
        const QByteArray utf8 = s.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8.constData(), utf8.size()), ctx);
    }
};

namespace veilmark::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// A named logger; every line goes to the rotating log file and to stderr as
// "%(asctime)s %(levelname)-7s %(name)s: %(message)s". Messages use fmt's "{}" fields.
class Logger
{
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void write(Level level, std::string_view message) const;

    template <class... A> void debug(fmt::format_string<A...> f, A&&... a) const
    { write(Level::Debug, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void info(fmt::format_string<A...> f, A&&... a) const
    { write(Level::Info, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void warning(fmt::format_string<A...> f, A&&... a) const
    { write(Level::Warning, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void error(fmt::format_string<A...> f, A&&... a) const
    { write(Level::Error, fmt::format(f, std::forward<A>(a)...)); }
    template <class... A> void critical(fmt::format_string<A...> f, A&&... a) const
    { write(Level::Critical, fmt::format(f, std::forward<A>(a)...)); }

private:
    std::string name_;
};

// The logger of one module, by the name the module logs under.
const Logger& get(const char* name);

} // namespace veilmark::log
