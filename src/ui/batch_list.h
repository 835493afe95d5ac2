#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "detection/trim_span.h"
#include "ui/queue_item.h"

namespace veilmark {

// The file list as the batch run and the opening of a project drive it: what it reads of the
// rows and what it tells them. Row numbers are those of the list.
class BatchList
{
public:
    virtual ~BatchList() = default;

    // --- what the run reads ---
    virtual int queue_count() const = 0;
    virtual QString input_path(int row) const = 0;
    // The row waits for its analysis.
    virtual bool row_pending(int row) const = 0;
    virtual std::optional<int> next_pending_index() const = 0;
    // Review again was asked for the row: its last export's decisions come back with its analysis.
    virtual bool review_again_requested(int row) const = 0;
    // Every row's file, in list order.
    QStringList input_paths() const
    {
        QStringList paths;
        for (int row = 0; row < queue_count(); ++row) paths << input_path(row);
        return paths;
    }

    // --- the rows of an opened project ---
    virtual void clear_queue() = 0;
    // A file of the project that is no longer on disk, with why.
    virtual int add_missing_item(const QString& input_path, const QString& reason) = 0;
    // A file analysed already, with the trim its analysis was made for (none: the whole file).
    virtual int add_analyzed_item(const QString& input_path, const std::optional<TrimSpan>& trim) = 0;
    // A file that changed since its analysis, listed to be analysed again.
    virtual int add_pending_item(const QString& input_path, const std::optional<TrimSpan>& trim) = 0;

    // --- what the run tells the rows ---
    virtual void set_status(int row, QueueStatus status, const std::optional<QString>& message) = 0;
    // The row's frames end at `seconds`, well before the `declared` length of its container.
    virtual void set_ends_early(int row, double seconds, double declared) = 0;
    // "analyzing", "analyzed", "rendering" and "stopped" rows go back to "pending".
    virtual void reset_active_statuses() = 0;
    // The row's Review again has served.
    virtual void clear_review_again(int row) = 0;
};

} // namespace veilmark
