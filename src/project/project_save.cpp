/*
 * Suggests project names and writes projects to disk. Saving has two steps: SaveSnapshot::take
 * copies all it needs and draws a serial number, then write packs the copy as JSON and, under the
 * path's lock, hands it to write_file. The serial kept with each lock stops an older snapshot from
 * replacing a newer one. save and save_many run both steps in one call.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <stdexcept>
#include <unordered_map>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/safe_replace.h"
#include "project/gzip_file.h"
#include "project/project.h"
#include "project/project_format.h"

namespace veilmark::project {

namespace {

const log::Logger& logger() { return log::get("project"); }

std::mutex name_mutex;
std::optional<QString> project_name;

// The first snapshot gets 1, above the 0 a fresh path starts from, so a first save is not taken
// for an outdated one.
std::atomic<std::uint64_t> snapshot_serial{0};

std::mutex replace_mutex;
detail::Replace replace_override;

bool replace_file(const QString& temp_path, const QString& final_path)
{
    // Copied under the mutex but called after its release, so a slow move does not block
    // set_replace.
    detail::Replace replace;
    {
        std::lock_guard lock(replace_mutex);
        replace = replace_override;
    }
    if (replace) return replace(temp_path, final_path);
    return replace_with_retry(temp_path, final_path);
}

} // namespace

void setup()
{
    // Each call translates the name anew, while default_project_name keeps the text it already
    // has.
    std::lock_guard lock(name_mutex);
    project_name = _("Veilmark project");
}

QString default_project_name()
{
    std::lock_guard lock(name_mutex);
    if (!project_name) project_name = _("Veilmark project");
    return *project_name;
}

QString default_name(const QString& source_path)
{
    const QString base = detail::final_component(source_path);
    qsizetype lead = 0;
    while (lead < base.size() && base[lead] == u'.') ++lead;
    // Leading dots do not begin an extension. "clip.tar.gz" gives the stem "clip.tar"; for
    // ".hidden" lead is 1 and the last dot is at 0, so the whole name stays.
    const qsizetype dot = base.lastIndexOf(u'.');
    const QString stem = dot >= lead && dot > 0 ? base.left(dot) : base;
    return stem + QString::fromLatin1(EXTENSION);
}

QString default_many_name() { return default_project_name() + QString::fromLatin1(EXTENSION); }

namespace detail {

struct PathLock::State
{
    std::mutex mutex;
    std::uint64_t landed = 0;
};

// Blocks until the path is free. The mutex is not recursive, so a thread holding this lock must
// not build a second one for the same path.
PathLock::PathLock(const QString& path)
{
    static std::mutex registry_mutex;
    static std::unordered_map<QString, std::shared_ptr<State>> registry;
    // Relative and absolute spellings of one path lead to the same key and so to the same lock.
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    {
        std::lock_guard lock(registry_mutex);
        auto& slot = registry[key];
        // Entries are not removed, so the landed serial outlasts the single PathLock.
        if (!slot) slot = std::make_shared<State>();
        state_ = slot;
    }
    // Taken after the registry is released; otherwise a long write to one project would hold up
    // locks on all others.
    lock_ = std::unique_lock(state_->mutex);
}

// Members are destroyed in reverse order, so lock_ releases the mutex before state_ lets go of it.
PathLock::~PathLock() = default;

// The reference may be used only while this lock is held.
std::uint64_t& PathLock::landed() { return state_->landed; }

void set_replace(Replace replace)
{
    std::lock_guard lock(replace_mutex);
    replace_override = std::move(replace);
}

bool write_file(const QString& path, const Json& data)
{
    const QString part = path + QStringLiteral(".part");
    try {
        {
            // The inner block ends the writer's life before the move, so the part file is complete
            // and no longer in use by it.
            gzip_file::Writer out(part);
            json_text::write(data, [&](const char* bytes, std::size_t n) { out.write(bytes, n); });
            out.finish();
        }
        if (replace_file(part, path)) return true;
        QFile::remove(part);
        return false;
    } catch (...) {
        QFile::remove(part);
        throw;
    }
}

} // namespace detail

struct SaveSnapshot::Data
{
    struct Item
    {
        QString source_path;
        AnalysisResult analysis;
        std::optional<ReviewState> review_state;
    };
    QString path;
    std::vector<Item> items;
    QString app_version;
    QString note;
    QDateTime saved_at;
    std::uint64_t serial = 0;
};

// These members are defined here because Data is complete only in this file. A moved-from snapshot
// has no Data, so path() and write() must not be called on it.
SaveSnapshot::SaveSnapshot() : d_(std::make_unique<Data>()) {}
SaveSnapshot::SaveSnapshot(SaveSnapshot&&) noexcept = default;
SaveSnapshot& SaveSnapshot::operator=(SaveSnapshot&&) noexcept = default;
SaveSnapshot::~SaveSnapshot() = default;

const QString& SaveSnapshot::path() const { return d_->path; }

SaveSnapshot SaveSnapshot::take(const QString& path, const std::vector<SaveItem>& items, const QString& app_version,
                                const QString& note)
{
    // write relies on this check when it takes the first item.
    if (items.empty()) throw std::out_of_range("a project needs at least one file");
    SaveSnapshot snap;
    snap.d_->path = path;
    snap.d_->app_version = app_version;
    snap.d_->note = note;
    for (const SaveItem& item : items) {
        if (!item.analysis) throw std::invalid_argument("a file of the project has no analysis");
        // The analysis is copied, so edits made after take do not reach the file being saved.
        snap.d_->items.push_back({item.source_path, item.analysis->copy(), item.review_state});
    }
    snap.d_->saved_at = QDateTime::currentDateTime();
    // Drawn at the time of asking, so the order of the takes, not of the writes, decides which
    // save is newest.
    snap.d_->serial = ++snapshot_serial;
    return snap;
}

QString SaveSnapshot::write() const
{
    const Data& d = *d_;
    detail::Json data = detail::Json::object();
    const AnalysisResult& first = d.items.front().analysis;
    // One file starting at frame 0 is stored as format 1, one starting at frame 48 as format 2,
    // and two files as format 3 whatever their start frames.
    if (d.items.size() == 1)
        data["veilmark_project"] = first.start_frame != 0 ? detail::SCHEMA_TRIMMED : detail::SCHEMA_UNTRIMMED;
    else
        data["veilmark_project"] = detail::SCHEMA_MULTI;
    data["app_version"] = d.app_version.toStdString();
    data["saved_at"] = detail::saved_at_text(d.saved_at).toStdString();
    data["note"] = d.note.toStdString();
    if (d.items.size() == 1) {
        const auto& item = d.items.front();
        detail::Json entry = detail::pack_entry(item.source_path, item.analysis, item.review_state);
        // The entry's keys join the header keys at the top level, so an entry key must not share a
        // name with one of those.
        for (auto it = entry.begin(); it != entry.end(); ++it) data[it.key()] = std::move(it.value());
    } else {
        detail::Json files = detail::Json::array();
        for (const auto& item : d.items)
            files.push_back(detail::pack_entry(item.source_path, item.analysis, item.review_state));
        data["files"] = std::move(files);
    }

    const QString base = detail::final_component(d.path);
    // Taken after the packing, so other writers wait only for the check and the file write.
    detail::PathLock lock(d.path);
    // If snapshots 7 and 8 share a path and 8 lands first, 7 is skipped here and still reports the
    // path as saved. Equal serials pass, so one snapshot can be written twice.
    if (lock.landed() > d.serial) {
        logger().info("project {} was saved again since this save was asked for; the older save is not written", base);
        return d.path;
    }
    bool landed = false;
    try {
        landed = detail::write_file(d.path, data);
    } catch (const SaveError&) {
        throw;
    } catch (const std::exception& e) {
        throw SaveError(QString::fromStdString(e.what()));
    }
    if (!landed)
        throw SaveError(fill(_("Could not write over {file}: another program is holding it open. If the folder is "
                               "synced (Synology Drive, OneDrive, Dropbox), try again in a moment or save somewhere local."),
                             {{"file", base}}));
    // Set only after success, so a failed newer save does not bar an older one still waiting.
    lock.landed() = d.serial;
    logger().info("project saved: {} ({} file(s), {} frames, {} tracks)", base, d.items.size(), first.frame_count,
                  first.track_ids.size());
    return d.path;
}

QString save(const QString& path, const QString& source_path, const AnalysisResult& analysis,
             const std::optional<ReviewState>& review_state, const QString& app_version, const QString& note)
{
    // The pointer to analysis is needed only until take has made its copy.
    return SaveSnapshot::take(path, {SaveItem{source_path, &analysis, review_state}}, app_version, note).write();
}

QString save_many(const QString& path, const std::vector<SaveItem>& items, const QString& app_version,
                  const QString& note)
{
    return SaveSnapshot::take(path, items, app_version, note).write();
}

} // namespace veilmark::project
