#pragma once

#include <QString>
#include <stdexcept>
#include <string_view>

namespace veilmark {

// A failure the user must read: carries one translated sentence, shown as it is.
class UserError : public std::runtime_error
{
public:
    explicit UserError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// The text to show or log for a failure: a UserError's sentence as it stands, else what() read
// as UTF-8.
inline QString error_text(const std::exception& e)
{
    if (const auto* user = dynamic_cast<const UserError*>(&e)) return user->message();
    return QString::fromUtf8(e.what());
}

namespace log {
class Logger;
}

// The words shown for a failure of no known kind.
QString unexpected_failure();

// For a work thread's outermost catch (...): logs the failure being handled as an error under
// `event`, with what() of a std::exception, else "unknown error". Only ever called while an
// exception is being handled.
void log_caught_error(const log::Logger& logger, std::string_view event);

// The same, and returns what the user reads, error_text() for a std::exception, else `otherwise`
// (by default unexpected_failure()). Only ever called while an exception is being handled.
QString caught_error_text(const log::Logger& logger, std::string_view event, const QString& otherwise = {});

} // namespace veilmark
