#pragma once

#include <QString>
#include <stdexcept>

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

} // namespace veilmark
