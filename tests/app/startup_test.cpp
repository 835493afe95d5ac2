// The program's start, one process per case: the interface language it settles on, its start
// record, and the status of a start whose window cannot be built.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_env.h"

namespace veilmark {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one run of the probe left behind: the first two come from its printed lines, the status
// from its exit code and the records from its log. A status of -1 means it did not finish.
struct Start
{
    QString language;
    QString desktop_file;
    int status = -1;
    QStringList main_records; // the "__main__" messages of the log, in order
    QStringList critical;     // every critical record's message
    QString log_path;
};

// Writes a minimal catalogue: the header entry with an empty msgid, then one translated message.
// The header names UTF-8 because the text may hold letters outside ASCII, as the Esperanto one
// does.
void write_po(const QString& path, const QString& translation)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\nmsgid \"Find faces\"\nmsgstr \"");
    f.write(translation.toUtf8());
    f.write("\"\n");
}

// Starts the probe with its own settings, log folder and locale folder (de and it shipped).
Start start(const std::optional<QString>& env_lang, const QString& setting, const QString& system,
            bool refuse_window = false, const QStringList& args = {}, const QString& relaunch_stub = {},
            const QString& cwd = {})
{
    // The whole folder is deleted when this function returns, so everything is read out before
    // then. The log path in the result is good only for comparing, not for opening.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("program/locale"));
    write_po(dir.filePath("program/locale/de.po"), "Gesichter finden");
    write_po(dir.filePath("program/locale/it.po"), "Trova i volti");
    // Two languages Qt ships no translations of: Swedish brings its own beside the program (an
    // empty catalogue is enough to load), Esperanto has none anywhere.
    write_po(dir.filePath("program/locale/sv.po"), "Hitta ansikten");
    write_po(dir.filePath("program/locale/eo.po"), "Trovi vizaĝojn");
    QDir().mkpath(dir.filePath("program/translations"));
    {
        // The block closes the file, so its bytes are on disk before the probe looks for it.
        QFile qm(dir.filePath("program/translations/qtbase_sv.qm"));
        EXPECT_TRUE(qm.open(QIODevice::WriteOnly));
        qm.write(QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd")); // the catalogue's magic alone
    }
    {
        // The block matters here too: the settings are written out when the store is destroyed,
        // which must happen before the probe starts. An empty setting stores no key at all.
        QSettings store(dir.filePath("config/Veilmark/Veilmark.conf"), QSettings::IniFormat);
        if (!setting.isEmpty()) store.setValue("app/language", setting);
    }
    // The probe inherits the test's environment, so each variable that could sway the language is
    // set or removed here; otherwise the result would depend on the machine running the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("LOCALAPPDATA", dir.filePath("local"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VEILMARK_PROBE_PROGRAM_DIR", dir.filePath("program"));
    env.insert("LANGUAGE", system);
    env.insert("LANG", "C.UTF-8");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.remove("VEILMARK_LANG");
    // Inserted only when given, so that a case can also leave the variable unset.
    if (env_lang) env.insert("VEILMARK_LANG", *env_lang);
    if (refuse_window) env.insert("VEILMARK_PROBE_WINDOW", "throw");
    if (!relaunch_stub.isEmpty()) env.insert("VEILMARK_PROBE_RELAUNCH", relaunch_stub);

    QProcess probe;
    probe.setProcessEnvironment(env);
    if (!cwd.isEmpty()) probe.setWorkingDirectory(cwd);
    probe.start(QCoreApplication::applicationDirPath() + "/startup_probe", args);
    Start out;
    // Waits up to 60 seconds. On failure the result goes back with its defaults, so the caller's
    // checks fail as well instead of reading half a run.
    if (!probe.waitForFinished(60000)) {
        ADD_FAILURE() << "the probe did not end";
        return out;
    }
    out.status = probe.exitCode();
    // The offsets are the lengths of the prefixes, 9 for "language=" and 13 for "desktop_file=".
    // Other lines, such as the probe's own "status=", are passed over.
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n'))
        if (line.startsWith("language=")) out.language = line.mid(9);
        else if (line.startsWith("desktop_file=")) out.desktop_file = line.mid(13);
    out.log_path = dir.filePath("local/Veilmark/veilmark.log");
    QFile log(out.log_path);
    // A log that cannot be opened leaves both lists empty, which is why the tests check for that
    // before they take the first record.
    if (log.open(QIODevice::ReadOnly)) {
        for (const QString& line : QString::fromUtf8(log.readAll()).split('\n')) {
            // The marker is 11 characters long with its spaces, so the message starts right after
            // it. A critical record from "__main__" lands in both lists.
            const int main_at = line.indexOf(" __main__: ");
            if (main_at >= 0) out.main_records << line.mid(main_at + 11);
            if (line.contains(" CRITICAL ")) out.critical << line.mid(line.indexOf(": ") + 2);
        }
    }
    return out;
}

TEST(Startup, TheLanguageComesFromTheVariableTheSettingOrTheSystem)
{
    struct Case
    {
        std::optional<QString> env;
        QString setting;
        QString system;
        QString language;
    };
    // The variable beats the setting, and the setting beats the system. "DE" shows that case
    // counts and that an unknown value in the variable gives English, not the setting's "it". "fr"
    // has no catalogue, so the system's it_IT decides. In "en_US:de_DE" the first entry wins,
    // although German is shipped.
    const Case cases[] = {
        {QString("de"), "it", "en_US", "de"},
        {QString("DE"), "it", "en_US", "en"},
        {QString(""), "it", "en_US", "it"},
        {std::nullopt, "fr", "it_IT", "it"},
        {std::nullopt, "system", "en_US:de_DE", "en"},
        {QString("sv"), "", "en_US", "sv"},
        {QString("eo"), "", "en_US", "eo"},
    };
    for (const Case& c : cases) {
        const Start s = start(c.env, c.setting, c.system);
        SCOPED_TRACE(c.env.value_or("(unset)").toStdString() + "/" + c.setting.toStdString());
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.language, c.language);
        const QStringList qt_records = s.main_records.filter("interface language:");
        // English needs no translations, so no such record is written; any other language writes
        // exactly one.
        if (c.language == "en") {
            EXPECT_TRUE(qt_records.isEmpty());
        } else {
            // Qt's own texts come from beside the program, else from Qt's folder.
            const bool qt_has_it =
                QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_" + c.language + ".qm");
            if (c.language == "eo") {
                ASSERT_FALSE(qt_has_it) << "Esperanto stands for a language without Qt's texts";
            }
            const bool loaded = c.language == "sv" || qt_has_it;
            ASSERT_EQ(qt_records.size(), 1);
            EXPECT_EQ(qt_records[0], "interface language: " + c.language + " (Qt translations " +
                                         (loaded ? "loaded" : "not found") + ")");
        }
    }
}

TEST(Startup, TheStartRecordNamesTheLogAndARefusedWindowEndsWithStatusOne)
{
    const Start good = start(std::nullopt, "", "en_US");
    EXPECT_EQ(good.desktop_file, "veilmark") << "the windows are matched to veilmark.desktop";
    ASSERT_FALSE(good.main_records.isEmpty());
    EXPECT_THAT(good.main_records[0].toStdString(), StartsWith("Veilmark starting ("));
    // The log path in the record must be the very file that start() read the records from.
    EXPECT_TRUE(good.main_records[0].endsWith(", log=" + good.log_path + ")")) << good.main_records[0].toStdString();

    // The last argument makes the probe's window builder throw. The exception must be caught by
    // the start, logged as critical and turned into status 1.
    const Start refused = start(std::nullopt, "", "en_US", true);
    EXPECT_EQ(refused.status, 1);
    ASSERT_FALSE(refused.critical.isEmpty());
    EXPECT_THAT(refused.critical[0].toStdString(), HasSubstr("Uncaught exception"));
}

TEST(Startup, ARelaunchStartsWithTheOriginalArgumentsInTheSameFolder)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("record.txt");
    const QString stub = dir.filePath("stub.sh");
    {
        QFile f(stub);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The stub writes its arguments, joined by spaces, on the first line and its working
        // folder on the second.
        f.write(("#!/bin/sh\n{ echo \"$*\"; pwd; } > '" + record + "'\n").toUtf8());
    }
    // Done after the block has closed the file; without the owner's execute permission the stub
    // could not be started.
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dir.filePath("here"));
    // Qt removes "-platform offscreen" from the arguments it processes, so finding it in the
    // record shows that the relaunch used the list as it was first given.
    start(std::nullopt, "", "en_US", false, {"-platform", "offscreen", "--keep"}, stub, dir.filePath("here"));
    QFile f(record);
    // The relaunched stub is a process of its own and may still be starting when the probe has
    // ended, so the record is awaited for up to 200 times 10 ms, two seconds.
    for (int i = 0; i < 200 && !f.exists(); ++i) QThread::msleep(10);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the stub was started";
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    EXPECT_EQ(lines.value(0), "-platform offscreen --keep") << "the toolkit's own options are kept";
    // Both sides are resolved first, since the temporary folder may be reached through a symbolic
    // link and pwd may then print another spelling of it.
    EXPECT_EQ(QDir(lines.value(1)).canonicalPath(), QDir(dir.filePath("here")).canonicalPath());
}

} // namespace
} // namespace veilmark
