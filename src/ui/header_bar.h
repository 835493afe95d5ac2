#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>

class QPushButton;

namespace veilmark {

// The four steps of a batch (add files, find faces, review, export) as numbered buttons; the
// current one is bold. A click is only a request: stepClicked carries the step's index.
class StepperBar : public QWidget
{
    Q_OBJECT
public:
    // The step names in the interface language, translated on first use.
    static const QStringList& STEPS();
    // "①②③④": character i is the digit of step i.
    static const QString& DIGITS();

    explicit StepperBar(QWidget* parent = nullptr);
    // Makes `index` current (bold) and enables it and every earlier step, plus `reachable`.
    void set_current(int index, std::optional<int> reachable = std::nullopt);
    QPushButton* button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

Q_SIGNALS:
    void stepClicked(int index);

private:
    std::array<QPushButton*, 4> buttons_{};
};

// The strip at the top of the main window: the program's icon and name, and the stepper centred
// in the width left of them.
class HeaderBar : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderBar(QWidget* parent = nullptr);
    void set_step(int index, std::optional<int> reachable = std::nullopt);
    // What the stepper shows (for the main window's tests).
    int current_step() const { return current_; }
    bool step_clickable(int index) const;
    QPushButton* step_button(int index) const { return stepper->button(index); }

    StepperBar* stepper;

private:
    int current_ = 0;

Q_SIGNALS:
    void stepClicked(int index);
};

} // namespace veilmark
