/*
 * Builds per-user folder names and creates or checks paths against the effective user id. Paths
 * are examined with lstat, so a link is judged as itself, not by its target.
 */
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace veilmark::platform {

QString per_user_name(const QString& name)
{
    return name + QLatin1Char('-') + QString::number(static_cast<qulonglong>(::geteuid()));
}

bool ensure_private_folder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    // An existing entry is no failure yet; the checks below decide whether it is a real folder of
    // this user.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(native.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Any group or other permission bit triggers the change: 0755 becomes 0700, while 0700 is left
    // as it is.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) return false;
    return true;
}

bool is_own_folder(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool is_link(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<double> own_modification_time(const QString& path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    // Nanoseconds become the fraction: 10 s and 500000000 ns give 10.5.
    return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

} // namespace veilmark::platform
