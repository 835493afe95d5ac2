/*
 * Remembers each file's last export by input path and feeds its decisions into a later run. With
 * an equal key, bring_back returns a copy of the old analysis; otherwise it parks the export under
 * the row until apply_carry moves its decisions onto the fresh analysis. During an export, start
 * fills a queue that next drains one file at a time, while the folders and outputs noted on the
 * way later show what has disappeared. keep_unexported reads the files still queued, so it must
 * run before take_left empties them.
 */
#include "app/export_queue.h"

#include <QFileInfo>

#include "app/carry_over.h"
#include "editing/manual_tracks.h"
#include "ui/batch_list.h"

namespace veilmark {

ExportQueue::ExportQueue(const BatchList& list) : list_(list) {}

void ExportQueue::note_exported(const QString& input_path, batch::ExportedEntry entry)
{
    // A completed export ends the interruption; from here only a request to review again brings
    // the file back.
    interrupted_.erase(input_path);
    exported_.insert_or_assign(input_path, std::move(entry));
}

void ExportQueue::prune_exported()
{
    const QStringList listed = list_.input_paths();
    for (auto it = exported_.begin(); it != exported_.end();) {
        if (listed.contains(it->first))
            ++it;
        else
            it = exported_.erase(it);
    }
    std::erase_if(interrupted_, [&](const QString& path) { return !listed.contains(path); });
}

const batch::ExportedEntry* ExportQueue::earlier_export(int row, const batch::AnalysisParams& params) const
{
    // Review again, or an export that a stop interrupted: the file's last export, unless the
    // file changed since.
    if (!interrupted_.contains(params.input_path) && !list_.review_again_requested(row)) return nullptr;
    const auto it = exported_.find(params.input_path);
    if (it == exported_.end() || it->second.stamp != params.source_stamp) return nullptr;
    // Points into exported_, so it must not be used after that entry is erased.
    return &it->second;
}

std::shared_ptr<AnalysisResult> ExportQueue::bring_back(int row, const batch::AnalysisParams& params,
                                                        const batch::AnalysisKey& key)
{
    const bool interrupted = interrupted_.contains(params.input_path);
    const batch::ExportedEntry* earlier = earlier_export(row, params);
    if (!earlier) return nullptr;
    if (earlier->key != key) {
        // A copy, so the carry stays intact if exported_ is pruned or overwritten before the fresh
        // analysis is done.
        carry_.insert_or_assign(row, *earlier);
        return nullptr;
    }
    restored_[row] = earlier->state;
    // The stopped export's files were confirmed before it: they come back confirmed.
    if (interrupted) reconfirmed_.insert(row);
    return std::make_shared<AnalysisResult>(earlier->analysis->copy());
}

void ExportQueue::apply_carry(int row, AnalysisResult& fresh)
{
    const auto found = carry_.find(row);
    if (found == carry_.end()) return;
    // Copied out first because the erase destroys the entry; each carry is applied once.
    const batch::ExportedEntry entry = found->second;
    carry_.erase(found);
    // Old frame f is fresh frame f + shift: an analysis starting at 100, carried onto one starting
    // at 40, shifts by 60, so its frame 0 becomes 60.
    const int shift = entry.analysis->start_frame - fresh.start_frame;
    const std::set<int> kept = manual_tracks::carry_manual_tracks(*entry.analysis, fresh, shift);
    restored_[row] = carry_over::carried_state(entry.state, kept, shift, fresh.frame_count);
    carried_names_ << QFileInfo(list_.input_path(row)).fileName();
}

void ExportQueue::note_analysed(int row)
{
    interrupted_.erase(list_.input_path(row));
}

void ExportQueue::begin_run()
{
    restored_.clear();
    reconfirmed_.clear();
    carry_.clear();
    carried_names_.clear();
}

void ExportQueue::forget_rows()
{
    restored_.clear();
    carry_.clear();
}

void ExportQueue::forget_interrupted()
{
    interrupted_.clear();
    reconfirmed_.clear();
}

void ExportQueue::start(std::deque<std::pair<int, ReviewState>> items, const QString& output_folder)
{
    items_ = std::move(items);
    total_ = static_cast<int>(items_.size());
    number_ = 0;
    changed_.clear();
    written_.clear();
    folders_.clear();
    if (const QFileInfo folder(output_folder); folder.isDir()) folders_.insert(folder.absoluteFilePath());
}

std::optional<std::pair<int, ReviewState>> ExportQueue::next()
{
    if (items_.empty()) return std::nullopt;
    std::pair<int, ReviewState> item = std::move(items_.front());
    items_.pop_front();
    ++number_;
    return item;
}

std::vector<int> ExportQueue::take_left()
{
    std::vector<int> rows;
    for (const auto& item : std::exchange(items_, {})) rows.push_back(item.first);
    return rows;
}

void ExportQueue::interrupt(int row)
{
    // next() has already taken the current file off the queue, so keep_unexported does not reach
    // it and it is marked here.
    interrupted_.insert(list_.input_path(row));
}

void ExportQueue::keep_unexported()
{
    // The files a stop kept from their export keep the review's decisions for the next one.
    for (const auto& item : items_) interrupted_.insert(list_.input_path(item.first));
}

bool ExportQueue::folder_gone(const QString& folder)
{
    if (QFileInfo(folder).isDir()) {
        folders_.insert(folder);
        return false;
    }
    // True only for a folder seen to exist since start(); one never seen, perhaps not created yet,
    // gives false.
    return folders_.contains(folder);
}

void ExportQueue::note_written(const QString& output_path)
{
    written_ << output_path;
    folders_.insert(QFileInfo(output_path).absolutePath());
}

std::optional<QString> ExportQueue::vanished_folder()
{
    // Empties the set, so a second call reports nothing until folders are noted again.
    const std::set<QString> folders = std::exchange(folders_, {});
    for (const QString& folder : folders)
        if (!QFileInfo(folder).isDir()) return folder;
    return std::nullopt;
}

int ExportQueue::lost_count() const
{
    int lost = 0;
    for (const QString& output : written_) lost += QFileInfo::exists(output) ? 0 : 1;
    return lost;
}

} // namespace veilmark
