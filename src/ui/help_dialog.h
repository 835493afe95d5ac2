#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <utility>

class QFrame;

namespace veilmark {

class ConceptDiagram;

// How a batch runs and the settings and tools that need more than their tooltip: the four phases
// side by side, then one titled entry per feature under section headings, some with a drawing.
// A new dialog is built for every opening.
class HelpDialog : public QDialog
{
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* parent = nullptr);
};

// The four phases of a batch side by side, each a bold title over its wrapped caption.
class PhaseOverview : public QWidget
{
    Q_OBJECT
public:
    explicit PhaseOverview(QWidget* parent = nullptr);
    // (title, caption) of each phase, translated on first use and kept.
    static const std::array<std::pair<QString, QString>, 4>& PHASES();
};

// One entry: the bold title, the drawing when there is one, and the wrapped description.
class HelpItem : public QWidget
{
    Q_OBJECT
public:
    HelpItem(const QString& title, const QString& description, ConceptDiagram* diagram = nullptr,
             QWidget* parent = nullptr);
};

// The line between two sections.
QFrame* help_divider();

} // namespace veilmark
