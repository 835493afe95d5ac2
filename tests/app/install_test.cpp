// The install: `cmake --install` of this build tree into a fresh prefix, the program folder it
// lays out, the desktop entry and icon, and the installed launcher starting the program.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/child_process.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

// Installs the build tree into a new temporary prefix; empty when the install failed.
std::unique_ptr<QTemporaryDir> install()
{
    // The returned object owns the folder and deletes it when destroyed, so a test must hold the
    // pointer for as long as it reads or runs anything below the prefix.
    auto prefix = std::make_unique<QTemporaryDir>();
    const ChildProcess::Output out = run_child(QStringLiteral(VEILMARK_CMAKE_COMMAND),
                                               {"--install", VEILMARK_BUILD_DIR, "--prefix", prefix->path()}, 120);
    if (out.returncode != 0) {
        // ADD_FAILURE records the failure without leaving the function; the null pointer is what
        // makes ASSERT_TRUE end the calling test.
        ADD_FAILURE() << "cmake --install: " << out.out << out.err;
        return nullptr;
    }
    return prefix;
}

// Every file, folder and link below root, as paths relative to it, sorted.
QStringList tree(const QString& root)
{
    QStringList out;
    // System also lists links whose target is gone. Links are not followed, so a linked folder
    // counts as one name and its contents stay out of the list.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, so two equal trees could differ as lists without this.
    out.sort();
    return out;
}

TEST(Install, TheProgramFolderIsLaidOutAsInTheBuildTreeWithItsEntryAndIcon)
{
    const auto prefix = install();
    ASSERT_TRUE(prefix);
    const QDir root(prefix->path());
    const QString program = root.filePath("lib/veilmark");

    const QStringList installed = tree(program);
    EXPECT_EQ(installed, tree(test::program_dir()));
    // The comparison above would also pass if both trees lacked the same item, so the main items
    // are asked for by name.
    for (const char* name : {"veilmark", "models", "assets", "locale", "translations", "lib"})
        EXPECT_TRUE(installed.contains(name)) << name;
    const QFileInfo ffmpeg(program + "/assets/ffmpeg");
    EXPECT_TRUE(ffmpeg.isSymLink()) << "ffmpeg stays the system's";
    // Both links must lead to the same target, so a link into the build tree or a copied binary
    // would fail here.
    EXPECT_EQ(ffmpeg.symLinkTarget(), QFileInfo(test::program_dir() + "/assets/ffmpeg").symLinkTarget());
    EXPECT_TRUE(ffmpeg.isExecutable());

    const QFileInfo launcher(root.filePath("bin/veilmark"));
    EXPECT_TRUE(launcher.isExecutable());
    // Canonical paths resolve links, so the launcher may be a link as long as it ends at the
    // program in the program folder. A missing file would give an empty path; the check above
    // rules that out for the launcher.
    EXPECT_EQ(launcher.canonicalFilePath(), QFileInfo(program + "/veilmark").canonicalFilePath());

    const QString icon = root.filePath("share/icons/hicolor/scalable/apps/veilmark.svg");
    EXPECT_TRUE(QSvgRenderer(icon).isValid()) << icon.toStdString();

    const QString entry = root.filePath("share/applications/veilmark.desktop");
    const ChildProcess::Output check = run_child(QStringLiteral("desktop-file-validate"), {entry}, 30);
    EXPECT_EQ(check.returncode, 0) << check.out << check.err;
    // The validator can print hints and still exit with 0, so its output is checked as well as its
    // exit code.
    EXPECT_EQ(check.out + check.err, "") << "no warnings or hints either";
    const QStringList lines = QString::fromUtf8(test::read_file(entry)).split('\n');
    // Each text must match a whole line. Exec holds the launcher's absolute path in quotes, so it
    // depends on the prefix chosen for this install.
    for (const QString& line : {QString("Name=Veilmark"), QString("Icon=veilmark"), QString("Terminal=false"),
                                QString("StartupWMClass=Veilmark"),
                                QString("Exec=\"%1\"").arg(launcher.absoluteFilePath())})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
}

TEST(Install, TheInstalledLauncherStartsTheProgramWithItsEngine)
{
    const auto prefix = install();
    ASSERT_TRUE(prefix);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The home and the config, data and cache folders all point into a temporary folder, so the
    // run neither reads nor changes the user's own settings.
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("LOCALAPPDATA", home.filePath("local"));
    env.remove("VEILMARK_LANG");

    QProcess veilmark;
    veilmark.setProcessEnvironment(env);
    veilmark.setWorkingDirectory(home.path());
    veilmark.start(QDir(prefix->path()).filePath("bin/veilmark"), {});
    ASSERT_TRUE(veilmark.waitForStarted(10000));
    // The start line, then the engine probe, which loads ONNX Runtime from lib/ and the face
    // network from models/ beside the installed program.
    QString said;
    QElapsedTimer clock;
    clock.start();
    // Three things end the wait: the engine line, 60 s, or the program's exit. An early crash
    // therefore fails the test soon, with the collected text in the message.
    while (!said.contains("face detection engine: ") && clock.elapsed() < 60000 &&
           veilmark.state() == QProcess::Running) {
        veilmark.waitForReadyRead(500);
        said += QString::fromUtf8(veilmark.readAllStandardError());
    }
    veilmark.kill();
    // The process has to be gone before the temporary folders it runs from are deleted.
    veilmark.waitForFinished(10000);
    EXPECT_TRUE(said.contains(" INFO    __main__: Veilmark starting (")) << said.toStdString();
    EXPECT_TRUE(said.contains("face detection engine: cpu (processor)")) << said.toStdString();
}

} // namespace
} // namespace veilmark
