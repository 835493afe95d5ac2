#include "render/partial_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "platform/file_hold.h"

namespace veilmark::renderer {

namespace {

constexpr qsizetype MAX_NAME_BYTES = 255;

std::mutex g_free_mutex;
std::function<long long(const QString&)> g_free_probe;

// The partial files this process made, each held by a descriptor with a shared lock on it until
// it takes its target's name or is gone.
std::mutex g_held_mutex;
std::map<QString, int> g_held;

// Holds a file this process just made; false when another instance's clean-up removed it
// before the hold was taken.
bool hold_partial(const QString& path)
{
    const int fd = platform::hold_file(path);
    if (fd < 0) return false;
    std::lock_guard lock(g_held_mutex);
    if (const auto old = g_held.find(path); old != g_held.end()) platform::release_hold(old->second);
    g_held[path] = fd;
    return true;
}

void release_partial(const QString& path)
{
    std::lock_guard lock(g_held_mutex);
    if (const auto it = g_held.find(path); it != g_held.end()) {
        platform::release_hold(it->second);
        g_held.erase(it);
    }
}

// Removes the regular files of `folder` owned by this user and held by nobody whose names match
// `held_kinds` (files a running instance holds for as long as it uses them: unheld, they are a
// killed run's, whatever their age) or `unheld_kinds` (files that carry no hold: only once
// older than `older_than_s`). What it removed is logged, as `what`, with their count.
int clean_matching(const QString& folder, const QRegularExpression& held_kinds, const QRegularExpression& unheld_kinds,
                   double older_than_s, const char* what)
{
    if (folder.isEmpty()) return 0;
    const QDir dir(folder);
    if (!dir.exists()) return 0;
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addMSecs(-static_cast<qint64>(older_than_s * 1000.0));
    int removed = 0;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        try {
            const bool held_kind = held_kinds.match(entry.fileName()).hasMatch();
            if (!held_kind && !unheld_kinds.match(entry.fileName()).hasMatch()) continue;
            if (entry.isSymLink() || !entry.isFile()) continue;
            if (!platform::owned_by_this_user(entry)) continue;
            if (!held_kind && entry.lastModified().toUTC() >= cutoff) continue;
            if (platform::remove_unheld(entry.absoluteFilePath())) ++removed;
        } catch (...) {
        }
    }
    if (removed > 0) log::get("renderer").info("removed {} {} that earlier runs left in {}", removed, what, folder);
    return removed;
}

// An export's files beside its target that it holds while it runs: the picture's partial file
// and the sound step's copy.
const QRegularExpression& held_output_files()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(\..+\.partial-[A-Za-z0-9]{6}\.[A-Za-z0-9]+|\.veilmark-mux-[A-Za-z0-9]{6}\.mp4)$)"));
    return re;
}

// A record being written carries no hold.
const QRegularExpression& unheld_output_files()
{
    static const QRegularExpression re(QStringLiteral(R"(^.+_record\.txt\.part$)"));
    return re;
}

// The encoder's error log is held while the encoder runs; the test encodes are not.
const QRegularExpression& held_scratch_files()
{
    static const QRegularExpression re(QStringLiteral(R"(^veilmark_encode_[A-Za-z0-9]{6}\.log$)"));
    return re;
}

const QRegularExpression& unheld_scratch_files()
{
    static const QRegularExpression re(QStringLiteral(R"(^veilmark_(probe|cv2probe)_[A-Za-z0-9]{6}\.mp4$)"));
    return re;
}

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

QString folder_gone_message(const QString& folder)
{
    return fill(_("The output folder {folder} is no longer there: it was moved or removed during the export."),
                {{"folder", QDir::toNativeSeparators(folder)}});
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

QString create_held(const QString& pattern)
{
    // A file removed by another instance's clean-up before it was held is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QTemporaryFile file(pattern);
        file.setAutoRemove(false);
        if (!file.open()) return {};
        const QString path = file.fileName();
        if (hold_partial(path)) return path;
    }
    return {};
}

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
    return create_held(info.absoluteDir().filePath(name()));
}

int move_partial_over(const QString& partial, const QString& target)
{
    QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    release_partial(partial);
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) == 0) return 0;
    const int err = errno;
    QFile::remove(partial);
    return err;
}

void remove_partial(const QString& path)
{
    if (path.isEmpty()) return;
    // The hold goes first: a removed file that is still held keeps its room on the drive.
    release_partial(path);
    QFile::remove(path);
}

bool hold_open_file(int fd, const QString& path) { return platform::hold_descriptor(fd, path); }

int clean_stale_partials(const QString& folder, double older_than_s)
{
    try {
        return clean_matching(folder, held_output_files(), unheld_output_files(), older_than_s, "unfinished export files");
    } catch (...) {
        return 0;
    }
}

int clean_stale_scratch(const QString& folder, double older_than_s)
{
    try {
        return clean_matching(folder.isEmpty() ? QDir::tempPath() : folder, held_scratch_files(), unheld_scratch_files(),
                              older_than_s, "encoder scratch files");
    } catch (...) {
        return 0;
    }
}

namespace {

// The sentence for why a file could not be made in the output folder; none when it names no
// cause worth telling apart.
std::optional<QString> cause_of(platform::WriteFailure failure)
{
    switch (failure) {
    case platform::WriteFailure::read_only:
        return _("The output folder is on a read-only drive. Choose another output folder.");
    case platform::WriteFailure::no_permission:
        return _("You don't have permission to write into the output folder. Choose another output folder.");
    case platform::WriteFailure::no_space:
        return out_of_space_message();
    default:
        return std::nullopt;
    }
}

// Creates and removes a file in `folder`: none, or why the creation failed.
platform::WriteFailure try_write(const QString& folder)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QStringLiteral(".veilmark-write-check-%1")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const platform::WriteFailure failure = platform::try_create(QDir(folder).filePath(name));
        if (failure != platform::WriteFailure::exists) return failure;
    }
    return platform::WriteFailure::exists;
}

} // namespace

std::optional<QString> folder_write_problem(const QString& folder)
{
    try {
        QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
        // The export makes missing folders: what counts is the nearest one that is there.
        while (!info.exists()) {
            const QFileInfo parent(info.absolutePath());
            if (parent.absoluteFilePath() == info.absoluteFilePath()) break;
            info = parent;
        }
        if (info.exists() && !info.isDir())
            return _("The output folder is a file, not a folder. Choose another output folder.");
        const platform::WriteFailure failure = try_write(info.absoluteFilePath());
        if (failure == platform::WriteFailure::none) return std::nullopt;
        if (auto cause = cause_of(failure)) return cause;
        return _("Files cannot be written into the output folder. Choose another output folder.");
    } catch (...) {
        return std::nullopt;
    }
}

QString cannot_create_message(const QString& folder)
{
    try {
        if (const auto problem = folder_write_problem(folder)) return *problem;
    } catch (...) {
    }
    return _("Unable to create the output file.");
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
