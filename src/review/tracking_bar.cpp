// The follow-tracking bar: its widgets and the look of each session state.
#include "review/tracking_bar.h"

#include <QColor>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/i18n.h"
#include "ui/common.h"
#include "ui/fitting_buttons.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark::review {

namespace {

// Changes text and icon together, so that the one button can stand for Start, Pause and Resume
// without showing a mix.
void set_button(QPushButton* button, const QString& text, const QString& role)
{
    button->setText(text);
    with_icon(button, role);
}

} // namespace

TrackingBar::TrackingBar(QWidget* parent) : QFrame(parent)
{
    // An explicit hide keeps the bar hidden when its parent is shown; show_state brings it up.
    setVisible(false);
    // The status line has the bar's whole width, above the buttons, so it keeps to a line or two.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 4, 4, 4);
    rows->setSpacing(4);
    label = new WrapLabel;
    rows->addWidget(label);
    // Where the page is too narrow for all seven, the last ones go on to a second line whole.
    buttons = new ButtonRow(6, ButtonRow::Overflow::wrap);
    rows->addWidget(buttons);

    back_btn = with_icon(new QPushButton, QStringLiteral("prev-frame"));
    back_btn->setToolTip(tip(_("Go back, to end the box earlier.")));
    back_btn->setFixedWidth(50);
    // Holding the button down repeats its clicked signal, so the session keeps stepping frame by
    // frame.
    back_btn->setAutoRepeat(true);
    fwd_btn = with_icon(new QPushButton, QStringLiteral("next-frame"));
    fwd_btn->setToolTip(tip(_("Go forward again.")));
    fwd_btn->setFixedWidth(50);
    fwd_btn->setAutoRepeat(true);
    pause_btn = with_icon(new QPushButton(_("Pause")), QStringLiteral("pause"));
    pause_btn->setToolTip(tip(_("Pause. Nothing is decided yet.")));
    exit_btn = with_icon(new QPushButton(_("Ends here")), QStringLiteral("remove-from-here"));
    exit_btn->setToolTip(tip(_("The object leaves here: stop hiding it from this frame on.")));
    // The hints name this button by its text.
    keep_btn = with_icon(new QPushButton(_("Cover to end")), QStringLiteral("confirm"));
    keep_btn->setToolTip(tip(_("Cover to the end: keep it hidden to the end of the video.")));
    speed_btn = new QPushButton(QStringLiteral("2x"));
    // The button itself holds the speed choice: a session reads its checked state when a pass
    // starts, and show_state does not touch it, so it carries over from pass to pass.
    speed_btn->setCheckable(true);
    speed_btn->setFixedWidth(46);
    speed_btn->setToolTip(tip(_("Follow at up to twice the speed. Every frame is still tracked.")));
    discard_btn = with_icon(new QPushButton(_("Discard")), QStringLiteral("discard"));
    discard_btn->setToolTip(tip(_("Throw this box away.")));
    // This is the order on screen, with pause between the two step buttons.
    for (QPushButton* b : {back_btn, pause_btn, fwd_btn, speed_btn, exit_btn, keep_btn, discard_btn})
        buttons->add(b);

    const QString accent = QString::fromLatin1(is_dark() ? ACCENT_DARK : ACCENT_LIGHT);
    const QColor ac(accent);
    setObjectName(QStringLiteral("trackingBar"));
    setStyleSheet(QStringLiteral("QFrame#trackingBar { border-left: 3px solid %1; background: rgba(%2, "
                                 "%3, %4, 28); border-radius: 4px; }")
                      .arg(accent)
                      .arg(ac.red())
                      .arg(ac.green())
                      .arg(ac.blue()));
}

// Sets the pause button back to Start or Pause and enables it whenever the bar is active. Anything
// that differs, such as offer_resume or a disabled pause button after a finished pass, must
// therefore be applied after this call. Speed, keep and discard are left as they are, in each
// state.
void TrackingBar::show_state(bool active, bool starting)
{
    setVisible(active);
    pause_btn->setEnabled(active);
    if (starting) {
        set_button(pause_btn, _("Start"), QStringLiteral("play"));
        pause_btn->setToolTip(tip(_("Start following the object from this frame.")));
    } else {
        set_button(pause_btn, _("Pause"), QStringLiteral("pause"));
        pause_btn->setToolTip(tip(_("Pause. Nothing is decided yet.")));
    }
    // While armed no frame has been followed yet, so there is nothing to step through or to end.
    for (QPushButton* b : {back_btn, fwd_btn, exit_btn}) b->setEnabled(active && !starting);
}

// Adds up the layout by hand, so the answer does not depend on the present text or on the bar
// being shown. With a line spacing of 16 the fixed part is 4 + 4 for the margins, 32 for two lines
// and 4 between the rows, 44 in all, plus any frame margins and the button rows.
int TrackingBar::height_for(int width) const
{
    // Style sheet fonts and sizes take effect only once a widget is polished, which normally
    // happens when it is first shown; measuring earlier would use the wrong metrics.
    ensurePolished();
    label->ensurePolished();
    for (QPushButton* b : buttons->buttons()) b->ensurePolished();
    const QMargins m = layout()->contentsMargins();
    const QMargins frame = contentsMargins();
    // The buttons wrap within what the margins leave: a width of 400 gives them 400 - 8 - 4 = 388,
    // less any frame margins.
    const int inner = width - m.left() - m.right() - frame.left() - frame.right();
    const int lines = 2 * label->fontMetrics().lineSpacing();
    return frame.top() + frame.bottom() + m.top() + m.bottom() + lines + layout()->spacing() +
           buttons->heightForWidth(inner);
}

// Call it after show_state, which would put the text back to Pause.
void TrackingBar::offer_resume() { set_button(pause_btn, _("Resume"), QStringLiteral("play")); }

} // namespace veilmark::review
