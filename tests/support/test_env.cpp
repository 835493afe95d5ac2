#include "support/test_env.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"

namespace veilmark::test {

QString program_dir() { return QStringLiteral(VEILMARK_BUILD_PROGRAM_DIR); }
QString shared_dir() { return QDir::cleanPath(QStringLiteral(VEILMARK_SHARED_DIR)); }
QString fixture(const QString& name) { return QDir(shared_dir() + QStringLiteral("/fixtures")).filePath(name); }
QString source_dir() { return QStringLiteral(VEILMARK_SOURCE_DIR); }

bool ffmpeg(const QStringList& args)
{
    QProcess p;
    QStringList all{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-nostdin")};
    all += args;
    p.start(QStringLiteral("ffmpeg"), all);
    const bool finished = p.waitForFinished(120000);
    const bool ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    EXPECT_TRUE(ok) << "ffmpeg " << all.join(QLatin1Char(' ')).toStdString() << "\n"
                    << p.readAllStandardError().toStdString();
    return ok;
}

void init_environment()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
    // Each test process gets a temporary folder of its own, so tests that look for
    // leftover files are not confused by tests running beside them.
    static QTemporaryDir private_tmp;
    qputenv("TMPDIR", private_tmp.path().toUtf8());
    // Logging as the program sets it up (info and above, to stderr and the log file),
    // with the log folder inside the private temporary folder.
    qputenv("LOCALAPPDATA", private_tmp.filePath(QStringLiteral("appdata")).toUtf8());
    log::setup_logging(log::Level::Info);
    QStandardPaths::setTestModeEnabled(true);
    paths::set_program_dir(program_dir());
}

} // namespace veilmark::test
