#pragma once

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace veilmark::platform {

// A way to sleep until a child process ends, without reaping it. Open it before checking that
// the child has not been reaped yet: a pid is only given to another process once it has been.
// Where the system cannot wait on a process like this, `usable()` is false and the caller polls.
class ExitWatch
{
public:
    explicit ExitWatch(long pid)
    {
#ifdef SYS_pidfd_open
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
        (void)pid;
#endif
    }
    ~ExitWatch()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    bool usable() const { return fd_ >= 0; }

    // Returns once the child has ended or `limit` has passed, a little after rather than before:
    // true. False at once when the system would not wait, so that the caller does not spin.
    bool wait(std::chrono::milliseconds limit) const
    {
        pollfd p{fd_, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()) + 1)) >= 0) return true;
            if (errno != EINTR) return false;
        }
    }

private:
    int fd_ = -1;
};

} // namespace veilmark::platform
