/*
 * Starts real programs such as /bin/sh, /bin/cat and /bin/sleep and checks their output, exit
 * status, time limits and failures. run_child covers a whole run in one call. The ChildProcess
 * tests call start() first, then either leave feeding and collecting to communicate() or use
 * write(), close_stdin() and wait() themselves. They need a POSIX system with these programs at
 * the given paths.
 */
#include "core/child_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

using namespace veilmark;

namespace {

// Signal 0 delivers nothing and only looks the process up. A killed but unreaped child still
// counts as existing, so a false result shows that it was reaped too.
bool process_exists(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

} // namespace

TEST(ChildProcess, CapturesBothOutputsAndExitStatus)
{
    const auto r = run_child("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"}, 10);
    EXPECT_EQ(r.returncode, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged)
{
    // No shell may come between: the substitution and the star must arrive as plain text, and echo
    // joins its arguments with single spaces.
    const auto r = run_child("/bin/echo", {"a b", "$(touch x);", "*", "\"q\""}, 10);
    EXPECT_EQ(r.returncode, 0);
    EXPECT_EQ(r.out, "a b $(touch x); * \"q\"\n");
}

TEST(ChildProcess, MissingProgramIsAStartError)
{
    EXPECT_THROW(run_child("/nonexistent/ffmpeg", {}, 10), ChildStartError);
    bool caught_as_run_error = false;
    try {
        run_child("/nonexistent/ffmpeg", {}, 10);
    } catch (const ChildRunError&) { // both failures are caught together
        caught_as_run_error = true;
    }
    EXPECT_TRUE(caught_as_run_error);
}

TEST(ChildProcess, TimeoutKillsAndReapsTheChild)
{
    ChildProcess child;
    child.start("/bin/sleep", {"30"});
    const long pid = child.pid();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(child.communicate(0.2), ChildTimeoutError);
    // Far below the 30 seconds of the sleep, so the child was ended early and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotStall)
{
    // Both amounts exceed what a pipe normally holds. Reading one pipe to its end before touching
    // the other would leave the child blocked on the second and neither side would finish.
    const auto r = run_child(
        "/bin/sh", {"-c", "head -c 1000000 /dev/zero; head -c 1500000 /dev/zero >&2"}, 20);
    EXPECT_EQ(r.returncode, 0);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err.size(), 1500000u);
}

TEST(ChildProcess, FeedsStandardInput)
{
    ChildProcess::Options o;
    o.in = ChildProcess::Stream::Pipe;
    o.err = ChildProcess::Stream::Null;

    ChildProcess child;
    child.start("/bin/cat", {}, o);
    // Large enough that cat's output has to be drained while its input is still being fed.
    const std::string big(300000, 'v');
    const auto r = child.communicate(20, big);
    EXPECT_EQ(r.returncode, 0);
    EXPECT_EQ(r.out, big);

    ChildProcess streamed;
    streamed.start("/bin/cat", {}, o);
    std::string got;
    std::thread reader([&] { got = streamed.read_all_stdout(); });
    EXPECT_TRUE(streamed.write("abc", 3));
    EXPECT_TRUE(streamed.write("def", 3));
    // cat ends only when its input does, so without this call the reader would never see the end
    // of output and join() would hang.
    streamed.close_stdin();
    reader.join();
    EXPECT_EQ(streamed.wait(10), 0);
    EXPECT_EQ(got, "abcdef");
}

#ifdef F_GETPIPE_SZ
// What the child's standard input holds, read through the child's own descriptor 0.
int input_pipe_bytes(const ChildProcess& child)
{
    // Opening the /proc entry gives a second descriptor for the same pipe, whose capacity can then
    // be queried. The -1 returned on failure fails the checks below.
    const int fd = ::open(("/proc/" + std::to_string(child.pid()) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    const int bytes = ::fcntl(fd, F_GETPIPE_SZ);
    ::close(fd);
    return bytes;
}

TEST(ChildProcess, StandardInputPipeHoldsWhatItIsAskedTo)
{
    ChildProcess::Options o;
    o.in = ChildProcess::Stream::Pipe;
    o.out = ChildProcess::Stream::Null;
    o.err = ChildProcess::Stream::Null;
    ChildProcess plain;
    plain.start("/bin/cat", {}, o);
    // Set after plain has started, so that plain keeps the default capacity for comparison.
    o.in_pipe_bytes = 1 << 20;
    ChildProcess sized;
    sized.start("/bin/cat", {}, o);
    EXPECT_EQ(input_pipe_bytes(sized), 1 << 20);
    EXPECT_LT(input_pipe_bytes(plain), 1 << 20);
    EXPECT_GT(input_pipe_bytes(plain), 0);
    for (ChildProcess* child : {&plain, &sized}) {
        child->close_stdin();
        EXPECT_EQ(child->wait(10), 0);
    }
}
#endif

TEST(ChildProcess, WriteToAnEndedChildFailsWithoutEndingThisProcess)
{
    ChildProcess child;
    ChildProcess::Options o;
    o.in = ChildProcess::Stream::Pipe;
    child.start("/bin/true", {}, o);
    // Waiting first makes sure the reading end is gone. Writing to such a pipe raises SIGPIPE,
    // which by default would end the test program.
    EXPECT_EQ(child.wait(10), 0);
    const std::string chunk(1 << 20, 'x');
    EXPECT_FALSE(child.write(chunk.data(), chunk.size()));
}

TEST(ChildProcess, KillFromAnotherThreadEndsABlockingWait)
{
    ChildProcess child;
    child.start("/bin/sleep", {"30"});
    std::thread killer([&] {
        // Gives the main thread time to enter wait() before the kill.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        child.kill();
    });
    // Death by a signal is reported as the negated signal number, here -9.
    EXPECT_EQ(child.wait(), -SIGKILL);
    killer.join();
    child.kill(); // after the reaping: does nothing
    EXPECT_TRUE(child.finished());
}

TEST(ChildProcess, WaitWithTimeLimitReportsARunningChild)
{
    ChildProcess child;
    child.start("/bin/sleep", {"30"});
    EXPECT_FALSE(child.wait(0.05).has_value());
    EXPECT_FALSE(child.finished());
} // the destructor kills and reaps it

TEST(ChildProcess, ErrorOutputToAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("err.txt");
    ChildProcess child;
    ChildProcess::Options o;
    o.err_file = path;
    child.start("/bin/sh", {"-c", "printf problem >&2"}, o);
    EXPECT_EQ(child.communicate(10).returncode, 0);
    // Read only after communicate() has returned the exit status, when the child has written
    // everything.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("problem"));
}
