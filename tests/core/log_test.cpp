/*
 * Tests the log module: line format, setup of the file under LOCALAPPDATA, the stderr fallback,
 * rotation, and what a crash leaves behind. Logging is configured once for the whole process, so
 * the fixtures point LOCALAPPDATA at a temporary folder and reset the module before and after each
 * of their tests. The crash tests let a child process set up logging and die, then the parent
 * reads the files it left in a folder both know through an environment variable.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <stdexcept>

#include "core/log.h"
#include "support/test_env.h"

namespace veilmark::log {
namespace {

using test::read_file;

// Level names are padded to seven columns, so INFO is followed by four blanks and DEBUG by three;
// CRITICAL has eight letters and pushes the name one column on. The newline that ends the error
// text is dropped.
TEST(LogFormat, LinesLookLikePythonLogging)
{
    // The 987 milliseconds would round up to 09:05:01; the expected lines say 09:05:00, so the
    // fraction is cut off.
    const QDateTime at(QDate(2026, 1, 31), QTime(9, 5, 0, 987));
    struct Case { Level level; const char* name; const char* message; const char* error; const char* line; };
    const Case cases[] = {
        {Level::Info, "safe_replace", "replaced a.mp4 on attempt 3", "",
         "2026-01-31 09:05:00 INFO    safe_replace: replaced a.mp4 on attempt 3"},
        {Level::Error, "mux", "failed", "", "2026-01-31 09:05:00 ERROR   mux: failed"},
        {Level::Warning, "x", "w", "", "2026-01-31 09:05:00 WARNING x: w"},
        {Level::Debug, "x", "d", "", "2026-01-31 09:05:00 DEBUG   x: d"},
        {Level::Critical, "veilmark", "Uncaught exception", "std::runtime_error: boom\n  frame\n",
         "2026-01-31 09:05:00 CRITICAL veilmark: Uncaught exception\nstd::runtime_error: boom\n  frame"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_line({c.level, c.name, c.message, c.error, at}), c.line);
}

// A log folder of its own under LOCALAPPDATA; logging unconfigured before and after.
class LogFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        detail::reset();
        // Has to be set before a test calls setup_logging, which derives the log folder from it.
        qputenv("LOCALAPPDATA", dir_.path().toUtf8());
    }
    void TearDown() override
    {
        detail::reset();
        qunsetenv("LOCALAPPDATA");
    }
    // Gives the path without creating it; tests that need the folder beforehand make it
    // themselves.
    QString folder() const { return dir_.filePath(QStringLiteral("Veilmark")); }
    QTemporaryDir dir_;
};

TEST_F(LogFolder, FolderComesFromLocalAppDataOrTheUserDataFolder)
{
    EXPECT_EQ(detail::log_dir(), folder());
    EXPECT_EQ(log_file_path(), QDir(folder()).filePath(QStringLiteral("veilmark.log")));
    EXPECT_FALSE(QFileInfo::exists(folder()));  // nothing created
    // An empty variable counts as unset. The fallback folder has the same last name, so the second
    // check is what shows that it lies elsewhere.
    qputenv("LOCALAPPDATA", "");
    EXPECT_EQ(QFileInfo(detail::log_dir()).fileName(), QStringLiteral("Veilmark"));
    EXPECT_NE(detail::log_dir(), folder());
}

// Three records give two lines: the level is fixed by the first setup, so the debug record stays
// out even though the second call asks for Debug.
TEST_F(LogFolder, SetupWritesOnceAtInfoAndAbove)
{
    const std::optional<QString> path = setup_logging();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, log_file_path());
    EXPECT_EQ(setup_logging(Level::Debug), log_file_path());  // changes nothing
    get("core_test").debug("hidden {}", 1);
    get("core_test").info("shown {} {}", 2, QStringLiteral("ünï"));
    get("core_test").warning("warned");
    // The file is read while logging is still active, so a record must have reached it by the time
    // the logging call returns.
    const QString text = QString::fromUtf8(read_file(*path));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} INFO    core_test: shown 2 ünï$"));
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" WARNING core_test: warned")));
}

// LOCALAPPDATA names a plain file here, so no folder can be made beneath it. Setup then returns no
// path, yet records still reach stderr, and turning on the crash dump leaves its file closed
// without failing.
TEST_F(LogFolder, UncreatableFolderStillLogsToStderr)
{
    QFile blocker(dir_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("LOCALAPPDATA", blocker.fileName().toUtf8());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setup_logging());
    get("core_test").info("still here");
    detail::enable_native_crash_dump();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" INFO    core_test: still here\n"), std::string::npos) << err;
    EXPECT_FALSE(detail::crash_file_open());
    // A later call reports the path although the first could open no file there, so its result
    // does not prove that a log file exists.
    EXPECT_EQ(setup_logging(), log_file_path());
}

// The old file holds exactly MAX_BYTES, so any further record would cross the limit. It moves
// whole to ".1" and the new run starts a fresh file.
TEST_F(LogFolder, OversizedFileOfAnEarlierRunRotatesFirst)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString path = log_file_path();
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(MAX_BYTES, 'x'));
    old.close();
    ASSERT_TRUE(setup_logging());
    get("core_test").info("first of the new run");
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), MAX_BYTES);
    EXPECT_TRUE(read_file(path).endsWith("core_test: first of the new run\n"));
}

// With a limit of 100 bytes, lines a and b make 80 and c would make 120, so the file rotates
// before c is written. Ten lines make five pairs, and the live file plus three copies hold the
// last four.
TEST_F(LogFolder, RotationKeepsThreeCopies)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString path = log_file_path();
    detail::RotatingFile file(path, 100, 3);
    ASSERT_TRUE(file.open());
    // Lines of 40 bytes: two to a file.
    for (char c : std::string("abcdefghij")) file.write(std::string(39, c) + '\n');
    // Files hold ij, gh, ef, cd; ab is gone.
    EXPECT_EQ(read_file(path), QByteArray(39, 'i') + '\n' + QByteArray(39, 'j') + '\n');
    EXPECT_EQ(read_file(path + QStringLiteral(".1")), QByteArray(39, 'g') + '\n' + QByteArray(39, 'h') + '\n');
    EXPECT_EQ(read_file(path + QStringLiteral(".2")), QByteArray(39, 'e') + '\n' + QByteArray(39, 'f') + '\n');
    EXPECT_EQ(read_file(path + QStringLiteral(".3")), QByteArray(39, 'c') + '\n' + QByteArray(39, 'd') + '\n');
    // Four files in all, so the oldest pair was deleted and not kept under a fourth number.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 4);
    // A record that alone exceeds the limit goes into a fresh file, never a rotated empty one.
    detail::RotatingFile big(QDir(folder()).filePath(QStringLiteral("big.log")), 10, 3);
    ASSERT_TRUE(big.open());
    big.write(std::string(30, 'z') + '\n');
    EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("big.log.1"))));
}

// The reset between the two calls stands in for a new run. The second call must append and not
// truncate; both markers carry the same process id because it is one process.
TEST_F(LogFolder, CrashMarkerOncePerEnabledRun)
{
    detail::enable_native_crash_dump();
    ASSERT_TRUE(detail::crash_file_open());
    detail::reset();
    detail::enable_native_crash_dump();
    detail::reset();
    const QByteArray marker = "\n--- process " + QByteArray::number(QCoreApplication::applicationPid()) +
                              " started ---\n";
    EXPECT_EQ(read_file(QDir(folder()).filePath(QStringLiteral("crash.log"))), marker + marker);
}

TEST(LogHook, UncaughtExceptionIsLoggedAtCritical)
{
    Capture capture;
    detail::hook(std::make_exception_ptr(std::invalid_argument("bad value")));
    const std::vector<Record> records = capture.records();
    // Must be fatal, since the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Critical);
    EXPECT_EQ(records[0].name, "veilmark");
    EXPECT_EQ(records[0].message, "Uncaught exception");
    // rfind with position 0 is a prefix test: it gives 0 if the text starts with type and message,
    // and npos otherwise. What follows them is left open.
    EXPECT_EQ(records[0].error.rfind("std::invalid_argument: bad value", 0), 0u) << records[0].error;
}

// Raising the signal avoids a real bad memory access, which the compiler could treat as undefined
// and remove. abort keeps the noreturn promise should raise come back.
[[noreturn]] void segfault()
{
    std::raise(SIGSEGV);
    std::abort();
}

void thrower() { throw std::runtime_error("escaped"); }
// The volatile pointer hides the target from the compiler, so the throw stays a real call that it
// cannot fold into the caller.
void (*volatile g_thrower)() = thrower;
// An exception leaving a noexcept function goes straight to std::terminate. Thrown plainly, it
// would be caught by the death test's own handling first.
void throw_through_noexcept() noexcept { g_thrower(); }

// The death test's child runs the test again from its start, so it takes the
// parent's folder from the environment instead of making one of its own.
class CrashDump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        detail::reset();
        QString base = qEnvironmentVariable("VEILMARK_TEST_CRASH_DIR");
        // The parent finds the variable empty, makes the folder and exports its path. The child
        // inherits the variable and skips this block, so its own_ stays null and the folder's
        // lifetime rests with the parent.
        if (base.isEmpty()) {
            own_ = std::make_unique<QTemporaryDir>();
            ASSERT_TRUE(own_->isValid());
            base = own_->path();
            qputenv("VEILMARK_TEST_CRASH_DIR", base.toUtf8());
        }
        qputenv("LOCALAPPDATA", base.toUtf8());
        folder_ = QDir(base).filePath(QStringLiteral("Veilmark"));
    }
    void TearDown() override
    {
        detail::reset();
        qunsetenv("LOCALAPPDATA");
        // Without this the next crash test would take the path of a folder that has already been
        // deleted.
        qunsetenv("VEILMARK_TEST_CRASH_DIR");
    }
    QString folder() const { return folder_; }
    std::unique_ptr<QTemporaryDir> own_;
    QString folder_;
};

TEST_F(CrashDump, FatalSignalLeavesTheStackInTheCrashFile)
{
    EXPECT_EXIT(
        {
            setup_logging();
            install_excepthook();
            segfault();
        },
        testing::KilledBySignal(SIGSEGV), "");
    const QString dump = QString::fromUtf8(read_file(QDir(folder()).filePath(QStringLiteral("crash.log"))));
    // Asks for the process marker, the signal, the thread heading and at least three stack lines,
    // without fixing any frame's text, which varies with the build.
    const QRegularExpression shape(QStringLiteral(
        "^\\n--- process \\d+ started ---\\nFatal signal 11 \\(Segmentation fault\\)\\n\\n"
        "Current thread \\d+ \\(most recent call first\\):\\n(.+\\n){3,}"));
    EXPECT_TRUE(shape.match(dump).hasMatch()) << dump.toStdString();
}

// The exception ends in terminate, so two files are checked: the log for the critical record, and
// the crash file for the abort signal that follows it. "escaped" is matched against the child's
// stderr.
TEST_F(CrashDump, UncaughtExceptionIsLoggedThenAborts)
{
    EXPECT_EXIT(
        {
            setup_logging();
            install_excepthook();
            throw_through_noexcept();
        },
        testing::KilledBySignal(SIGABRT), "escaped");
    const QString log = QString::fromUtf8(read_file(log_file_path()));
    EXPECT_TRUE(log.contains(QStringLiteral(" CRITICAL veilmark: Uncaught exception\nstd::runtime_error: escaped\n")))
        << log.toStdString();
    const QString dump = QString::fromUtf8(read_file(QDir(folder()).filePath(QStringLiteral("crash.log"))));
    EXPECT_TRUE(dump.contains(QStringLiteral("Fatal signal 6 (Aborted)"))) << dump.toStdString();
}

} // namespace
} // namespace veilmark::log
