#pragma once

#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace veilmark {

// Either failure of a child-process run; callers that treat both alike catch this.
class ChildRunError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The program could not be started (missing, not executable, refused by the system).
class ChildStartError : public ChildRunError
{
public:
    using ChildRunError::ChildRunError;
};

// The time limit ran out; the child has been killed and waited for.
class ChildTimeoutError : public ChildRunError
{
public:
    using ChildRunError::ChildRunError;
};

// One child process, started from an argument vector (never through a shell), with optional
// pipes to its standard input, output and error. kill() may be called from any thread at any
// time; the other operations belong to whoever owns the object (one reader per pipe).
// The destructor kills a child that is still running and waits for it.
class ChildProcess
{
public:
    // Where one of the child's standard streams goes.
    enum class Stream { Pipe, Null, Inherit };

    struct Options
    {
        Stream in = Stream::Null;
        Stream out = Stream::Pipe;
        Stream err = Stream::Pipe;
        // When set, standard error is written to this file (created or truncated) instead.
        QString err_file;
        // Above 0: the pipe to standard input is asked to hold this many bytes (where the system
        // sizes pipes and allows it), for writers that hand the child large blocks.
        int in_pipe_bytes = 0;
    };

    // What a finished run left: exit status (negative signal number when killed by a signal)
    // and the complete bytes of both outputs.
    struct Output
    {
        int returncode = 0;
        std::string out;
        std::string err;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args`. Raises ChildStartError when it cannot be started.
    void start(const QString& program, const QStringList& args, const Options& options);
    void start(const QString& program, const QStringList& args) { start(program, args, Options{}); }

    long pid() const { return pid_; }

    // Writes all bytes to the child's standard input; false when the pipe is closed (the child
    // ended or closed its input). Never raises SIGPIPE in this process.
    bool write(const char* data, size_t size);
    void close_stdin();

    // Blocking reads of up to `size` bytes: the count read, 0 at the end, -1 on an error.
    long read_stdout(char* buffer, size_t size);
    long read_stderr(char* buffer, size_t size);
    // Reads a pipe to its end.
    std::string read_all_stdout();
    std::string read_all_stderr();

    // Waits for the child to end: its exit status, or none when `timeout_s` ran out first.
    // No timeout waits as long as it takes.
    std::optional<int> wait(std::optional<double> timeout_s = std::nullopt);
    // True once the child has ended (reaps it when it has).
    bool finished();
    // Kills the child (SIGKILL) unless it has already been waited for. Safe from any thread.
    void kill();

    // Feeds `input` to standard input (when it is a pipe), reads both output pipes to their ends
    // and waits for the child. When `timeout_s` runs out, kills and reaps the child and raises
    // ChildTimeoutError.
    Output communicate(double timeout_s, const std::string& input = {});

private:
    std::optional<int> try_reap(bool block);
    static void close_fd(int& fd);

    std::mutex mutex_; // guards pid_ validity (reaped_, status_) against kill() from other threads
    long pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
};

// Starts `program` with `args`, standard input from the null device, both outputs captured, and
// waits at most `timeout_s` seconds. Raises ChildStartError or ChildTimeoutError.
ChildProcess::Output run_child(const QString& program, const QStringList& args, double timeout_s);

} // namespace veilmark
