#pragma once

#include <QListWidget>
#include <QStringList>
#include <QStyledItemDelegate>

namespace veilmark {

// The box of the file list's row thumbnails.
inline constexpr int QUEUE_THUMB_MAX_WIDTH = 64;
inline constexpr int QUEUE_THUMB_HEIGHT = 40;

// The setup page's file list: accepts drops of files and hands on their local paths.
class QueueListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit QueueListWidget(QWidget* parent = nullptr);

    // True while files are dragged over the list, which is then drawn as the drop target.
    bool drop_highlight() const { return drop_highlight_; }

Q_SIGNALS:
    // The local file paths of one drop, in the drag's order (possibly none).
    void filesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void set_drop_highlight(bool on);
    bool drop_highlight_ = false;
};

// Paints a row's status tint under the style sheet, which would otherwise ignore the
// model's background; a selected row keeps the selection colour.
class StatusRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace veilmark
