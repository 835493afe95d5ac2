#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veilmark::test {

// A folder no file can be written into, by whatever means works for this user: without write
// permission for an ordinary user; as root, whom permissions do not stop, a read-only bind mount.
class UnwritableFolder
{
public:
    UnwritableFolder()
    {
        path_ = dir_.filePath(QStringLiteral("out"));
        QDir().mkpath(path_);
        const QByteArray where = QFile::encodeName(path_);
        if (::geteuid() != 0) {
            ready_ = ::chmod(where.constData(), 0555) == 0;
            expected_ = QStringLiteral("permission");
            return;
        }
        if (::mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) != 0) return;
        mounted_ = true;
        ready_ = ::mount(nullptr, where.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        expected_ = QStringLiteral("read-only");
    }
    ~UnwritableFolder()
    {
        const QByteArray where = QFile::encodeName(path_);
        if (mounted_) ::umount2(where.constData(), MNT_DETACH);
        ::chmod(where.constData(), 0755);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool ready() const { return ready_; }
    const QString& path() const { return path_; }
    // A word the sentence for this folder holds.
    const QString& expected() const { return expected_; }

private:
    QTemporaryDir dir_;
    QString path_;
    QString expected_;
    bool mounted_ = false;
    bool ready_ = false;
};

} // namespace veilmark::test
