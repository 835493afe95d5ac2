#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace veilmark::review {

// One silenced ("mute") or voice-disguised ("voice") stretch in the Audio tab's list. The row
// knows nothing of the page: it shows what it was built with and calls the callbacks it was
// given, always with its own kind and index. The selected row carries a second line with the
// play button, the two edge buttons and, for a disguised stretch, the tone chooser. Rows are
// built afresh on every change of the stretches and never updated.
class AudioRangeRow : public QFrame
{
    Q_OBJECT
public:
    using KindIndex = std::function<void(const QString& kind, int index)>;
    using EdgeCall = std::function<void(const QString& kind, int index, const QString& edge)>;
    using ModeCall = std::function<void(const QString& kind, int index, const QString& tone)>;
    using Timecode = std::function<QString(int frame)>;

    AudioRangeRow(const QString& kind, int index, int start, int end, const Timecode& timecode, bool selected,
                  KindIndex on_select, const KindIndex& on_remove, const EdgeCall& on_edge,
                  std::optional<double> seconds = std::nullopt, std::optional<QString> mode = std::nullopt,
                  const ModeCall& on_mode = {}, const KindIndex& on_listen = {}, QWidget* parent = nullptr);

    // The chip colour of each kind (the timeline's lanes of silenced and disguised sound).
    static QColor colour(const QString& kind);
    // The display name of each kind, translated.
    static QString name(const QString& kind);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString kind_;
    int index_ = 0;
    KindIndex on_select_;
};

} // namespace veilmark::review
