#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/child_process.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/free_memory.h"

namespace veilmark::test {

QString program_dir() { return QStringLiteral(VEILMARK_BUILD_PROGRAM_DIR); }
QString shared_dir() { return QDir::cleanPath(QStringLiteral(VEILMARK_SHARED_DIR)); }
QString fixture(const QString& name) { return QDir(shared_dir() + QStringLiteral("/fixtures")).filePath(name); }
QString source_dir() { return QStringLiteral(VEILMARK_SOURCE_DIR); }

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs through the project's own child-process runner rather than QProcess: Qt starts its
// children with vfork, which leaves the thread sanitizer blind to the caller's locks afterwards.
bool ffmpeg(const QStringList& args)
{
    QStringList all{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-nostdin")};
    all += args;
    std::string why;
    try {
        const ChildProcess::Output out = run_child(QStringLiteral("ffmpeg"), all, 120.0);
        if (out.returncode == 0) return true;
        why = "exit code " + std::to_string(out.returncode) + "\n" + out.err;
    } catch (const ChildRunError& e) {
        why = e.what();
    }
    ADD_FAILURE() << "ffmpeg " << all.join(QLatin1Char(' ')).toStdString() << "\n" << why;
    return false;
}

void init_environment()
{
    // The program's own heap setting, made as early as the program makes it.
    platform::share_few_heaps();
    // Offscreen unless the caller chose a platform (a run under Xvfb picks xcb for real windows).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The system's interface language is English whatever the machine's: it comes first among
    // the languages Qt reports, before those of LC_ALL or LANG. Tests of other system languages
    // pass their own lists, or start a program of their own.
    qputenv("LANGUAGE", "en_US");
    static QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
    // The user's cache folder (the preview copies' work folder) is the process's own too, and
    // the programs a test starts find the same one. Outside the temporary folder, which tests
    // watch for leftovers, as the user's is.
    static QTemporaryDir cache_home;
    qputenv("XDG_CACHE_HOME", cache_home.path().toUtf8());
    paths::set_cache_dir(QDir(cache_home.path()).filePath(QStringLiteral("Veilmark")));
    // Each test process gets a temporary folder of its own, so tests that look for
    // leftover files are not confused by tests running beside them.
    static QTemporaryDir private_tmp;
    qputenv("TMPDIR", private_tmp.path().toUtf8());
    // Logging as the program sets it up (info and above, to stderr and the log file),
    // with the log folder inside the private temporary folder.
    qputenv("LOCALAPPDATA", private_tmp.filePath(QStringLiteral("appdata")).toUtf8());
    log::setup_logging(log::Level::Info);
    QStandardPaths::setTestModeEnabled(true);
    // Test mode alone would put every test process's settings in one shared file under the
    // home folder; each process keeps its own in its private configuration folder instead.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_home.path());
    paths::set_program_dir(program_dir());
}

} // namespace veilmark::test
