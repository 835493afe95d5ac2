#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "detection/analysis_params.h"
#include "detection/engine_probe.h"
#include "detection/trim_span.h"
#include "ui/queue_item.h"
#include "ui/queue_list_widget.h"
#include "ui/setup_probes.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QScrollArea;
class QSettings;
class QSlider;
class QToolButton;

namespace veilmark {

class ButtonRow;
class Event;
class Relay;

namespace setup_workers {
class PathQueue;
} // namespace setup_workers

class Switch;
class WrapLabel;

// Holds the settings column at a fixed width and reports its minimum height at that width.
class FixedWidthColumn : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override;
};

// The first page of the flow, "Add files": the file list, the detection and output settings,
// the detection engine's card and the start button. The page never drives the flow: it
// announces requests through its signals and is called back through its methods.
class SetupPage : public QWidget
{
    Q_OBJECT
public:
    explicit SetupPage(QWidget* parent = nullptr);
    // A page whose background work asks `probes` instead of the engine (tests).
    explicit SetupPage(std::shared_ptr<const setup_probes::Probes> probes, QWidget* parent = nullptr);
    ~SetupPage() override;

    // --- The file list, as the batch run controller drives it (row index = file index) ---
    void set_item_status(int index, QueueStatus status, const std::optional<QString>& error_msg = std::nullopt);
    std::optional<int> next_pending_index() const;
    int pending_count() const;
    int queue_count() const;
    QString input_path(int index) const;
    std::optional<TrimSpan> item_trim(int index) const;
    // "analyzing", "analyzed", "rendering" and "stopped" rows go back to "pending".
    void reset_active_statuses();
    // The read-only record of a row (tests and the controller's checks).
    const QueueItem& item(int index) const;

    // Rows of a reopened project.
    int add_missing_item(const QString& input_path, const QString& reason);
    int add_analyzed_item(const QString& input_path);

    // --- Starting a run ---
    bool validate_inputs();
    void set_controls_enabled(bool enabled);
    // The output path of the row's export, also stored as the row's output.
    QString build_output_path(int index);

    // --- Settings ---
    void load_settings();
    void save_settings();
    void restore_defaults();
    double track_grace_seconds() const;
    QString export_quality() const;
    bool write_record() const;
    // What the analysis of a row runs with, as the page shows it now.
    batch::AnalysisParams analysis_params(int row) const;
    // The output folder as typed, without surrounding blanks; empty when none is set.
    QString output_folder() const;
    // Whether the graphics-card switch is on: the work may use the card.
    bool gpu_allowed() const;

    // --- The engine card ---
    std::optional<face_detector::EngineInfo> engine_info() const;
    void refresh_engine_status();
    void note_clean_exit();

    // --- List actions ---
    void add_videos();
    void review_again(int row);
    bool review_again_requested(int index) const;
    void clear_review_again(int index);
    void remove_selected();
    void clear_queue();
    void choose_output_dir();
    void open_output_dir();

    // How many files a project could be saved from now; the main window replaces it.
    std::function<int()> saveable_files = [] { return 0; };
    // How many files' faces found would be lost if a row left the list now: Remove, Clear list
    // and Open project ask first when there are any. The main window replaces it.
    std::function<int()> files_with_faces_found = [] { return 0; };

    // --- Widgets other code reaches ---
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

    Switch* skip_detect = nullptr;
    QLabel* skip_detect_note = nullptr;
    QLabel* sensitivity_title = nullptr;
    std::map<QString, QPushButton*> preset_buttons;
    ButtonRow* preset_row = nullptr;
    QLabel* preset_note = nullptr;
    QFrame* gpu_card = nullptr;
    Switch* use_gpu = nullptr;
    QLabel* engine_dot = nullptr;
    WrapLabel* engine_note = nullptr;
    QPushButton* gpu_retry_btn = nullptr;
    QPushButton* btn_defaults = nullptr;
    QToolButton* advanced_btn = nullptr;
    QWidget* advanced_box = nullptr;
    QLabel* threshold_title = nullptr;
    QLabel* threshold_label = nullptr;
    QSlider* threshold = nullptr;
    Switch* small_faces = nullptr;
    Switch* fast_detect = nullptr;
    QLabel* track_grace_label = nullptr;
    QSlider* track_grace = nullptr;
    QLabel* match_label = nullptr;
    QSlider* match_threshold = nullptr;

    QLineEdit* output_dir = nullptr;
    QPushButton* btn_output_dir = nullptr;
    QPushButton* btn_open_output = nullptr;
    QComboBox* quality_combo = nullptr;
    Switch* record_check = nullptr;
    QPushButton* btn_verify = nullptr;

    QLabel* queue_status_label = nullptr;
    QPushButton* start_btn = nullptr;
    QScrollArea* right_scroll = nullptr;
    FixedWidthColumn* right_holder = nullptr;

    // The seven buttons that change the list or the folder, locked as one group during a run.
    std::vector<QPushButton*> queue_buttons;

Q_SIGNALS:
    void startRequested();
    void projectRequested(const QString& path);
    void saveProjectRequested();
    void restoreDefaultsRequested();
    // The list lost rows, or was emptied at once.
    void filesRemoved();
    // The list gained or lost rows.
    void fileCountChanged();

    // Answers of the page's background work.
    void metaReady(const QString& path, int width, int height, double duration);
    void hdrReady(const QString& path, const QString& transfer);
    void engineReady(int serial, const veilmark::face_detector::EngineInfo& info);
    void thumbReady(const QString& path, const QImage& thumbnail);

private:
    void build_widgets();
    void on_advanced_toggled(bool open);
    void warn(const QString& message);
    // Asks before the faces found so far are let go (No is the default); true at once when
    // none are held, so a list not yet analysed changes without a question.
    bool may_discard_found_faces(const QString& title, const QString& text);

    // File list
    QListWidgetItem* list_item(int index) const;
    void refresh_row(int index);
    static void paint_item(QListWidgetItem* item, QueueStatus status);
    int append_row(QueueItem item);
    bool any_active() const;

    // Starting a run
    void on_start_clicked();
    // Focus goes to Choose, where an unusable output folder is mended.
    void focus_choose_folder();
    void update_start_label();
    void sync_review_again();

    // Settings
    void on_preset_clicked(int threshold);
    void sync_preset();
    void sync_advanced_label();
    void on_skip_detect_clicked(bool checked);
    void sync_skip_detect();
    void on_restore_defaults();
    void set_quality(const QString& value);
    // The graphics-card step of loading: the switch and the crash-guard flags.
    void load_gpu_setting(QSettings& store);

    // Adding files
    void on_files_dropped(const QStringList& paths);
    void add_paths(const QStringList& paths);
    void probe_metadata(const QStringList& paths);
    void probe_thumbnails(const QStringList& paths);
    void on_meta_ready(const QString& path, int width, int height, double duration);
    void on_hdr_ready(const QString& path, const QString& transfer);
    void on_thumb_ready(const QString& path, const QImage& thumbnail);

    // Engine card
    void set_engine_state(const QString& state, const QString& text);
    void start_engine_probe();
    // Removes the probe flag once no guarded probe is out any more.
    void settle_probe_flag(int serial);
    void on_engine_ready(int serial, const face_detector::EngineInfo& info);
    void on_use_gpu_toggled(bool);
    void show_no_gpu_path();
    void on_gpu_retry();

    // List actions
    void on_trim_clicked();
    QMenu* build_queue_menu(int row);
    void on_queue_context_menu(const QPoint& pos);
    void sync_save_project();
    void on_open_project();
    // "Clear list": asks first when faces found would go with the rows.
    void on_clear_clicked();
    void on_verify_clicked();

    std::shared_ptr<const setup_probes::Probes> probes_;
    std::shared_ptr<Relay> link_;
    std::shared_ptr<setup_workers::PathQueue> meta_queue_;
    std::shared_ptr<setup_workers::PathQueue> thumb_queue_;
    std::shared_ptr<Event> engine_done_;  // the newest probe's thread
    std::set<int> guarded_probes_;  // serials of probes with the graphics card allowed, not answered yet
    bool reset_before_probe_ = false;

    std::vector<QueueItem> queue_;
    int engine_serial_ = 0;
    std::optional<QString> gpu_crashed_;  // "probe", "run" or "stall"
    bool no_gpu_path_ = false;            // the card was asked for and this build or computer has none to use
    std::optional<face_detector::EngineInfo> engine_info_;
};

} // namespace veilmark
