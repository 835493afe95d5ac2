/*
 * Logs the exception being handled and turns it into text for the user, rethrowing it inside a
 * nested try to learn its type.
 */
#include "core/errors.h"

#include <exception>

#include "core/i18n.h"
#include "core/log.h"

namespace veilmark {

QString unexpected_failure()
{
    return _("The work stopped on an unexpected failure.");
}

void log_caught_error(const log::Logger& logger, std::string_view event)
{
    try {
        throw;
    } catch (const std::exception& e) {
        logger.write(log::Level::Error, event, e.what());
    } catch (...) {
        logger.write(log::Level::Error, event, "unknown error");
    }
}

QString caught_error_text(const log::Logger& logger, std::string_view event, const QString& otherwise)
{
    // That call catches its own rethrow, so the same exception is still current for the throw
    // below.
    log_caught_error(logger, event);
    try {
        throw;
    } catch (const std::exception& e) {
        return error_text(e);
    } catch (...) {
        return otherwise.isEmpty() ? unexpected_failure() : otherwise;
    }
}

} // namespace veilmark
