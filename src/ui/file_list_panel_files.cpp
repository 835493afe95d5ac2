// Adding files to the file list, and the background probes that fill in each row's
// size, length, HDR note and thumbnail.
#include <QIcon>
#include <QListWidgetItem>
#include <QPixmap>
#include <exception>
#include <thread>

#include "core/i18n.h"
#include "core/log.h"
#include "core/path_extension.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/file_list_panel.h"
#include "ui/relay.h"
#include "ui/setup_workers.h"

namespace veilmark {

namespace {

const log::Logger& logger() { return log::get("setup_page"); }

// Compares the lower-cased extension, so a name written in capitals passes too. Only the name
// decides here; the file itself is not opened.
bool has_media_extension(const QString& path)
{
    return MEDIA_EXTENSIONS.contains(path_extension(path).toLower());
}

// Serves a queue of paths on a detached thread: `work(path)` for each path in turn, until the
// queue is empty or `work` returns false (the list is gone). A failing path is logged and
// skipped.
template <class Work> void serve(std::shared_ptr<setup_workers::PathQueue> queue, const char* what, Work work)
{
    // The thread holds its own share of the queue and its own copy of `work`, so neither depends
    // on the caller's frame. `what` stays a bare pointer and must outlive the thread, as a string
    // literal does.
    std::thread([queue = std::move(queue), what, work = std::move(work)] {
        QString path;
        while (queue->next(&path)) {
            try {
                if (!work(path)) return;
            } catch (const std::exception& e) {
                // Caught inside the loop, so the next path still gets its turn; an exception that
                // left the thread's function would end the whole program.
                logger().warning("{} of {} failed: {}", what, path, e.what());
            } catch (...) {
                logger().warning("{} of {} failed", what, path);
            }
        }
    }).detach();
}

} // namespace

// Picked paths go on without the extension check that dropped ones get; add_paths still leaves out
// those already listed.
void FileListPanel::add_videos()
{
    const QStringList paths = dialogs::open_files(this, _("Select videos or images"), QString(), MEDIA_FILE_FILTER());
    if (!paths.isEmpty()) add_paths(paths);
}

// A drop is refused as a whole while a row is active. Otherwise unsupported files are left out
// without a word as long as one supported file remains: two videos and a text file add two rows
// and show no warning.
void FileListPanel::on_files_dropped(const QStringList& paths)
{
    if (any_active()) {
        warn(_("Cannot add files while processing."));
        return;
    }
    QStringList kept;
    for (const QString& path : paths)
        if (has_media_extension(path)) kept << path;
    if (kept.isEmpty()) {
        warn(_("No supported videos or images in the dropped items."));
        return;
    }
    add_paths(kept);
}

void FileListPanel::add_paths(const QStringList& paths)
{
    // `listed` is taken once before the loop, so `added` has to catch repeats within the same
    // call. With A in the list, the paths A, B, B add a single row for B. Paths are compared as
    // text.
    QStringList listed;
    for (const QueueItem& record : queue_) listed << record.input;
    QStringList added;
    for (const QString& path : paths) {
        if (listed.contains(path) || added.contains(path)) continue;
        QueueItem record;
        record.input = path;
        append_row(std::move(record));
        added << path;
    }
    if (added.isEmpty()) return;
    // The rows exist before the probes start, because the results are matched to rows by path.
    // Only the new paths are probed.
    probe_metadata(added);
    probe_thumbnails(added);
}

void FileListPanel::probe_metadata(const QStringList& paths)
{
    // The paths enter the queue first, and a new thread is started only when `add` returns true.
    if (!meta_queue_->add(paths)) return;
    // The thread works on its own copies of probes_ and link_ and never reads the panel's members;
    // `list` is only handed on to the posted calls.
    serve(meta_queue_, "reading the size", [probes = probes_, link = link_, list = this](const QString& path) {
        const bool still = media::is_image(path);
        MediaMeta meta;
        if (still) {
            const std::optional<QSize> size = probes->still_size(path);
            // A still whose size cannot be read posts nothing and leaves its row as it was; true
            // lets the thread go on to the next path.
            if (!size) return true;
            meta = MediaMeta{size->width(), size->height(), 0.0};
        } else {
            meta = probes->probe_video(path);
        }
        // The list is used only on its own thread, where the posted call runs while it exists.
        if (!link->post([list, path, meta] { Q_EMIT list->metaReady(path, meta.width, meta.height, meta.duration); }))
            return false;
        if (still) return true;
        const std::optional<QString> transfer = probes->hdr_transfer(path);
        if (transfer && !transfer->isEmpty())
            return link->post([list, path, kind = *transfer] { Q_EMIT list->hdrReady(path, kind); });
        // No HDR note to post, so the link is asked directly whether the thread should go on.
        return link->alive();
    });
}

// Thumbnails have a queue and thread apart from the metadata, so for one file either result may
// arrive first. The handlers rely on no order between them.
void FileListPanel::probe_thumbnails(const QStringList& paths)
{
    if (!thumb_queue_->add(paths)) return;
    serve(thumb_queue_, "making the thumbnail", [probes = probes_, link = link_, list = this](const QString& path) {
        const std::optional<QImage> image = probes->thumbnail(path);
        if (!image || image->isNull()) return link->alive();
        return link->post([list, path, picture = *image] { Q_EMIT list->thumbReady(path, picture); });
    });
}

// Finds the row by path, since a probe knows no index. The first match takes the result, and a
// path that is not listed changes nothing.
void FileListPanel::on_meta_ready(const QString& path, int width, int height, double duration)
{
    for (int i = 0; i < queue_count(); ++i) {
        QueueItem& record = queue_[static_cast<size_t>(i)];
        if (record.input != path) continue;
        // A file found to end early keeps the length of its frames over its container's.
        const bool measured = record.declared_length && record.meta;
        // If set_ends_early stored 40 seconds against a declared 60, a probe that reports 60
        // afterwards updates the width and height but leaves 40.
        record.meta = MediaMeta{width, height, measured ? record.meta->duration : duration};
        refresh_row(i);
        return;
    }
}

void FileListPanel::on_hdr_ready(const QString& path, const QString& transfer)
{
    for (int i = 0; i < queue_count(); ++i) {
        QueueItem& record = queue_[static_cast<size_t>(i)];
        if (record.input != path) continue;
        record.hdr = transfer;
        refresh_row(i);
        return;
    }
}

void FileListPanel::on_thumb_ready(const QString& path, const QImage& thumbnail)
{
    for (int i = 0; i < queue_count(); ++i) {
        if (queue_[static_cast<size_t>(i)].input != path) continue;
        // The probe delivers a QImage because QPixmap belongs to the GUI thread, so the conversion
        // waits until here. The picture is kept in the list row alone, not in the record.
        list_item(i)->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
        return;
    }
}

// No probes are queued for a missing file; its row shows what the record holds, with the reason as
// its error message.
int FileListPanel::add_missing_item(const QString& input_path, const QString& reason)
{
    QueueItem record;
    record.input = input_path;
    record.status = QueueStatus::missing;
    record.error_msg = reason;
    return append_row(std::move(record));
}

int FileListPanel::add_analyzed_item(const QString& input_path, const std::optional<TrimSpan>& trim)
{
    for (int i = 0; i < queue_count(); ++i) {
        if (queue_[static_cast<size_t>(i)].input == input_path) {
            // The trim is stored before set_status, which rebuilds the row's text from the record.
            // A row found here is reused without probing it again.
            queue_[static_cast<size_t>(i)].trim = trim;
            set_status(i, QueueStatus::analyzed);
            return i;
        }
    }
    return append_probed(input_path, QueueStatus::analyzed, trim);
}

// Unlike add_analyzed_item, this appends a row without looking for one with the same path.
int FileListPanel::add_pending_item(const QString& input_path, const std::optional<TrimSpan>& trim)
{
    return append_probed(input_path, QueueStatus::pending, trim);
}

int FileListPanel::append_probed(const QString& input_path, QueueStatus status, const std::optional<TrimSpan>& trim)
{
    QueueItem record;
    record.input = input_path;
    record.status = status;
    record.trim = trim;
    const int index = append_row(std::move(record));
    probe_metadata({input_path});
    probe_thumbnails({input_path});
    return index;
}

} // namespace veilmark
