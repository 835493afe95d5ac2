#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "detection/analysis_params.h"
#include "detection/engine_probe.h"
#include "detection/trim_span.h"
#include "ui/file_list_panel.h"
#include "ui/queue_item.h"
#include "ui/setup_probes.h"

class QBoxLayout;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSettings;
class QSlider;
class QToolButton;

namespace veilmark {

class ButtonRow;
class EngineCard;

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

    // --- The file list (row index = file index): what the batch run drives of it ---
    FileListPanel* files() const { return files_; }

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

    // --- The engine card, and what the window asks of it ---
    EngineCard* engine_card() const { return engine_; }
    std::optional<face_detector::EngineInfo> engine_info() const;
    void refresh_engine_status();
    void note_clean_exit();

    // --- Output folder actions ---
    void choose_output_dir();
    void open_output_dir();

    // How many files a project could be saved from now; the main window replaces it.
    std::function<int()> saveable_files = [] { return 0; };
    // How many files' faces found would be lost if a row left the list now: Remove, Clear list
    // and Open project ask first when there are any. The main window replaces it.
    std::function<int()> files_with_faces_found = [] { return 0; };

    // --- Widgets other code reaches ---
    Switch* skip_detect = nullptr;
    QLabel* skip_detect_note = nullptr;
    QLabel* sensitivity_title = nullptr;
    std::map<QString, QPushButton*> preset_buttons;
    ButtonRow* preset_row = nullptr;
    QLabel* preset_note = nullptr;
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
    // Beside the start button while detection is skipped: the run finds no faces.
    QLabel* detection_off_note = nullptr;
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


private:
    // The page's construction, column by column and card by card.
    void build_widgets(std::shared_ptr<const setup_probes::Probes> probes);
    void build_settings_column(QHBoxLayout& columns, std::shared_ptr<const setup_probes::Probes> probes);
    QGroupBox* build_detection_box(std::shared_ptr<const setup_probes::Probes> probes);
    QWidget* build_advanced_box();
    QGroupBox* build_output_box();
    QBoxLayout* build_start_row();
    void on_advanced_toggled(bool open);
    void warn(const QString& message);

    // Starting a run
    void on_start_clicked();
    // Focus goes to Choose, where an unusable output folder is mended.
    void focus_choose_folder();
    void update_start_label();

    // Settings
    void on_preset_clicked(int threshold);
    void sync_preset();
    void sync_advanced_label();
    void on_skip_detect_clicked(bool checked);
    void sync_skip_detect();
    void on_restore_defaults();
    void set_quality(const QString& value);

    void on_verify_clicked();

    FileListPanel* files_ = nullptr;
    EngineCard* engine_ = nullptr;
};

} // namespace veilmark
