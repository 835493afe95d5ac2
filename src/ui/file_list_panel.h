#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "detection/trim_span.h"
#include "ui/batch_list.h"
#include "ui/queue_item.h"
#include "ui/queue_list_widget.h"
#include "ui/setup_probes.h"

class QAction;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace veilmark {

class Relay;

namespace setup_workers {
class PathQueue;
} // namespace setup_workers

// The setup page's file list, "Your files": the rows with their records (row index = file
// index), the buttons and the row menu that change them, and the background probes that fill
// in each row's size, length, HDR note and thumbnail. The batch run drives its rows through
// the list's BatchList side.
class FileListPanel : public QWidget, public BatchList
{
    Q_OBJECT
public:
    // What the list needs of the page it sits on.
    struct Host
    {
        QWidget* toasts = nullptr;                    // where the list's notices show
        std::function<QString()> start_text;          // the start button's words, named by Review again
        std::function<int()> saveable_files;          // files a project could be saved from now
        std::function<int()> files_with_faces_found;  // files whose faces found a leaving row takes along
    };

    FileListPanel(std::shared_ptr<const setup_probes::Probes> probes, Host host, QWidget* parent = nullptr);
    ~FileListPanel() override;

    // --- The rows, as the batch run drives them ---
    void set_status(int index, QueueStatus status, const std::optional<QString>& error_msg = std::nullopt) override;
    bool row_pending(int index) const override;
    std::optional<int> next_pending_index() const override;
    int pending_count() const;
    int queue_count() const override;
    QString input_path(int index) const override;
    std::optional<TrimSpan> item_trim(int index) const;
    void reset_active_statuses() override;
    // The read-only record of a row.
    const QueueItem& item(int index) const;
    // Stores the output path a row's export writes.
    void set_item_output(int index, const QString& path);
    // The row lists the length of its frames and says that the file ends early.
    void set_ends_early(int index, double seconds, double declared) override;

    // Rows of a reopened project; an analysed one keeps the trim its analysis was made for.
    int add_missing_item(const QString& input_path, const QString& reason) override;
    int add_analyzed_item(const QString& input_path, const std::optional<TrimSpan>& trim = std::nullopt) override;
    int add_pending_item(const QString& input_path, const std::optional<TrimSpan>& trim = std::nullopt) override;

    // --- Actions ---
    void add_videos();
    void review_again(int row);
    bool review_again_requested(int index) const override;
    void clear_review_again(int index) override;
    void remove_selected();
    void clear_queue() override;
    // The six buttons that change the list, in the row's order.
    std::vector<QPushButton*> buttons() const;
    // Review again is usable on a finished row while the list's buttons are.
    void sync_review_again();

    QueueListWidget* queue_list = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_open_project = nullptr;
    QPushButton* btn_trim = nullptr;
    QPushButton* btn_review_again = nullptr;
    QPushButton* btn_remove = nullptr;
    QPushButton* btn_clear = nullptr;
    QMenu* project_menu = nullptr;
    QAction* act_open_project = nullptr;
    QAction* act_save_project = nullptr;

Q_SIGNALS:
    // The records changed: a row came or went, or a row's status or text moved.
    void listChanged();
    // The list lost rows, or was emptied at once.
    void filesRemoved();
    // The list gained or lost rows.
    void fileCountChanged();
    void projectRequested(const QString& path);
    void saveProjectRequested();

    // Answers of the list's background work.
    void metaReady(const QString& path, int width, int height, double duration);
    void hdrReady(const QString& path, const QString& transfer);
    void thumbReady(const QString& path, const QImage& thumbnail);

private:
    void build_buttons();
    void warn(const QString& message);
    // Asks before the faces found so far are let go (No is the default); true at once when
    // none are held, so a list not yet analysed changes without a question.
    bool may_discard_found_faces(const QString& title, const QString& text);

    // Rows
    QListWidgetItem* list_item(int index) const;
    void refresh_row(int index);
    static void paint_item(QListWidgetItem* item, QueueStatus status);
    int append_row(QueueItem item);
    // A new row of `status` for the file, whose size, length and picture are read in the background.
    int append_probed(const QString& input_path, QueueStatus status, const std::optional<TrimSpan>& trim);
    bool any_active() const;

    // Adding files
    void on_files_dropped(const QStringList& paths);
    void add_paths(const QStringList& paths);
    void probe_metadata(const QStringList& paths);
    void probe_thumbnails(const QStringList& paths);
    void on_meta_ready(const QString& path, int width, int height, double duration);
    void on_hdr_ready(const QString& path, const QString& transfer);
    void on_thumb_ready(const QString& path, const QImage& thumbnail);

    // Row actions
    void on_trim_clicked();
    QMenu* build_queue_menu(int row);
    void on_queue_context_menu(const QPoint& pos);
    void sync_save_project();
    void on_open_project();
    // "Clear list": asks first when faces found would go with the rows.
    void on_clear_clicked();

    std::shared_ptr<const setup_probes::Probes> probes_;
    Host host_;
    std::shared_ptr<Relay> link_;
    std::shared_ptr<setup_workers::PathQueue> meta_queue_;
    std::shared_ptr<setup_workers::PathQueue> thumb_queue_;
    std::vector<QueueItem> queue_;
};

} // namespace veilmark
