/*
 * Answers where the program and its cache live, preferring an override over the platform's answer.
 * The overrides share one mutex, so they can be changed while other threads ask.
 */
#include "core/paths.h"

#include <QDir>
#include "platform/program_location.h"
#include "platform/user_data_dir.h"
#include <mutex>

namespace veilmark::paths {
namespace {
std::mutex g_mutex;
QString g_override;
QString g_cache_override;
} // namespace

QString program_dir()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.isEmpty()) return g_override;
    }
    // Looked up once, outside the lock; an override set later still wins because it is tested
    // first on each call.
    static const QString dir = platform::executable_dir();
    return dir;
}

void set_program_dir(const QString& dir)
{
    std::lock_guard lock(g_mutex);
    g_override = dir;
}

QString beside_program(const QString& relative)
{
    return QDir(program_dir()).filePath(relative);
}

QString cache_dir()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_cache_override.isEmpty()) return g_cache_override;
    }
    return platform::user_cache_dir(QStringLiteral("Veilmark"));
}

void set_cache_dir(const QString& dir)
{
    std::lock_guard lock(g_mutex);
    g_cache_override = dir;
}

} // namespace veilmark::paths
