/*
 * Stamps a file with its size and modification time in nanoseconds, or returns none when the path
 * is unusable or a lookup fails.
 */
#include "detection/analysis_params.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace veilmark::batch {

std::optional<FileStamp> file_stamp(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0))) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path p(path.toStdU16String());
    const std::filesystem::file_status status = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    // file_size is only meaningful for regular files, so a directory is stamped with size 0 and
    // its modification time.
    const auto size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(p, ec) : 0;
    if (ec) return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    return FileStamp{static_cast<long long>(size), ns};
}

} // namespace veilmark::batch
