#pragma once

#include <QFrame>

#include "ui/wrap_label.h"

class QPushButton;

namespace veilmark {
class ButtonRow;
} // namespace veilmark

// The follow-tracking bar of the review page, hidden until a session owns the page: a status
// line and the seven buttons a session is steered with (back, pause or start, forward, speed,
// "Ends here", "Cover to end" and discard). It owns these widgets and shows a session's state on them;
// the session connects to the buttons.
namespace veilmark::review {

class TrackingBar : public QFrame
{
    Q_OBJECT
public:
    explicit TrackingBar(QWidget* parent = nullptr);

    // The buttons as a session in this state wants them: Start while armed, Pause otherwise;
    // stepping and "Ends here" only once a pass has run.
    void show_state(bool active, bool starting);
    // The pause button offers Resume.
    void offer_resume();
    // The height the bar takes at `width` with a status line of up to two lines, shown or not.
    int height_for(int width) const;

    // Its height follows its text at the bar's width (set it through this type, not as a QLabel).
    WrapLabel* label = nullptr;
    QPushButton* back_btn = nullptr;
    QPushButton* fwd_btn = nullptr;
    QPushButton* pause_btn = nullptr;
    QPushButton* exit_btn = nullptr;
    QPushButton* keep_btn = nullptr;
    QPushButton* speed_btn = nullptr;
    QPushButton* discard_btn = nullptr;
    // The buttons above, in this order.
    ButtonRow* buttons = nullptr;
};

} // namespace veilmark::review
