#pragma once

#include <QString>
#include <functional>
#include <system_error>

// Moving a finished file over its destination, waiting out whoever briefly
// holds either file open (sync clients, virus scanners, indexers).
namespace veilmark::safe_replace {

inline constexpr int ATTEMPTS = 6;
inline constexpr double BACKOFF = 0.5;  // seconds before the second attempt; doubles after each

// Renames temp_path over final_path, retrying a refused rename (permission
// denied) with waits of backoff, 2 x backoff, ... seconds. True when the rename
// landed, false when every attempt was refused (temp_path then stays). Any other
// failure throws std::filesystem::filesystem_error at once. The replacement is
// always a rename, never a copy over the destination.
bool replace_with_retry(const QString& temp_path, const QString& final_path, int attempts = ATTEMPTS,
                        double backoff = BACKOFF);

namespace detail {

// The file-system rename and the wait, replaceable in tests.
struct Ops
{
    std::function<std::error_code(const QString& from, const QString& to)> rename;
    std::function<void(double seconds)> sleep;
};
Ops system_ops();

bool replace_with_retry(const QString& temp_path, const QString& final_path, int attempts, double backoff,
                        const Ops& ops);

} // namespace detail
} // namespace veilmark::safe_replace

namespace veilmark {
using safe_replace::replace_with_retry;
} // namespace veilmark
