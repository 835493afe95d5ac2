#include "support/test_files.h"

#include <QFile>
#include <gtest/gtest.h>

#include "core/child_process.h"

namespace veilmark::test {

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush()) return true;
    ADD_FAILURE() << "could not write " << path.toStdString() << " (" << f.errorString().toStdString() << ")";
    return false;
}

// Through the project's own child-process runner, as ffmpeg() runs, so that the thread sanitizer
// keeps seeing the caller's locks.
QString sha256sum(const QString& path)
{
    try {
        const ChildProcess::Output out = run_child(QStringLiteral("sha256sum"), {path}, 30.0);
        if (out.returncode != 0) return {};
        return QString::fromStdString(out.out).section(QLatin1Char(' '), 0, 0);
    } catch (const ChildRunError&) {
        return {};
    }
}

} // namespace veilmark::test
