#include "render/partial_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>

namespace veilmark::renderer {

namespace {

constexpr qsizetype MAX_NAME_BYTES = 255;

} // namespace

QString create_partial_beside(const QString& target, const QString& suffix)
{
    const QFileInfo info(target);
    const QString tail = QStringLiteral(".partial-XXXXXX.") + suffix;
    QString base = info.completeBaseName();
    auto name = [&] { return QLatin1Char('.') + base + tail; };
    // Shorten by whole characters, so that no character is cut in two.
    while (!base.isEmpty() && name().toUtf8().size() > MAX_NAME_BYTES) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    }
    QTemporaryFile file(info.absoluteDir().filePath(name()));
    file.setAutoRemove(false);
    if (!file.open()) return {};
    return file.fileName();
}

int move_partial_over(const QString& partial, const QString& target)
{
    QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) == 0) return 0;
    const int err = errno;
    QFile::remove(partial);
    return err;
}

ScratchFile::ScratchFile(const QString& pattern)
{
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(pattern));
    file.setAutoRemove(false);
    if (file.open()) path_ = file.fileName();
}

ScratchFile::~ScratchFile()
{
    if (!path_.isEmpty()) QFile::remove(path_);
}

} // namespace veilmark::renderer
