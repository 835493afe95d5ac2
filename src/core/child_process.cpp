/*
 * Starts a child with posix_spawn, talks to it over pipes and collects its exit status. start
 * creates the pipes and keeps the parent's ends; callers then use the single read and write calls
 * followed by wait, or communicate, which does the whole exchange under one deadline. The pid and
 * the reaped state are shared under a mutex, so that a kill can't hit a pid the system has given
 * to another process. The status is collected once and then answered from memory, and the
 * destructor kills and reaps a child that still runs.
 */
#include "core/child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/pipe_size.h"
#include "platform/process_exit.h"

extern char** environ;

namespace veilmark {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

// Exit code 3 gives 3, and death by signal 9 gives -9, so a negative result separates a signal
// from an ordinary exit.
int decode_status(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Runs `fn` with SIGPIPE blocked in this thread and swallows a SIGPIPE it raised, so that a
// write to a closed pipe fails with EPIPE instead of ending the process.
template <class Fn> auto without_sigpipe(Fn&& fn)
{
    sigset_t pipe_set;
    sigset_t old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending_before;
    sigpending(&pending_before);
    // A SIGPIPE that was already pending belongs to someone else and must not be swallowed below.
    const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    auto result = fn();
    // The signal calls below may change errno, and callers inspect it after a failed write.
    const int saved_errno = errno;
    if (!was_pending) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            // A zero timeout takes the pending signal without waiting. It must be gone before the
            // old mask returns, or it would be delivered at that moment.
            timespec zero{};
            while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {}
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved_errno;
    return result;
}

// Gives the byte count, 0 at the end of the stream and -1 for an error or a descriptor that isn't
// open. An interrupted read is repeated.
long read_fd(int fd, char* buffer, size_t size)
{
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

std::string read_all(int fd)
{
    std::string all;
    char buffer[65536];
    for (;;) {
        const long n = read_fd(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    return all;
}

} // namespace

ChildProcess::~ChildProcess()
{
    // The kill comes first so that the wait can't hang on a child that would run on; the wait then
    // leaves no zombie behind.
    if (pid_ > 0) {
        kill();
        wait();
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

// Takes the descriptor by reference and sets it to -1, so a second call does nothing. Closing the
// old number again could hit a file opened since.
void ChildProcess::close_fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The pid is stored only after a successful spawn, so a failed start leaves the object free to try
// again. The process ends are closed on each failure path, and an object whose child has ended
// still refuses a second start.
void ChildProcess::start(const QString& program, const QStringList& args, const Options& options)
{
    if (pid_ > 0) throw ChildStartError("child process already started");

    const QByteArray program_bytes = program.toLocal8Bit();
    std::vector<QByteArray> arg_bytes;
    arg_bytes.reserve(static_cast<size_t>(args.size()) + 1);
    arg_bytes.push_back(program_bytes);
    for (const QString& a : args) arg_bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // argv points into arg_bytes, which must stay alive and unchanged until the spawn returns.
    for (QByteArray& a : arg_bytes) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) ::close(p[i]);
    };
    auto make_pipe = [&](int* p) {
        // Close-on-exec keeps the unused ends out of the child. If it inherited the write end of
        // its own stdin, it would never see the end of its input. The copies that dup2 makes on
        // the standard descriptors don't carry the flag.
        if (::pipe2(p, O_CLOEXEC) != 0) {
            // Saved first, because the closes may overwrite errno.
            const int err = errno;
            close_all();
            throw ChildStartError("cannot create a pipe: " + errno_text(err));
        }
    };
    if (options.in == Stream::Pipe) {
        make_pipe(in_pipe);
        if (options.in_pipe_bytes > 0) platform::enlarge_pipe(in_pipe[1], options.in_pipe_bytes);
    }
    if (options.out == Stream::Pipe) make_pipe(out_pipe);
    // A file for stderr takes precedence over options.err, and no pipe is made for it then.
    const bool err_to_file = !options.err_file.isEmpty();
    if (!err_to_file && options.err == Stream::Pipe) make_pipe(err_pipe);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray err_path = options.err_file.toLocal8Bit();
    // Points the child's descriptor `target` at its end of a pipe or at the null device.
    auto route = [&](Stream stream, int pipe_end, int target, int null_mode) {
        if (stream == Stream::Pipe)
            posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
        else if (stream == Stream::Null)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_mode, 0);
    };
    route(options.in, in_pipe[0], STDIN_FILENO, O_RDONLY);
    route(options.out, out_pipe[1], STDOUT_FILENO, O_WRONLY);
    if (err_to_file)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        route(options.err, err_pipe[1], STDERR_FILENO, O_WRONLY);

    // The child starts with no blocked signals and the default SIGPIPE action, whatever this
    // thread has set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // A program with a slash is used as a path as it stands; a bare name is looked up in PATH.
    const int rc = program.contains(QLatin1Char('/'))
        ? ::posix_spawn(&pid, program_bytes.constData(), &actions, &attr, argv.data(), environ)
        : ::posix_spawnp(&pid, program_bytes.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number directly, so errno isn't consulted.
    if (rc != 0) {
        close_all();
        throw ChildStartError("cannot start " + program.toStdString() + ": " + errno_text(rc));
    }

    {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        reaped_ = false;
    }
    // Keep our ends, close the child's.
    in_fd_ = in_pipe[1];
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    out_fd_ = out_pipe[0];
    // While the parent held this write end too, reading the child's output would never reach its
    // end.
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    err_fd_ = err_pipe[0];
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
}

// Returns true only when the pipe has taken every byte; a partial write moves on to the rest.
// False means that stdin isn't open or the write failed, and some bytes may have gone out by then.
bool ChildProcess::write(const char* data, size_t size)
{
    if (in_fd_ < 0) return false;
    return without_sigpipe([&] {
        while (size > 0) {
            const ssize_t n = ::write(in_fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Arises when the descriptor is non-blocking. The poll waits up to 100 ms for
                // room, so the loop doesn't spin.
                if (errno == EAGAIN) {
                    pollfd p{in_fd_, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                    continue;
                }
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    });
}

void ChildProcess::close_stdin() { close_fd(in_fd_); }

long ChildProcess::read_stdout(char* buffer, size_t size) { return read_fd(out_fd_, buffer, size); }
long ChildProcess::read_stderr(char* buffer, size_t size) { return read_fd(err_fd_, buffer, size); }
// Reading one stream to its end can stall if the child meanwhile fills the pipe of the other;
// communicate drains both together.
std::string ChildProcess::read_all_stdout() { return out_fd_ < 0 ? std::string() : read_all(out_fd_); }
std::string ChildProcess::read_all_stderr() { return err_fd_ < 0 ? std::string() : read_all(err_fd_); }

// Gives the decoded status once the child has ended, and nothing when none was started or, without
// `block`, while it still runs.
std::optional<int> ChildProcess::try_reap(bool block)
{
    long pid;
    {
        std::lock_guard lock(mutex_);
        if (pid_ <= 0) return std::nullopt;
        if (reaped_) return decode_status(status_);
        // Copied so that the blocking wait runs without the lock; holding it there would keep kill
        // from ending the very child being waited for.
        pid = pid_;
    }
    if (block) {
        // Waits without reaping, so the pid stays ours (and kill() stays safe) until the
        // reaping below, which happens under the lock.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {}
    }
    std::lock_guard lock(mutex_);
    // Another thread may have reaped the child while the lock was free, and a second waitpid would
    // then fail.
    if (reaped_) return decode_status(status_);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    } while (r == -1 && errno == EINTR);
    if (r == 0) return std::nullopt;
    reaped_ = true;
    // 255 << 8 is the wait status of an exit with code 255, so decode_status gives 255.
    status_ = r == -1 ? (255 << 8) : status; // -1: reaped elsewhere; report a failure
    return decode_status(status_);
}

// Without a timeout it blocks until the child ends. With one, an empty result means the time ran
// out and the child is still running; ending it is left to the caller.
std::optional<int> ChildProcess::wait(std::optional<double> timeout_s)
{
    if (pid_ <= 0) return std::nullopt;
    if (!timeout_s) return try_reap(true);
    const auto deadline = Clock::now() + std::chrono::duration<double>(std::max(0.0, *timeout_s));
    // Woken by the child's end where the system can; otherwise polled, each pause longer.
    const platform::ExitWatch exit_watch(pid_);
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still notices a child that has already
        // ended.
        if (auto status = try_reap(false)) return status;
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // Rounded up: with 300 microseconds left, rounding down would ask for a wait of 0 ms and
        // turn the loop into a busy one.
        if (exit_watch.usable() && exit_watch.wait(std::chrono::ceil<std::chrono::milliseconds>(left))) continue;
        std::this_thread::sleep_for(std::min(pause, left));
        // The pauses run 500, 1000, 2000 and so on up to 16000 microseconds, then stay at 20000.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

bool ChildProcess::finished() { return try_reap(false).has_value(); }

void ChildProcess::kill()
{
    std::lock_guard lock(mutex_);
    // A reaped pid may already belong to another process, so it is tested under the same lock that
    // reaping takes.
    if (pid_ > 0 && !reaped_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

// Feeds stdin and drains both outputs in one poll loop, so neither side can block the other on a
// full pipe. On a timeout the child is killed and reaped, and the output gathered so far is lost
// with the exception.
ChildProcess::Output ChildProcess::communicate(double timeout_s, const std::string& input)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(std::max(0.0, timeout_s));
    Output result;
    size_t written = 0;
    if (in_fd_ >= 0) {
        // With no input the child sees the end of its stdin at once. Otherwise the pipe becomes
        // non-blocking, since a large blocking write could wait on a child that is itself waiting
        // for its output to be read.
        if (input.empty()) close_stdin();
        else ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
    }
    auto timed_out = [&] {
        kill();
        wait();
        throw ChildTimeoutError("the child process did not finish in time");
    };
    char buffer[65536];
    // Runs until the pipes are closed, not until the child exits: a descendant that inherited an
    // output keeps the loop going up to the deadline.
    while (in_fd_ >= 0 || out_fd_ >= 0 || err_fd_ >= 0) {
        const auto now = Clock::now();
        if (now >= deadline) timed_out();
        pollfd fds[3];
        int* owners[3];
        nfds_t count = 0;
        if (in_fd_ >= 0) { fds[count] = {in_fd_, POLLOUT, 0}; owners[count++] = &in_fd_; }
        if (out_fd_ >= 0) { fds[count] = {out_fd_, POLLIN, 0}; owners[count++] = &out_fd_; }
        if (err_fd_ >= 0) { fds[count] = {err_fd_, POLLIN, 0}; owners[count++] = &err_fd_; }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The extra 1 makes up for the truncated fraction, and the clamp keeps the value within
        // int: 0 ms left polls for 1 ms, 5000 for 1000, after which the deadline is tested again.
        const int ready = ::poll(fds, count, static_cast<int>(std::clamp<long long>(left + 1, 1, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            // A reference to the member itself, so closing it here also removes it from the next
            // round's poll set.
            int& fd = *owners[i];
            if (&fd == &in_fd_) {
                const ssize_t n = without_sigpipe(
                    [&] { return ::write(in_fd_, input.data() + written, input.size() - written); });
                if (n > 0) written += static_cast<size_t>(n);
                // Closing after the last byte gives the child its end of input. A child that stops
                // reading early isn't an error: stdin is closed and the rest of the input dropped.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) close_stdin();
            } else {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) (&fd == &out_fd_ ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN)) close_fd(fd);
            }
        }
    }
    // A child may close its outputs and run on, so the exit gets what remains of the same
    // deadline.
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    const auto status = wait(std::max(0.0, left));
    if (!status) timed_out();
    result.returncode = *status;
    return result;
}

// When communicate throws, the destructor of the local child still closes the pipes.
ChildProcess::Output run_child(const QString& program, const QStringList& args, double timeout_s)
{
    ChildProcess child;
    child.start(program, args);
    return child.communicate(timeout_s);
}

} // namespace veilmark
