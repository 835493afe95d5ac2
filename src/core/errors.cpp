#include "core/errors.h"

#include <exception>

#include "core/i18n.h"
#include "core/log.h"

namespace veilmark {

QString unexpected_failure()
{
    return _("The work stopped on an unexpected failure.");
}

QString caught_error_text(const log::Logger& logger, std::string_view event, const QString& otherwise)
{
    try {
        throw;
    } catch (const std::exception& e) {
        logger.write(log::Level::Error, event, e.what());
        return error_text(e);
    } catch (...) {
        logger.write(log::Level::Error, event, "unknown error");
        return otherwise.isEmpty() ? unexpected_failure() : otherwise;
    }
}

} // namespace veilmark
