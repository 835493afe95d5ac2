/*
 * Accepts files dragged onto the list and paints the rows' status tints. Entering with URLs turns
 * the drop highlight on, and leaving or dropping turns it off; paintEvent() draws the target from
 * that one flag. A drop is reduced to local paths and passed on through filesDropped(), without
 * adding rows here.
 */
#include "ui/queue_list_widget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace veilmark {

QueueListWidget::QueueListWidget(QWidget* parent) : QListWidget(parent) { setAcceptDrops(true); }

void QueueListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        set_drop_highlight(true);
    } else {
        event->ignore();
    }
}

void QueueListWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    set_drop_highlight(false);
    QListWidget::dragLeaveEvent(event);
}

void QueueListWidget::set_drop_highlight(bool on)
{
    if (drop_highlight_ == on) return;
    drop_highlight_ = on;
    // The list draws on its viewport, so that is the widget to repaint.
    viewport()->update();
}

void QueueListWidget::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (!drop_highlight_) return;
    // Files held over the list: a tinted field with an accent edge says they will land here.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    QColor accent = palette().color(QPalette::Highlight);
    QColor field = accent;
    // An alpha of 28 out of 255 keeps the rows, already painted by the base class, readable
    // through the field.
    field.setAlpha(28);
    p.setPen(QPen(accent, 2, Qt::DashLine));
    p.setBrush(field);
    // The 2-pixel pen is centred on the outline and reaches 1 pixel outwards, so the inset of 2
    // keeps the edge from being cut off.
    p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(2, 2, -2, -2), 8, 8);
}

void QueueListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // The base class would judge the move by the model's own drag formats, so the test made on
    // entry is repeated here.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void QueueListWidget::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight has to be cleared here.
    set_drop_highlight(false);
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    Q_EMIT filesDropped(paths);
}

void StatusRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.isValid() && !(option.state & QStyle::State_Selected)) {
        painter->save();
        painter->fillRect(option.rect, background.value<QBrush>());
        painter->restore();
    }
    QStyledItemDelegate::paint(painter, option, index);
}

} // namespace veilmark
