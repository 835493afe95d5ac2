/*
 * Turns a queue row into the words shown for it and works out where its export is written. The
 * name, label and tint of a status come from one table, read through row_of(). item_text() starts
 * with the status and file name, then adds either the row's message or the details from
 * meta_text() and the notes about the file. output_path_for() builds on split_name(), which itself
 * works on the result of file_name_of().
 */
#include "ui/queue_item.h"

#include <QDir>
#include <algorithm>

#include "core/fill.h"
#include "core/path_extension.h"
#include "core/i18n.h"
#include "ui/trim_dialog.h"
#include "ui/common.h"

namespace veilmark {

namespace {

struct StatusRow
{
    QueueStatus status;
    const char* name;
    const char* label;
    std::optional<ToastLevel> level;
};

// Rows must stand in the order of QueueStatus: row_of() uses the enum's value as the index and
// does not look at the status field. For example done has the value 4 and so reads the fifth row.
// A new status needs its row at the matching place.
constexpr StatusRow STATUS_TABLE[] = {
    {QueueStatus::pending, "pending", N_("Ready"), std::nullopt},
    {QueueStatus::analyzing, "analyzing", N_("Finding faces"), std::nullopt},
    {QueueStatus::analyzed, "analyzed", N_("To review"), std::nullopt},
    {QueueStatus::rendering, "rendering", N_("Exporting"), std::nullopt},
    {QueueStatus::done, "done", N_("Done"), ToastLevel::Success},
    {QueueStatus::error, "error", N_("Error"), ToastLevel::Error},
    {QueueStatus::stopped, "stopped", N_("Stopped"), ToastLevel::Warning},
    {QueueStatus::missing, "missing", N_("Not found"), ToastLevel::Warning},
};

const StatusRow& row_of(QueueStatus status) { return STATUS_TABLE[static_cast<int>(status)]; }

const QString DOT_SEP = QStringLiteral("   \u00B7   ");

} // namespace

QString status_name(QueueStatus status) { return QString::fromLatin1(row_of(status).name); }
QString status_label(QueueStatus status) { return _(row_of(status).label); }
std::optional<ToastLevel> status_level(QueueStatus status) { return row_of(status).level; }

bool is_active_status(QueueStatus status)
{
    return status == QueueStatus::analyzing || status == QueueStatus::analyzed ||
           status == QueueStatus::rendering;
}

bool is_finished_status(QueueStatus status)
{
    return status == QueueStatus::done || status == QueueStatus::error;
}

QString meta_text(const std::optional<MediaMeta>& meta)
{
    if (!meta) return {};
    QStringList parts;
    // Size and length are tested apart, so a file with only one of them known still shows that
    // one.
    if (meta->width != 0 && meta->height != 0)
        parts << QStringLiteral("%1\u00D7%2").arg(meta->width).arg(meta->height);
    if (meta->duration > 0) parts << fmt_seconds(meta->duration);
    if (parts.isEmpty()) return {};
    return DOT_SEP + parts.join(QStringLiteral("  \u00B7  "));
}

QString item_text(const QueueItem& item)
{
    // The status in words before the file's name: "Ready: clip.mp4".
    const QString head = fill(_("{status}: {file}"), {{"status", status_label(item.status)}, {"file", file_name_of(item.input)}});
    // An error or missing row without a message falls through to the ordinary details below.
    const bool with_message = item.status == QueueStatus::error || item.status == QueueStatus::missing;
    if (with_message && item.error_msg && !item.error_msg->isEmpty())
        return head + QStringLiteral(" - ") + *item.error_msg;
    QString text = head + meta_text(item.meta);
    if (!item.hdr.isEmpty()) text += _("   \u00B7   HDR, colours converted");
    if (item.declared_length)
        text += fill(_("   \u00B7   the file ends early: it says it lasts {length}"),
                     {{"length", fmt_seconds(*item.declared_length)}});
    if (item.trim) text += fill(_("   \u00B7   trimmed {range}"), {{"range", describe_trim(*item.trim)}});
    return text;
}

QString file_name_of(const QString& path)
{
    // lastIndexOf() gives -1 when there is no separator, so a bare name starts at -1 + 1 = 0 and
    // is kept whole. With mixed separators the later one wins.
    return path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
}

NameParts split_name(const QString& path)
{
    const QString name = file_name_of(path);
    const qsizetype at = path_extension_at(name);
    if (at < 0) return {name, QString()};
    return {name.left(at), name.mid(at)};
}

QString output_path_for(const QString& input, const QString& folder, const QStringList& taken,
                        const std::function<bool(const QString&)>& exists)
{
    const NameParts parts = split_name(input);
    // A source that counts as an image keeps its extension, so "a.PNG" gives "a_blur.png"; the
    // rest take ".mp4" whatever they had.
    const QString extension = media::is_image(input) ? parts.extension.toLower() : QStringLiteral(".mp4");
    const QDir dir(folder);
    QString candidate = dir.filePath(parts.stem + QStringLiteral("_blur") + extension);
    // Counting starts at 2 because the plain "_blur" name is the first. If "clip_blur.mp4" exists
    // and "clip_blur (2).mp4" is in taken, the result is "clip_blur (3).mp4".
    for (int n = 2; exists(candidate) || taken.contains(candidate); ++n)
        candidate = dir.filePath(parts.stem + QStringLiteral("_blur (%1)").arg(n) + extension);
    return candidate;
}

} // namespace veilmark
