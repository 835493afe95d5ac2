/*
 * Runs the probe as a child process and talks to it through its pipes: file names arrive on its
 * output along with a line "ready", and closing its input is the signal to end.
 */
#include "support/preview_session.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "core/paths.h"

namespace veilmark::test {

PreviewSession::PreviewSession(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEILMARK_PROBE_CACHE"), paths::cache_dir());
    process_.setProcessEnvironment(env);
    process_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/preview_session_probe"), args);
    QByteArray out;
    // Until it says it holds everything, or it ends without saying so.
    while (!out.contains("ready\n")) {
        // The 60 s apply to each wait, not to the whole start. A probe that exits early also lands
        // here, and files_ then stays empty.
        if (!process_.waitForReadyRead(60000)) {
            ADD_FAILURE() << "the preview session did not get ready: " << out.toStdString()
                          << process_.readAllStandardError().toStdString();
            return;
        }
        // Gathered across reads, since one read may stop in the middle of a line.
        out += process_.readAllStandardOutput();
    }
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty() && line != "ready") files_ << QString::fromLocal8Bit(line);
}

PreviewSession::~PreviewSession()
{
    if (process_.state() != QProcess::NotRunning) kill();
}

void PreviewSession::kill()
{
    process_.kill();
    process_.waitForFinished(-1);
}

void PreviewSession::end()
{
    process_.closeWriteChannel();
    // After a timeout the process is still running until the destructor kills it.
    if (!process_.waitForFinished(60000)) ADD_FAILURE() << "the preview session did not end";
}

} // namespace veilmark::test
