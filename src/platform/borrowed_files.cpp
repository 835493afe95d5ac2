#include "platform/borrowed_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veilmark::platform {

int remove_and_let_go(const QString& path)
{
    struct stat named{};
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0 || !S_ISREG(named.st_mode)) return 0;
    int moved = 0;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            bool number = false;
            const int fd = name.toInt(&number);
            struct stat open_file{};
            if (!number || fd == null_fd || ::fstat(fd, &open_file) != 0) continue;
            if (open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino) continue;
            // dup2 swaps the file under the descriptor in one step: the number never comes free,
            // so nothing else can be opened under it while its owner still writes to it.
            const int flags = ::fcntl(fd, F_GETFD);
            if (::dup2(null_fd, fd) < 0) continue;
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags);
            ++moved;
        }
        ::close(null_fd);
    }
    QFile::remove(path);
    return moved;
}

} // namespace veilmark::platform
