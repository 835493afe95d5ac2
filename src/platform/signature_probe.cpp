/*
 * Runs an external check on a program file and hands back its raw output, and starts programs
 * detached from this one. On Windows the check is a hidden PowerShell child: it must start and
 * then end in time, or SignatureProbeError is thrown. Elsewhere the same call throws at once and
 * its arguments go unused.
 */
#include "platform/signature_probe.h"

#include <QProcess>

#ifdef _WIN32
#include <QDir>
#include <QProcessEnvironment>
#endif

namespace veilmark::platform {

#ifdef _WIN32
std::string run_signature_probe(const QString& path, const QString& script, const char* path_variable,
                                double timeout_s)
{
    const QString root = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
    const QString program =
        QDir::toNativeSeparators(root + QStringLiteral("/System32/WindowsPowerShell/v1.0/powershell.exe"));
    // A copy of this process's environment, so the added variable is seen by the child alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(path_variable), path);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
    child.start(program, {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                          QStringLiteral("-Command"), script});
    if (!child.waitForStarted()) throw SignatureProbeError(child.errorString().toStdString());
    if (!child.waitForFinished(static_cast<int>(timeout_s * 1000))) {
        child.kill();
        // Waits for the killed child to end before `child` goes out of scope.
        child.waitForFinished();
        throw SignatureProbeError("no answer within " + std::to_string(static_cast<int>(timeout_s)) + " seconds");
    }
    const QByteArray out = child.readAllStandardOutput();
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}
#else
std::string run_signature_probe(const QString&, const QString&, const char*, double)
{
    throw SignatureProbeError("this system has no code-signature check");
}
#endif

// The explicit empty argument list keeps `path` as one program name, so a path with spaces is not
// split.
void start_detached(const QString& path)
{
    if (!QProcess::startDetached(path, {}))
        throw std::runtime_error("could not start " + path.toStdString());
}

} // namespace veilmark::platform
