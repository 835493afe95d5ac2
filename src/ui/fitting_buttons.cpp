/*
 * Lets buttons answer a narrow width with more height instead of cut texts. ButtonRow places its
 * children itself: it adds up the widths they want, reports the height that follows through
 * heightForWidth, and positions them on a resize or a layout request. The reported height and the
 * placing must follow the same rules, or buttons end up outside the row. WrapButton does the like
 * inside one button, measuring trial texts through the style and breaking its original text anew
 * at each resize.
 */
#include "ui/fitting_buttons.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace veilmark {

ButtonRow::ButtonRow(int spacing, Overflow overflow, QWidget* parent)
    : QWidget(parent), spacing_(spacing), overflow_(overflow)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag in the policy, layouts would not ask heightForWidth, and extra lines would
    // get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ButtonRow::add(QPushButton* button)
{
    button->setParent(this);
    buttons_.push_back(button);
    // The buttons sit in no QLayout, so the row itself has to report that its size hints changed.
    updateGeometry();
}

int ButtonRow::wanted(const QPushButton* button)
{
    return button->minimumWidth() == button->maximumWidth() ? button->minimumWidth() : button->sizeHint().width();
}

bool ButtonRow::fits(int width) const
{
    // One gap fewer than buttons: three buttons of 80 with a spacing of 8 need 256.
    int needed = spacing_ * (static_cast<int>(buttons_.size()) - 1);
    for (const QPushButton* b : buttons_) needed += wanted(b);
    return needed <= width;
}

int ButtonRow::lines_at(int width) const
{
    if (buttons_.empty()) return 0;
    if (fits(width)) return 1;
    // Stacking is all or nothing: once the row is too narrow, each button gets its own line.
    if (overflow_ == Overflow::stack) return static_cast<int>(buttons_.size());
    int lines = 1;
    int x = 0;
    for (const QPushButton* b : buttons_) {
        // With three buttons of 80, spacing 8 and width 170, the second ends at 168 and stays,
        // while the third starts line two. The x > 0 test keeps a button wider than the row from
        // opening an empty line before itself.
        if (x > 0 && x + wanted(b) > width) {
            ++lines;
            x = 0;
        }
        x += wanted(b) + spacing_;
    }
    return lines;
}

int ButtonRow::line_height() const
{
    int height = 0;
    for (const QPushButton* b : buttons_) height = std::max(height, b->sizeHint().height());
    return height;
}

QSize ButtonRow::sizeHint() const
{
    int width = spacing_ * (static_cast<int>(buttons_.size()) - 1);
    for (const QPushButton* b : buttons_) width += wanted(b);
    // An empty row would otherwise come out at minus one spacing.
    return {std::max(0, width), line_height()};
}

QSize ButtonRow::minimumSizeHint() const
{
    int width = 0;
    for (const QPushButton* b : buttons_) width = std::max(width, wanted(b));
    return {width, heightForWidth(width)};
}

int ButtonRow::heightForWidth(int width) const
{
    const int lines = lines_at(width);
    // Each line counts with a gap and the last gap is taken off: two lines of 30 with spacing 8
    // make 68.
    return lines == 0 ? 0 : lines * (line_height() + spacing_) - spacing_;
}

bool ButtonRow::event(QEvent* event)
{
    // A button's text changed, and with it the room it wants.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // Placed at once, because the row's own size may stay the same and then no resize event
        // follows.
        place();
    }
    return QWidget::event(event);
}

void ButtonRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ButtonRow::place()
{
    const int n = static_cast<int>(buttons_.size());
    if (n == 0) return;
    const int h = line_height();
    if (overflow_ == Overflow::wrap) {
        place_wrapped();
        return;
    }
    if (!fits(width())) {
        for (int i = 0; i < n; ++i) buttons_[i]->setGeometry(0, i * (h + spacing_), width(), h);
        return;
    }
    // Equal shares where every text fits in one, else each its own width and a share of the rest.
    const int room = width() - spacing_ * (n - 1);
    int widest = 0;
    int total = 0;
    for (const QPushButton* b : buttons_) {
        widest = std::max(widest, wanted(b));
        total += wanted(b);
    }
    const bool equal = widest * n <= room;
    int x = 0;
    for (int i = 0; i < n; ++i) {
        // Width 300 with spacing 10 leaves three buttons 280. Wants of 60, 60 and 120 rule out
        // equal shares, since 3 * 120 exceeds 280, so each gets a third of the spare 40: 73, 73,
        // and for the last whatever remains, 134. That also takes up what the integer divisions
        // drop.
        const int own = equal ? room / n : wanted(buttons_[i]) + (room - total) / n;
        const int w = i == n - 1 ? width() - x : own;
        buttons_[i]->setGeometry(x, 0, w, h);
        x += w + spacing_;
    }
}

// Breaks lines by the same test as lines_at; change both together, or the height reported will not
// match the lines placed.
void ButtonRow::place_wrapped()
{
    const int h = line_height();
    int x = 0;
    int y = 0;
    for (QPushButton* b : buttons_) {
        const int w = wanted(b);
        if (x > 0 && x + w > width()) {
            x = 0;
            y += h + spacing_;
        }
        b->setGeometry(x, y, w, h);
        x += w + spacing_;
    }
}

// text_ keeps the original, because resizeEvent overwrites the button's own text with the broken
// one.
WrapButton::WrapButton(const QString& text, QWidget* parent) : QPushButton(text, parent), text_(text)
{
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrapButton::size_for(const QString& text) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // initStyleOption filled in the text now shown, which may already be broken, so the text being
    // measured replaces it.
    option.text = text;
    int w = 0;
    int h = 0;
    if (!icon().isNull()) {
        w += option.iconSize.width() + 4;
        h = option.iconSize.height();
    }
    const QSize content = fontMetrics().size(Qt::TextShowMnemonic, text);
    w += content.width();
    h = std::max(h, content.height());
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(w, h), this);
}

QString WrapButton::lines_for(int width) const
{
    if (size_for(text_).width() <= width) return text_;
    // Each line takes words while the button would still hold it.
    const QStringList words = text_.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    QString line;
    for (const QString& word : words) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The first word of a line is taken even when it is too wide, so a long word stands alone
        // uncut. If "Export all" fits but "Export all files" does not, "files" goes to the second
        // line.
        if (!line.isEmpty() && size_for(longer).width() > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

// Lines break only at spaces, so the widest single word sets the least width.
QSize WrapButton::minimumSizeHint() const
{
    int widest = 0;
    for (const QString& word : text_.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, size_for(word).width());
    return {widest, size_for(text_).height()};
}

int WrapButton::heightForWidth(int width) const { return size_for(lines_for(width)).height(); }

void WrapButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    const QString shown = lines_for(width());
    // Setting the text only when it differs keeps a resize from asking for another layout without
    // end.
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

} // namespace veilmark
