#pragma once

#include <QFrame>
#include <QString>
#include <memory>
#include <optional>
#include <set>

#include "detection/engine_probe.h"
#include "ui/setup_probes.h"

class QLabel;
class QPushButton;
class QSettings;

namespace veilmark {

class Event;
class Relay;
class Switch;
class WrapLabel;

// The setup page's detection engine card: the graphics-card switch, the engine's state as a
// dot and a sentence, and "Try again" after a problem. It checks the engine in the background
// each time the switch moves, and keeps the crash guard of that check: a probe that takes the
// program down leaves a flag, and the next start turns the card off and says why.
class EngineCard : public QFrame
{
    Q_OBJECT
public:
    explicit EngineCard(std::shared_ptr<const setup_probes::Probes> probes, QWidget* parent = nullptr);
    ~EngineCard() override;

    // The switch as remembered, unless a crash guard flag says the card took the program down.
    void load(QSettings& store);
    // The switch as the user's choice; nothing while there is no card to use.
    void save(QSettings& store) const;

    // Whether the switch is on: the work may use the card.
    bool gpu_allowed() const;
    // The newest check's answer; none while a check is out.
    std::optional<face_detector::EngineInfo> engine_info() const;
    // Checks the engine again, as the switch stands.
    void start_probe();
    // Lifts the crash guard flags and gives a check still out a moment to end.
    void note_clean_exit();

    Switch* use_gpu = nullptr;
    QLabel* engine_dot = nullptr;
    WrapLabel* engine_note = nullptr;
    QPushButton* gpu_retry_btn = nullptr;

Q_SIGNALS:
    // A check's answer, on the GUI thread.
    void engineReady(int serial, const veilmark::face_detector::EngineInfo& info);

private:
    void set_engine_state(const QString& state, const QString& text);
    // Removes the probe flag once no guarded probe is out any more.
    void settle_probe_flag(int serial);
    void on_engine_ready(int serial, const face_detector::EngineInfo& info);
    void on_use_gpu_toggled(bool);
    void show_no_gpu_path();
    void on_gpu_retry();

    std::shared_ptr<const setup_probes::Probes> probes_;
    std::shared_ptr<Relay> link_;
    std::shared_ptr<Event> engine_done_;  // the newest probe's thread
    std::set<int> guarded_probes_;        // serials of probes with the graphics card allowed, not answered yet
    bool reset_before_probe_ = false;
    int engine_serial_ = 0;
    std::optional<QString> gpu_crashed_;  // "probe", "run" or "stall"
    bool no_gpu_path_ = false;            // the card was asked for and this build or computer has none to use
    std::optional<face_detector::EngineInfo> engine_info_;
};

} // namespace veilmark
