#include "render/partial_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/i18n.h"

namespace veilmark::renderer {

namespace {

constexpr qsizetype MAX_NAME_BYTES = 255;

std::mutex g_free_mutex;
std::function<long long(const QString&)> g_free_probe;

// Free bytes of the drive holding `folder` for this user; none when they cannot be read or the
// drive is read-only.
std::optional<long long> free_bytes(const QString& folder)
{
    {
        std::lock_guard lock(g_free_mutex);
        if (g_free_probe) return g_free_probe(folder);
    }
    const QStorageInfo info(folder);
    // A drive mounted read-only is refused for that, not for its room.
    if (!info.isValid() || info.isReadOnly()) return std::nullopt;
    return info.bytesAvailable();
}

} // namespace

QString out_of_space_message()
{
    return _("There is not enough free space in the output folder's drive to write this file.");
}

bool out_of_space(const QString& folder, const QString& error_text)
{
    // The system's own words for ENOSPC and EDQUOT, as ffmpeg prints them.
    if (error_text.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive) ||
        error_text.contains(QLatin1String("Disk quota exceeded"), Qt::CaseInsensitive))
        return true;
    try {
        const auto free = free_bytes(folder);
        return free && *free < LOW_SPACE_BYTES;
    } catch (...) {
        return false;
    }
}

namespace detail {

void set_free_space_probe(std::function<long long(const QString& folder)> probe)
{
    std::lock_guard lock(g_free_mutex);
    g_free_probe = std::move(probe);
}

} // namespace detail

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
