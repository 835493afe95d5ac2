/*
 * Moves a finished temporary file over its target, waiting and trying again while access is
 * denied. The rename and the sleep come in through Ops, so the retry logic can run without a real
 * disk or clock; the public function supplies the system versions.
 */
#include "core/safe_replace.h"

#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/log.h"

namespace veilmark::safe_replace {
namespace {

// Goes through UTF-16 so that names outside the local narrow encoding survive on Windows.
std::filesystem::path fs_path(const QString& p) { return std::filesystem::path(p.toStdU16String()); }

} // namespace

namespace detail {

Ops system_ops()
{
    return {
        [](const QString& from, const QString& to) {
            std::error_code ec;
            std::filesystem::rename(fs_path(from), fs_path(to), ec);
            return ec;
        },
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
    };
}

bool replace_with_retry(const QString& temp_path, const QString& final_path, int attempts, double backoff,
                        const Ops& ops)
{
    const log::Logger& logger = log::get("safe_replace");
    const QString name = QFileInfo(final_path).fileName();
    double delay = backoff;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const std::error_code ec = ops.rename(temp_path, final_path);
        if (!ec) {
            if (attempt > 1) logger.info("replaced {} on attempt {}", name, attempt);
            return true;
        }
        // Only a denied permission is worth waiting for; other errors are thrown at once.
        if (ec != std::errc::permission_denied)
            throw std::filesystem::filesystem_error("cannot replace", fs_path(temp_path), fs_path(final_path), ec);
        if (attempt == attempts) {
            // Sum of the doubling delays: a backoff of 0.5 and 5 attempts wait 0.5 + 1 + 2 + 4 =
            // 7.5 = 0.5 * (2^4 - 1).
            const double waited = backoff * (std::pow(2.0, attempt - 1) - 1.0);
            logger.warning("could not replace {} after {} attempts over {:.0f}s ({})", name, attempt, waited,
                           ec.message());
            return false;
        }
        logger.info("{} is held by another process ({}); retrying in {:.1f}s", name, ec.message(), delay);
        ops.sleep(delay);
        delay *= 2;
    }
    // Reached only when attempts is below 1, in which case no rename was tried.
    return false;
}

} // namespace detail

bool replace_with_retry(const QString& temp_path, const QString& final_path, int attempts, double backoff)
{
    return detail::replace_with_retry(temp_path, final_path, attempts, backoff, detail::system_ops());
}

} // namespace veilmark::safe_replace
