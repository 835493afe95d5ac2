#include "detection/preview_work_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "detection/preview_writer.h"
#include "platform/file_hold.h"
#include "platform/private_folder.h"

namespace veilmark::preview_copy {

namespace fs = std::filesystem;

namespace {

std::mutex g_session_lock;
// The copies this process named, each with the descriptor that holds it (-1 when none could be
// taken), and the work folders it made or used.
std::map<QString, int> g_session_files;
std::set<QString> g_session_folders;

fs::path native(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

bool same_folder(const QString& a, const QString& b) { return QDir::cleanPath(a) == QDir::cleanPath(b); }

// Creates folder (with missing parents) or checks the existing one: never a link, and the work
// folder a private folder of this user's.
bool make_folder(const QString& folder)
{
    if (same_folder(folder, work_dir())) return platform::ensure_private_folder(folder);
    if (platform::is_link(folder)) return false;
    return QDir().mkpath(folder) && QFileInfo(folder).isDir() && !platform::is_link(folder);
}

// Creates folder (with missing parents) or checks the existing one, and remembers it for the
// clean-up at closing.
bool ensure_folder(const QString& folder)
{
    if (!make_folder(folder)) return false;
    std::lock_guard lock(g_session_lock);
    g_session_folders.insert(QDir::cleanPath(folder));
    return true;
}

// A copy's name: its stem, the process id, a clock reading and ".mp4".
bool is_copy_name(const QString& name)
{
    static const QRegularExpression re(QStringLiteral(R"(^.+\.[0-9]+\.[0-9]+\.mp4$)"));
    return re.match(name).hasMatch();
}

// Makes the copy's file and holds it, so that another instance's start-up clean-up passes over
// it for as long as this process may read it: -1 when it cannot be made or held.
int create_held_copy(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return -1;
    file.close();
    return platform::hold_file(path);
}

enum class Removal { Deleted, Missing, Failed };

// Deletes a file, or a link itself (never what it points to); a folder is not deleted.
Removal remove_file(const QString& path)
{
    const fs::path p = native(path);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::not_found) return Removal::Missing;
    if (ec || st.type() == fs::file_type::directory) return Removal::Failed;
    if (fs::remove(p, ec)) return Removal::Deleted;
    return ec ? Removal::Failed : Removal::Missing;
}

// Deletes the copies in folder that are this user's and held by no running instance, whatever
// their age, and every other file there older than a day; links go as links, by their own age,
// and folders stay. Logs what it removed.
void sweep(const QString& folder)
{
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(native(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const QString path = QFile::decodeName(QByteArray::fromStdString(entry.path().string()));
        std::error_code type_ec;
        if (entry.symlink_status(type_ec).type() == fs::file_type::directory || type_ec) continue;
        const std::optional<double> modified = platform::own_modification_time(path);
        if (!modified) continue;
        // A copy that no running instance holds is a killed run's, whatever its age.
        const QFileInfo info(path);
        if (entry.symlink_status(type_ec).type() == fs::file_type::regular && is_copy_name(info.fileName()) &&
            platform::owned_by_this_user(info)) {
            if (platform::remove_unheld(path)) ++removed;
        } else if (now - *modified > STALE_SECONDS && remove_file(path) == Removal::Deleted) {
            ++removed;
        }
    }
    if (removed > 0)
        log::get("preview_copy").info("removed {} preview copies that earlier runs left in {}", removed, folder);
}

} // namespace

QString work_dir()
{
    return QDir(paths::cache_dir()).filePath(QString::fromLatin1(WORK_DIR_NAME));
}

QString new_path(const QString& source)
{
    const QString folder = work_dir();
    if (!ensure_folder(folder)) throw PreviewFileError("cannot use the work folder " + folder.toStdString());
    const auto clock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // Joined piece by piece: a stem with percent signs must not be read as a pattern.
    const QString name = detail::stem(source) + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid()) +
                         QLatin1Char('.') + QString::number(static_cast<qlonglong>(clock)) + QStringLiteral(".mp4");
    const QString path = QDir(folder).filePath(name);
    const int hold = create_held_copy(path);
    std::lock_guard lock(g_session_lock);
    g_session_files.insert_or_assign(path, hold);
    return path;
}

std::optional<std::string> room_problem(const QString& folder, long long frame_count, int src_w, int src_h, double fps)
{
    if (!preview_size(src_w, src_h))
        return fmt::format("a picture of {}x{} is too small for a preview copy", src_w, src_h);
    if (!(fps > 0)) return std::string("the frame rate is not known");
    if (!ensure_folder(folder)) return fmt::format("the work folder {} cannot be made or used", folder);
    std::error_code ec;
    const fs::space_info space = fs::space(native(folder), ec);
    if (ec) return fmt::format("the free space of {} cannot be read ({})", folder, ec.message());
    if (detail::room_for(static_cast<double>(space.available), frame_count, src_w, src_h, fps)) return std::nullopt;
    return fmt::format("not enough room in {} ({} MB free, {} MB wanted)", folder, space.available >> 20,
                       static_cast<long long>(detail::room_wanted(frame_count, src_w, src_h, fps)) >> 20);
}

bool has_room(const QString& folder, long long frame_count, int src_w, int src_h, double fps)
{
    return !room_problem(folder, frame_count, src_w, src_h, fps);
}

void let_go_of_copies()
{
    std::lock_guard lock(g_session_lock);
    for (auto& [path, hold] : g_session_files) platform::release_hold(std::exchange(hold, -1));
}

bool hold_copy(const QString& path)
{
    std::lock_guard lock(g_session_lock);
    const auto it = g_session_files.find(path);
    if (it == g_session_files.end()) return false;
    if (it->second < 0) it->second = platform::hold_file(path);
    return it->second >= 0;
}

void discard(const std::optional<QString>& path)
{
    if (!path || path->isEmpty()) return;
    {
        std::lock_guard lock(g_session_lock);
        if (const auto it = g_session_files.find(*path); it != g_session_files.end()) {
            platform::release_hold(it->second);
            g_session_files.erase(it);
        }
    }
    remove_file(*path);
}

QStringList clean_session(int attempts, double pause)
{
    QStringList paths;
    std::set<QString> folders;
    {
        std::lock_guard lock(g_session_lock);
        for (const auto& [p, hold] : g_session_files) {
            platform::release_hold(hold);
            paths << p;
        }
        g_session_files.clear();
        folders.swap(g_session_folders);
    }
    const auto remove_empty_folders = [&] {
        // A work folder left empty goes too; one that still holds anything stays.
        for (const QString& folder : folders) QDir().rmdir(folder);
    };
    for (int pass = 0; pass < attempts && !paths.isEmpty(); ++pass) {
        QStringList kept;
        for (const QString& p : paths)
            if (remove_file(p) == Removal::Failed) kept << p;
        paths = kept;
        if (paths.isEmpty() || pass == attempts - 1) break;
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
    remove_empty_folders();
    return paths;
}

void clean_stale(const QStringList& output_folders)
{
    const QString own = work_dir();
    // A work folder that is a link, or not this user's own, is not ours.
    if (!platform::is_link(own) && platform::is_own_folder(own)) sweep(own);
    const QString temp = detail::legacy_dir();
    if (!platform::is_link(temp) && platform::is_own_folder(temp)) {
        sweep(temp);
        QDir().rmdir(temp);
    }
    std::set<QString> seen;
    for (const QString& output_dir : output_folders) {
        if (output_dir.isEmpty()) continue;
        const QString hidden = detail::legacy_dir(output_dir);
        if (!seen.insert(QDir::cleanPath(hidden)).second) continue;
        if (platform::is_link(hidden) || !QFileInfo(hidden).isDir()) continue;
        sweep(hidden);
        QDir().rmdir(hidden); // once nothing is left in it
    }
}

namespace detail {

QString stem(const QString& source)
{
    QString name = QFileInfo(source).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    qsizetype lead = 0;
    while (lead < name.size() && name[lead] == QLatin1Char('.')) ++lead;
    if (dot > 0 && dot >= lead) name = name.left(dot);
    const QList<uint> points = name.toUcs4();
    if (points.size() <= 40) return name;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 40);
}

double room_wanted(long long frame_count, int src_w, int src_h, double fps)
{
    const auto size = preview_size(src_w, src_h);
    if (!size || !(fps > 0)) return 0.0;
    const double estimate = bitrate(size->w, size->h, fps) / 8.0 * (static_cast<double>(frame_count) / fps);
    return 2 * estimate + SPACE_MARGIN;
}

bool room_for(double free_bytes, long long frame_count, int src_w, int src_h, double fps)
{
    if (!preview_size(src_w, src_h) || !(fps > 0)) return false;
    return free_bytes > room_wanted(frame_count, src_w, src_h, fps);
}

QStringList session_files()
{
    std::lock_guard lock(g_session_lock);
    QStringList out;
    for (const auto& entry : g_session_files) out << entry.first;
    return out;
}

QString legacy_dir(const std::optional<QString>& output_dir)
{
    if (output_dir && !output_dir->isEmpty()) return QDir(*output_dir).filePath(QString::fromLatin1(LEGACY_DIR_NAME));
    return QDir(QDir::tempPath()).filePath(platform::per_user_name(QString::fromLatin1(LEGACY_DIR_NAME)));
}

} // namespace detail

} // namespace veilmark::preview_copy
