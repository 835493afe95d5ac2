#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/borrowed_files.h"

namespace veilmark::platform {
namespace {

// A library's log, opened and kept: removing it lets go of the file, and the descriptor its
// owner holds still takes writes.
TEST(BorrowedFiles, ARemovedFileIsLetGoOfWhileItsDescriptorStaysUsable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("debug-1.log"));
    const int kept = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(kept, 0);
    const int second = ::dup(kept);
    ASSERT_GE(second, 0); // without close-on-exec, as dup makes it

    EXPECT_EQ(remove_and_let_go(path), 2);
    EXPECT_FALSE(QFile::exists(path));
    for (const auto& [fd, close_on_exec] : {std::pair{kept, true}, std::pair{second, false}}) {
        struct stat now{};
        ASSERT_EQ(::fstat(fd, &now), 0);
        EXPECT_TRUE(S_ISCHR(now.st_mode)) << "descriptor " << fd << " still holds the removed file";
        EXPECT_EQ(::write(fd, "x", 1), 1);
        EXPECT_EQ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, close_on_exec) << fd;
    }
    ::close(kept);
    ::close(second);

    EXPECT_EQ(remove_and_let_go(path), 0);
    EXPECT_EQ(remove_and_let_go(dir.path()), 0);
    EXPECT_TRUE(QFile::exists(dir.path()));
}

} // namespace
} // namespace veilmark::platform
