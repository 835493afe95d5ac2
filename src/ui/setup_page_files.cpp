// Adding files to the setup page's list.
#include <QIcon>
#include <QListWidgetItem>
#include <QPixmap>

#include "core/i18n.h"
#include "ui/queue_list_widget.h"
#include "ui/setup_page.h"

namespace veilmark {

void SetupPage::add_videos() {}
void SetupPage::on_files_dropped(const QStringList&) {}

// Appends the paths not yet in the list, in the order given. With a.mp4 listed, the paths a.mp4,
// b.mp4, b.mp4 add one row for b.mp4: listed catches the first and added the repeat. Paths are
// compared as exact text, so two spellings of one file make two rows.
void SetupPage::add_paths(const QStringList& paths)
{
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
    probe_metadata(added);
    probe_thumbnails(added);
}

void SetupPage::probe_metadata(const QStringList&) {}
void SetupPage::probe_thumbnails(const QStringList&) {}
void SetupPage::on_meta_ready(const QString&, int, int, double) {}
void SetupPage::on_hdr_ready(const QString&, const QString&) {}
void SetupPage::on_thumb_ready(const QString&, const QImage&) {}

// Appends a row without looking for the same path in the list and without starting any probes; the
// reason is kept as the row's error text.
int SetupPage::add_missing_item(const QString& input_path, const QString& reason)
{
    QueueItem record;
    record.input = input_path;
    record.status = QueueStatus::missing;
    record.error_msg = reason;
    return append_row(std::move(record));
}

// A path already listed keeps its row and only its status changes, so the index returned may be
// that of an older row. The first match wins.
int SetupPage::add_analyzed_item(const QString& input_path)
{
    for (int i = 0; i < queue_count(); ++i) {
        if (queue_[static_cast<size_t>(i)].input == input_path) {
            set_item_status(i, QueueStatus::analyzed);
            return i;
        }
    }
    QueueItem record;
    record.input = input_path;
    record.status = QueueStatus::analyzed;
    const int index = append_row(std::move(record));
    probe_metadata({input_path});
    probe_thumbnails({input_path});
    return index;
}

} // namespace veilmark
