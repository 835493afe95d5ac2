#pragma once

// Least forms of the pieces the main window needs that are not in the tree yet: the progress
// page, the header and the review hub. Each is replaced by the real one
// as it lands; until then the window runs its whole road on these.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/review_entry.h"

class QProgressBar;

namespace veilmark::standin {

// The progress page's least form: title, status, engine line, bar, Pause, Stop, stall banner.
class ProgressPage : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressPage(QWidget* parent = nullptr);
    void set_title(const QString& text);
    void set_status_text(const QString& text);
    void set_engine_text(const QString& text, bool on_gpu);
    void set_progress(int value);
    void reset();
    void set_paused(bool paused);
    void stop_timing();
    void set_stalled(bool stalled);

    QLabel* title_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* engine_label = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* pause_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QWidget* stall_banner = nullptr;
    QPushButton* restart_btn = nullptr;

Q_SIGNALS:
    void pauseToggled();
    void stopRequested();
    void restartOnProcessorRequested();
};

// The header's least form: the four steps, the current one marked.
class HeaderBar : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderBar(QWidget* parent = nullptr);
    void set_step(int index, std::optional<int> reachable = std::nullopt);
    int current_step() const { return current_; }
    bool step_clickable(int index) const;
    QPushButton* step_button(int index) const { return steps_[index]; }

Q_SIGNALS:
    void stepClicked(int index);

private:
    QPushButton* steps_[4] = {};
    int current_ = 0;
};

// The review hub's least form: one row per file with its face count and a confirm button;
// "Export all" once every file is confirmed. States given are handed back as they came; a
// file without one gets an empty state (every face blurred as a rectangle).
class ReviewHub : public QWidget
{
    Q_OBJECT
public:
    ReviewHub(std::vector<ReviewEntry> entries, std::optional<ReviewStateMap> states = std::nullopt,
              QWidget* parent = nullptr);
    void release() {}
    bool is_tracking() const { return false; }
    QStringList unsaved_names() const { return {}; }
    const std::vector<ReviewEntry>& entries() const { return entries_; }
    const ReviewStateMap& states() const { return states_; }
    QPushButton* confirm_button(int position) const { return confirm_[position]; }
    QPushButton* export_btn = nullptr;

Q_SIGNALS:
    void renderAllRequested(const veilmark::ReviewStateMap& states);
    void trackingActiveChanged(bool active);

private:
    void sync();
    std::vector<ReviewEntry> entries_;
    ReviewStateMap states_;
    std::vector<QPushButton*> confirm_;
};

} // namespace veilmark::standin
