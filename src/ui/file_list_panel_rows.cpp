// The file list's rows: their records, texts and tints, and the accessors through which the
// batch run controller drives them.
#include <QListWidgetItem>
#include <cassert>

#include "ui/file_list_panel.h"
#include "ui/queue_list_widget.h"
#include "ui/theme.h"

namespace veilmark {

// Row i of the widget and record i of queue_ belong together, and the code here uses one index for
// both. Anything that adds, removes or moves a row must do the same to the other.
QListWidgetItem* FileListPanel::list_item(int index) const
{
    assert(0 <= index && index < queue_list->count());
    return queue_list->item(index);
}

const QueueItem& FileListPanel::item(int index) const
{
    assert(0 <= index && index < queue_count());
    // `at` still throws on a bad index in builds where the assert is compiled out.
    return queue_.at(static_cast<size_t>(index));
}

void FileListPanel::paint_item(QListWidgetItem* item, QueueStatus status)
{
    const std::optional<ToastLevel> level = status_level(status);
    if (!level) {
        // Empty values clear the tint of an earlier status, so the list's own colours show again.
        item->setData(Qt::BackgroundRole, QVariant());
        item->setData(Qt::ForegroundRole, QVariant());
        return;
    }
    const StatusColors colors = status_colors(*level);
    item->setBackground(QBrush(QColor(colors.background)));
    item->setForeground(QBrush(QColor(colors.text)));
}

// Renews the text only. A change of status has to go through set_status, which repaints the tint
// as well.
void FileListPanel::refresh_row(int index) { list_item(index)->setText(item_text(item(index))); }

void FileListPanel::set_item_output(int index, const QString& path)
{
    assert(0 <= index && index < queue_count());
    queue_.at(static_cast<size_t>(index)).output = path;
}

void FileListPanel::set_ends_early(int index, double seconds, double declared)
{
    assert(0 <= index && index < queue_count());
    QueueItem& record = queue_.at(static_cast<size_t>(index));
    // Keeps a width and height already probed. If the probe has not reported yet, on_meta_ready
    // fills them in later and leaves this duration alone.
    MediaMeta meta = record.meta.value_or(MediaMeta{});
    meta.duration = seconds;
    record.meta = meta;
    record.declared_length = declared;
    refresh_row(index);
}

int FileListPanel::append_row(QueueItem record)
{
    // The record comes first, so whatever the list's row signals set off already finds it.
    queue_.push_back(std::move(record));
    const QueueItem& added = queue_.back();
    auto* row = new QListWidgetItem(item_text(added));
    paint_item(row, added.status);
    // Added at the end, so the row gets the same index as the record just pushed.
    queue_list->addItem(row);
    return queue_count() - 1;
}

// Record, text and tint change together here. The given message replaces the old one, so an
// earlier error does not linger after a change of status.
void FileListPanel::set_status(int index, QueueStatus status, const std::optional<QString>& error_msg)
{
    assert(0 <= index && index < queue_count());
    QueueItem& record = queue_.at(static_cast<size_t>(index));
    record.status = status;
    record.error_msg = error_msg;
    QListWidgetItem* row = list_item(index);
    row->setText(item_text(record));
    paint_item(row, status);
}

bool FileListPanel::row_pending(int index) const { return item(index).status == QueueStatus::pending; }

// Searches from the top on each call, so a row that was added or set back to pending since the
// last call is found, and the uppermost one goes first.
std::optional<int> FileListPanel::next_pending_index() const
{
    for (int i = 0; i < queue_count(); ++i)
        if (queue_[static_cast<size_t>(i)].status == QueueStatus::pending) return i;
    return std::nullopt;
}

int FileListPanel::pending_count() const
{
    int n = 0;
    for (const QueueItem& record : queue_) n += record.status == QueueStatus::pending ? 1 : 0;
    return n;
}

int FileListPanel::queue_count() const { return static_cast<int>(queue_.size()); }

QString FileListPanel::input_path(int index) const { return item(index).input; }

std::optional<TrimSpan> FileListPanel::item_trim(int index) const { return item(index).trim; }

bool FileListPanel::any_active() const
{
    for (const QueueItem& record : queue_)
        if (is_active_status(record.status)) return true;
    return false;
}

void FileListPanel::reset_active_statuses()
{
    for (int i = 0; i < queue_count(); ++i) {
        const QueueStatus status = queue_[static_cast<size_t>(i)].status;
        // Stopped rows are named beside the active ones so that they are queued again too. Going
        // through set_status renews their text and tint.
        if (is_active_status(status) || status == QueueStatus::stopped) set_status(i, QueueStatus::pending);
    }
}

} // namespace veilmark
