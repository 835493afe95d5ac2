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

} // namespace veilmark
