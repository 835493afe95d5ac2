#include "platform/file_hold.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace veilmark::platform {

int hold_file(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    hold_descriptor(fd);
    return fd;
}

void hold_descriptor(int fd)
{
    if (fd >= 0) ::flock(fd, LOCK_SH | LOCK_NB);
}

void release_hold(int handle)
{
    if (handle >= 0) ::close(handle);
}

bool held_elsewhere(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool owned_by_this_user(const QFileInfo& info) { return info.ownerId() == ::geteuid(); }

WriteFailure try_create(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(name.constData());
        return WriteFailure::none;
    }
    switch (errno) {
    case EEXIST:
        return WriteFailure::exists;
    case EROFS:
        return WriteFailure::read_only;
    case EACCES:
    case EPERM:
        return WriteFailure::no_permission;
    case ENOSPC:
    case EDQUOT:
        return WriteFailure::no_space;
    default:
        return WriteFailure::other;
    }
}

} // namespace veilmark::platform
