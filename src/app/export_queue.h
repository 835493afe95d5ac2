#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/batch_params.h"
#include "detection/analysis_result.h"
#include "model/review_state.h"
#include "review/review_entry.h"

namespace veilmark {

class BatchList;

// The exports of the batch and what becomes of their decisions. It holds each file's last export
// (what it was made from), the files whose export a stop interrupted, and what comes back of an
// earlier export when the file is analysed again: the whole of it (its analysis and decisions,
// confirmed again after an interrupted export) when the values are the same, or what carries over
// onto a fresh analysis when they changed. While the run exports, it holds the files still to
// export and the folders written into. Row numbers are those of the list, which it reads for the
// rows' files. Used on the GUI thread only.
class ExportQueue
{
public:
    // The list outlives the queue.
    explicit ExportQueue(const BatchList& list);

    // --- what was exported ---
    // Each file's last export, by input path.
    const std::map<QString, batch::ExportedEntry>& exported() const { return exported_; }
    // The file is exported now with what `entry` holds: a stop marks it again.
    void note_exported(const QString& input_path, batch::ExportedEntry entry);
    // Exports of files no longer listed go, and with them their interruptions.
    void prune_exported();

    // --- what comes back of an earlier export ---
    // The row's last export when Review again or an interrupted export brings its decisions back
    // and the file did not change since, else null.
    const batch::ExportedEntry* earlier_export(int row, const batch::AnalysisParams& params) const;
    // The row's analysis begins with `key`. An earlier export made with the same values comes back
    // whole: its decisions wait for the review (confirmed when a stop had interrupted the export),
    // and a copy of its analysis is returned. One made with other values waits to carry over onto
    // the fresh analysis. Null when nothing comes back whole.
    std::shared_ptr<AnalysisResult> bring_back(int row, const batch::AnalysisParams& params,
                                               const batch::AnalysisKey& key);
    // The row's fresh analysis takes what carries over of its earlier export (the blur look, the
    // audio stretches, the hand-drawn boxes, moved onto the fresh timeline), when something waits to.
    void apply_carry(int row, AnalysisResult& fresh);
    // The row's analysis failed: nothing carries over to it.
    void drop_carry(int row) { carry_.erase(row); }
    // The row has an analysis again: what was kept to bring its decisions back has served.
    void note_analysed(int row);
    // The decisions that came back, by row: the next review opens with them.
    const ReviewStateMap& restored() const { return restored_; }
    // The rows whose decisions came back exactly from an interrupted export, once.
    std::set<int> take_reconfirmed() { return std::exchange(reconfirmed_, {}); }
    // The files whose decisions were carried onto a fresh analysis, once.
    QStringList take_carried_names() { return std::exchange(carried_names_, {}); }
    // A new run of analyses begins: nothing has come back yet.
    void begin_run();
    // Row numbers no longer name the same files: what waits by row goes.
    void forget_rows();
    // Another project's files: none of them was interrupted.
    void forget_interrupted();

    // --- the export cycle ---
    // The files to export, in order, into `output_folder`.
    void start(std::deque<std::pair<int, ReviewState>> items, const QString& output_folder);
    // The next file to export, counted; none when all were.
    std::optional<std::pair<int, ReviewState>> next();
    // Which file of how many is exported: "Video 2 of {total}".
    int number() const { return number_; }
    int total() const { return total_; }
    // The rows still waiting for their export, which then never comes.
    std::vector<int> take_left();
    // A stop interrupted the row's export.
    void interrupt(int row);
    // A stop ended the exports: the files still waiting for theirs are kept as interrupted.
    void keep_unexported();
    // The row's export was refused: its source changed after its analysis.
    void note_changed(int row) { changed_.push_back(row); }
    // The rows of this export refused for a changed source, in export order, once.
    QList<int> take_changed() { return std::exchange(changed_, {}); }

    // --- the folders written into ---
    // True when `folder` was there during this export and is no longer (moved or removed): the
    // export would make it again, empty, and nothing more is to be written there.
    bool folder_gone(const QString& folder);
    void note_written(const QString& output_path);
    // The folder this export wrote into that is no longer there, if one is; asked once, at its end.
    std::optional<QString> vanished_folder();
    // The outputs this export wrote that are no longer there.
    int lost_count() const;

private:
    const BatchList& list_;
    std::map<QString, batch::ExportedEntry> exported_;
    // The files whose export a stop interrupted (or kept from starting), by input path: their next
    // analysis brings the decisions of that export back, as Review again does, until they have an
    // analysis again.
    std::set<QString> interrupted_;
    ReviewStateMap restored_;
    // The rows whose decisions came back exactly from an interrupted export: the next review opens
    // with them confirmed.
    std::set<int> reconfirmed_;
    std::map<int, batch::ExportedEntry> carry_;
    QStringList carried_names_;

    std::deque<std::pair<int, ReviewState>> items_;
    int total_ = 0;
    int number_ = 0;
    QList<int> changed_;
    // The folders this export wrote into (or found there at its start), and the outputs it wrote.
    std::set<QString> folders_;
    QStringList written_;
};

} // namespace veilmark
