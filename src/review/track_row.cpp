/*
 * Builds one row of the Faces tab and keeps its look in step with the state pushed into it. User
 * input leaves as signals carrying the track id, and the answer comes back through the setters,
 * which block the widgets' own signals where a change would otherwise echo. Two pictures are kept,
 * the track's thumbnail and an optional cover, and refresh_thumb picks the one to show. The blur,
 * selection and flash states meet in apply_style, which rebuilds the whole style sheet on each
 * call.
 */
#include "review/track_row.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include "core/fill.h"
#include "core/i18n.h"
#include "review/review_settings.h"
#include "ui/badge.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/wheel_guard.h"

namespace veilmark::review {

namespace {

// The "r, g, b" part of a style sheet's rgba(), to which the caller adds the alpha.
QString rgb_parts(const QColor& c) { return QStringLiteral("%1, %2, %3").arg(c.red()).arg(c.green()).arg(c.blue()); }

} // namespace

ThumbLabel::ThumbLabel(QWidget* parent) : QLabel(parent) {}

// Accepting the press ends it here, so a click on the picture does not also activate or select the
// row behind it. Other buttons, and presses while not interactive, go to QLabel's own handling.
void ThumbLabel::mousePressEvent(QMouseEvent* event)
{
    if (interactive_ && event->button() == Qt::LeftButton) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

// Change signals are connected only after a widget has its first value: filling the combo box
// moves its index from -1 to 0, and the switch starts checked, and neither may be reported as a
// choice of the user. Keep that order when adding controls.
TrackRow::TrackRow(int id, const QString& name, const QPixmap& thumb_pixmap, const QString& kind, QWidget* parent)
    : QFrame(parent), track_id(id), display_name(name)
{
    setFrameShape(QFrame::StyledPanel);
    setCursor(Qt::PointingHandCursor);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 4, 6, 4);
    outer->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);

    thumb_label_ = new ThumbLabel;
    thumb_label_->setFixedSize(THUMB_MAX_WIDTH, THUMB_HEIGHT);
    thumb_label_->setAlignment(Qt::AlignCenter);
    thumb_label_->setScaledContents(false);
    connect(thumb_label_, &ThumbLabel::clicked, this, [this] { Q_EMIT coverRequested(track_id); });
    // Kept apart from the label's pixmap, so that the thumbnail can come back when a cover is
    // taken off.
    base_thumb_ = thumb_pixmap;
    if (!thumb_pixmap.isNull())
        thumb_label_->setPixmap(thumb_pixmap);
    else
        thumb_label_->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 60);"));
    first->addWidget(thumb_label_);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name_line = new QHBoxLayout;
    name_line->setSpacing(4);
    auto* name_label = new QLabel(display_name);
    name_label->setWordWrap(true);
    name_line->addWidget(name_label);
    range_label_ = new QLabel;
    range_label_->setEnabled(false);
    // Ignoring the width hint keeps a long time range from widening the row; the tooltip set with
    // the text still gives it whole.
    range_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    name_line->addWidget(range_label_, 1);
    column->addLayout(name_line);

    // The badges stand beside the cover box, where the box leaves room, so that the time beside
    // the name is never cut short by them.
    auto* cover_line = new QHBoxLayout;
    cover_line->setSpacing(4);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(4);
    if (kind == QLatin1String("manual"))
        badges->addWidget(new Badge(_("Manual"), StatusLevel::Info));
    else if (kind == QLatin1String("object"))
        badges->addWidget(new Badge(_("Tracked"), StatusLevel::Accent));
    // Both state badges exist from the start and are only shown or hidden later, so the setters
    // need no null checks.
    check_badge_ = new Badge(_("Check"), StatusLevel::Warning);
    check_badge_->hide();
    badges->addWidget(check_badge_);
    joined_badge_ = new Badge(_("Joined"), StatusLevel::Info);
    joined_badge_->hide();
    badges->addWidget(joined_badge_);

    shape_combo = new QComboBox;
    shape_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    shape_combo->setMinimumContentsLength(4);
    shape_combo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    shape_combo->setMaximumWidth(120);
    for (const ShapeChoice& choice : BLUR_SHAPES()) shape_combo->addItem(choice.label, choice.key);
    // The box itself may be narrower than its entries, so the popup list is made wide enough for
    // the longest one.
    shape_combo->view()->setMinimumWidth(shape_combo->view()->sizeHintForColumn(0) + 24);
    WheelGuard::guard(shape_combo);
    connect(shape_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { Q_EMIT shapeChanged(track_id, shape_combo->currentData().toString()); });
    // The box takes the spare width first, up to its maximum of 120 pixels; the zero stretch at
    // the end gets only what remains.
    cover_line->addWidget(shape_combo, 1);
    cover_line->addLayout(badges);
    cover_line->addStretch(0); // what the box, at its widest, leaves over
    column->addLayout(cover_line);
    first->addLayout(column, 1);

    blurred_ = true;
    selected_ = false;
    blur_check = new Switch(_("Blur"));
    blur_check->setChecked(true);
    connect(blur_check, &QCheckBox::toggled, this, [this](bool checked) { Q_EMIT toggled(track_id, checked); });
    first->addWidget(blur_check);
    outer->addLayout(first);

    // For other kinds remove_btn stays null, so code that uses it must check.
    if (kind == QLatin1String("manual") || kind == QLatin1String("object")) {
        auto* second = new QHBoxLayout;
        second->addStretch(1);
        remove_btn = with_icon(new QPushButton(_("Remove from here")), QStringLiteral("remove-from-here"));
        remove_btn->setToolTip(tip(_("Stop hiding this from the current frame on. At its first frame, removes it "
                                     "completely.")));
        connect(remove_btn, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(track_id); });
        second->addWidget(remove_btn);
        outer->addLayout(second);
    }
}

// Takes the state decided outside. A click on the switch only emits toggled and leaves blurred_
// alone, so the row's tint changes when this setter is called, not at the click.
void TrackRow::set_blur_checked(bool checked)
{
    {
        // Without the blocker, setChecked would emit toggled and send the decision back as if the
        // user had made it.
        const QSignalBlocker block(blur_check);
        blur_check->setChecked(checked);
    }
    blurred_ = checked;
    apply_style();
}

void TrackRow::set_selected(bool selected)
{
    // Setting a style sheet makes Qt restyle the row and its children, so an unchanged selection
    // is skipped.
    if (selected == selected_) return;
    selected_ = selected;
    apply_style();
}

void TrackRow::flash()
{
    apply_style(true);
    // With the row as context, the timer is dropped if the row is deleted first. The later call
    // reads the state of that moment, so a change made during the pulse is kept.
    QTimer::singleShot(900, this, [this] { apply_style(); });
}

// isHidden reports the badge's own flag; isVisible would also be false whenever a parent, such as
// an inactive tab page, is hidden.
bool TrackRow::is_flagged() const { return !check_badge_->isHidden(); }

// The reason is both flag and tooltip: an empty one hides the badge.
void TrackRow::set_check_flag(const QString& reason)
{
    check_badge_->setHidden(reason.isEmpty());
    check_badge_->setToolTip(reason);
}

// A count of 1 or less means nothing is joined, and clears the badge and its tooltip.
void TrackRow::set_joined(int pieces)
{
    if (pieces > 1) {
        joined_badge_->show();
        joined_badge_->setToolTip(tip(fill(_("Joined by you from {pieces} pieces, with the gaps between them filled "
                                             "in. Right-click the row to separate them."),
                                           {{"pieces", pieces}})));
    } else {
        joined_badge_->hide();
        joined_badge_->setToolTip(QString());
    }
}

void TrackRow::set_range_text(const QString& text)
{
    range_label_->setText(text);
    range_label_->setToolTip(text);
}

// Looks the shape up by the key stored with each entry, not by its translated label. An unknown
// key leaves the current choice as it is, and shapeChanged is not emitted.
void TrackRow::set_shape(const QString& shape)
{
    const QSignalBlocker block(shape_combo);
    const int index = shape_combo->findData(shape);
    if (index >= 0) shape_combo->setCurrentIndex(index);
}

// Removes the grey placeholder background. While a cover is set the new thumbnail is only stored,
// and shows once the cover goes.
void TrackRow::set_thumbnail(const QPixmap& pixmap)
{
    thumb_label_->setStyleSheet(QString());
    base_thumb_ = pixmap;
    refresh_thumb();
}

void TrackRow::set_cover_preview(const QPixmap& pixmap, const QString& name)
{
    cover_thumb_ = pixmap;
    // Only a row that wears a cover has a clickable picture; without one, a press on it counts as
    // a press on the row.
    thumb_label_->set_interactive(!pixmap.isNull());
    // The name is a picture file's: shown as it is, never read as markup.
    thumb_label_->setToolTip(pixmap.isNull() ? QString()
                                             : tip(fill(_("Covered with: {name}. Click to change the picture."),
                                                        {{"name", name.toHtmlEscaped()}})));
    refresh_thumb();
}

QPoint TrackRow::cover_menu_pos() const { return thumb_label_->mapToGlobal(QPoint(0, thumb_label_->height())); }

void TrackRow::refresh_thumb()
{
    const QPixmap& shown = !cover_thumb_.isNull() ? cover_thumb_ : base_thumb_;
    if (shown.isNull())
        thumb_label_->clear();
    else
        thumb_label_->setPixmap(shown);
}

// States combine in a fixed way: a flash replaces the blur-off tint, and the selection border is
// added to either. A blurred, unselected row at rest gets an empty sheet and so the plain theme
// look.
void TrackRow::apply_style(bool flashing)
{
    // The selector names this object because QLabel is a QFrame too: a bare QFrame rule would draw
    // the border around the labels inside the row as well.
    setObjectName(QStringLiteral("trackRow"));
    const QColor accent(is_dark() ? ACCENT_DARK : ACCENT_LIGHT);
    QStringList rules;
    if (flashing) {
        rules << QStringLiteral("background: rgba(%1, 60); border-radius: 6px;").arg(rgb_parts(accent));
    } else if (!blurred_) {
        rules << QStringLiteral("border-left: 3px solid %1; background: rgba(%2, 28);")
                     .arg(QColor(COLOR_BLUR_OFF).name(), rgb_parts(COLOR_BLUR_OFF));
    }
    // Comes after the blur-off rule on purpose: the later border declaration overrides its
    // border-left, so a selected row has the same border on all four sides.
    if (selected_) rules << QStringLiteral("border: 2px solid %1; border-radius: 6px;").arg(accent.name());
    setStyleSheet(rules.isEmpty() ? QString()
                                  : QStringLiteral("QFrame#trackRow { ") + rules.join(QLatin1Char(' ')) +
                                        QStringLiteral(" }"));
}

void TrackRow::mousePressEvent(QMouseEvent* event)
{
    // Other modifiers, such as Alt, are masked out, so Alt with a left press still activates the
    // row.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    // A right press has its own signal, so that opening the menu does not activate the row as a
    // left press would.
    if (event->button() == Qt::RightButton)
        Q_EMIT contextPressed(track_id);
    else if (mods != Qt::NoModifier && event->button() == Qt::LeftButton)
        Q_EMIT selectRequested(track_id, int(mods));
    else
        Q_EMIT activated(track_id);
    QFrame::mousePressEvent(event);
}

// Also arrives for the keyboard's menu key, in which case no contextPressed has come before it.
void TrackRow::contextMenuEvent(QContextMenuEvent* event) { Q_EMIT menuRequested(track_id, event->globalPos()); }

} // namespace veilmark::review
