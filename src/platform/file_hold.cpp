#include "platform/file_hold.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veilmark::platform {

namespace {

// Whether `path` names the file open on `fd`.
bool names_open_file(int fd, const QString& path)
{
    struct stat open_file{};
    struct stat named{};
    if (::fstat(fd, &open_file) != 0 || ::lstat(QFile::encodeName(path).constData(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

} // namespace

int hold_file(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (hold_descriptor(fd, path)) return fd;
    ::close(fd);
    return -1;
}

bool hold_descriptor(int fd, const QString& path)
{
    if (fd < 0) return false;
    // A clean-up removing the file holds it exclusively until it is gone: this waits for it, and
    // the file it removed is no longer the one at `path`. A drive that knows no locks holds
    // nothing, and its file is used all the same.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    return names_open_file(fd, path);
}

void release_hold(int handle)
{
    if (handle >= 0) ::close(handle);
}

bool remove_unheld(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool removed =
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(fd, path) && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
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
