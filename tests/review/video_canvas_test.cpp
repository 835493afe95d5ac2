/*
 * Drives the preview canvas with made-up mouse and wheel events and checks the signals it emits,
 * its view state and the pixels it paints. A test sets the sizes and usually a picture, then
 * paints once before acting, because the draw rectangle and the cancel mark it relies on are read
 * from the painted view. Signals turns what the canvas emits into text, and the probe reads
 * private state. Gestures are rows of data that run_gesture() replays on a fresh canvas. Painting
 * tests grab the widget as an image and compare chosen pixels, with the colour scheme set through
 * detail::set_dark(), outside the canvas.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "review/video_canvas.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/theme.h"
#include "video_canvas_probe.h"

namespace veilmark::review {
namespace {

using canvas_geometry::SourcePoint;

// Fills in just the id and the box. A negative id does not by itself make a box hand-drawn here:
// the tests also list such ids in the last argument of set_image().
TrackEntry entry(int id, Box box)
{
    TrackEntry e;
    e.id = id;
    e.box = box;
    return e;
}

// One even colour, so a pixel that differs from it was drawn by the canvas.
QImage flat(int w, int h, QColor colour = QColor(128, 128, 128))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Paints the canvas once, as the screen would before the user acts on it.
QImage paint(VideoCanvas& canvas) { return canvas.grab().toImage(); }

// `button` is the one that changed and `buttons` the set held after the event, as Qt defines them;
// a move therefore passes NoButton and the held set. sendEvent() delivers before it returns, so
// signals can be checked straight afterwards.
void send_mouse(VideoCanvas& canvas, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent ev(type, QPointF(pos), QPointF(canvas.mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(&canvas, &ev);
}

bool send_wheel(VideoCanvas& canvas, QPoint pos, QPoint angle)
{
    // The pixel delta is left empty, so the canvas has just the angle to go by; 120 units are one
    // notch.
    QWheelEvent ev(QPointF(pos), QPointF(canvas.mapToGlobal(pos)), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    // A new event counts as accepted. Clearing that first makes the result tell whether the canvas
    // took it.
    ev.setAccepted(false);
    QApplication::sendEvent(&canvas, &ev);
    return ev.isAccepted();
}

// Records every signal of a canvas through spies, as text, in a fixed order of kinds.
struct Signals
{
    explicit Signals(VideoCanvas& c)
        : clicked(&c, &VideoCanvas::boxClicked), empty(&c, &VideoCanvas::emptyClicked),
          created(&c, &VideoCanvas::manualBoxCreated), moved(&c, &VideoCanvas::manualBoxMoved),
          cancelled(&c, &VideoCanvas::createCancelled), zoom(&c, &VideoCanvas::zoomChanged)
    {
    }
    static std::string box_text(const Box& b)
    {
        return std::to_string(b.x1) + " " + std::to_string(b.y1) + " " + std::to_string(b.x2) + " " +
               std::to_string(b.y2);
    }
    // Lines are grouped by kind, not by time, so a mix of kinds does not show which came first.
    // Zoom changes are left out; tests read that spy directly.
    std::vector<std::string> log() const
    {
        std::vector<std::string> out;
        for (const auto& args : clicked) out.push_back("click " + std::to_string(args.at(0).toInt()));
        for (qsizetype i = 0; i < empty.count(); ++i) out.push_back("empty");
        for (const auto& args : created) out.push_back("created " + box_text(args.at(0).value<Box>()));
        for (const auto& args : moved)
            out.push_back("moved " + std::to_string(args.at(0).toInt()) + " " + box_text(args.at(1).value<Box>()));
        for (qsizetype i = 0; i < cancelled.count(); ++i) out.push_back("cancel");
        return out;
    }
    QSignalSpy clicked, empty, created, moved, cancelled, zoom;
};

// ---- Gestures ---------------------------------------------------------------------------------------

enum class Layout {
    plain,       // 640 x 360 frame on a 640 x 360 canvas: scale 1, _draw_rect (0, 0, 640, 360)
    letterboxed, // the same frame on 640 x 480: a 60-pixel band above and below
    zoomed,      // plain at zoom 2 about the middle: _draw_rect (-320, -180, 1280, 720)
};

enum class Kind { press, move, release, dbl };
struct Step
{
    Kind kind;
    QPoint pos;
    Qt::MouseButton button = Qt::LeftButton; // the button pressed or released, or held while moving
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};
// Stands for the middle of the chip's cancel mark as last painted.
const QPoint CANCEL_MARK(-1000, -1000);

// Press and release at one point with no move between, so the travel is 0.
std::vector<Step> click(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    return {{Kind::press, p, b, m}, {Kind::release, p, b, m}};
}
// A single move jumps straight to the end point, so a gesture must work from its start and latest
// positions, not from many small steps.
std::vector<Step> drag(QPoint from, QPoint to, Qt::MouseButton b = Qt::LeftButton)
{
    return {{Kind::press, from, b}, {Kind::move, to, b}, {Kind::release, to, b}};
}

// `expected` is the complete log after the last step, so an empty list means that the gesture must
// emit none of the logged signals.
struct GestureCase
{
    const char* name;
    Layout layout;
    std::vector<Step> steps;
    std::vector<std::string> expected;
    bool create = false;
    bool locked = false;
    bool no_image = false;
};

// The boxes of the gesture cases, in source pixels, in painting order.
std::vector<TrackEntry> gesture_tracks(Layout layout)
{
    // This box touches the frame's top edge, so the zone of its top-left handle, at (100, 60) on
    // the canvas, reaches up into the black band. Two cases press just above and just below that
    // edge.
    if (layout == Layout::letterboxed) return {entry(-1, Box{100, 0, 300, 100})};
    // The order matters: later boxes are painted over earlier ones, and the overlaps below exist
    // to decide which one a press hits.
    return {
        entry(-1, Box{100, 50, 300, 150}),  // hand-drawn
        entry(3, Box{400, 200, 500, 300}),  // detected
        entry(4, Box{450, 250, 550, 330}),  // detected, over 3
        entry(5, Box{280, 130, 330, 170}),  // detected, over the bottom-right handle of -1
        entry(-2, Box{560, 40, 580, 60}),   // hand-drawn, narrower than two handle zones
        entry(-3, Box{200, 250, 260, 300}), // hand-drawn
        entry(-4, Box{250, 250, 330, 320}), // hand-drawn, over the right edge of -3
    };
}

// Sets up a canvas for the case, paints it, replays the steps and compares the log. A failed
// ASSERT leaves just this function, so the caller's loop goes on to the next case.
void run_gesture(const GestureCase& c)
{
    VideoCanvas canvas;
    canvas.resize(640, c.layout == Layout::letterboxed ? 480 : 360);
    canvas.set_source_size(640, 360);
    // The empty map excludes nothing. All the negative ids are listed as hand-drawn, also for the
    // letterboxed layout, which has just -1.
    if (!c.no_image) canvas.set_image(flat(640, 360), gesture_tracks(c.layout), {}, {-1, -2, -3, -4});
    if (c.create) canvas.set_create_mode(true, QStringLiteral("Drag a box over anything you want to hide"));
    if (c.layout == Layout::zoomed) VideoCanvasProbe::set_zoom(canvas, 2.0);
    canvas.set_locked(c.locked);
    paint(canvas);
    if (c.layout == Layout::zoomed && !c.no_image) {
        // The points in the cases are worked out for exactly this rectangle, so a different one
        // makes the rest of the case meaningless.
        ASSERT_EQ(VideoCanvasProbe::draw_rect(canvas), QRect(-320, -180, 1280, 720));
    }
    if (c.layout == Layout::letterboxed) {
        ASSERT_EQ(VideoCanvasProbe::draw_rect(canvas), QRect(0, 60, 640, 360));
    }

    // Connected after the set-up, so whatever the setters emit is not counted.
    Signals spy(canvas);
    // Follows the held buttons as Qt reports them: a pressed button is already in the set during
    // its press and already out of it during its release.
    Qt::MouseButtons held;
    for (const Step& s : c.steps) {
        // The mark's place depends on font metrics, so it is looked up when the step is replayed
        // and not written into the case.
        const QPoint pos = s.pos == CANCEL_MARK ? VideoCanvasProbe::cancel_rect(canvas).center() : s.pos;
        switch (s.kind) {
        case Kind::press:
            held |= s.button;
            send_mouse(canvas, QEvent::MouseButtonPress, pos, s.button, held, s.mods);
            break;
        case Kind::dbl:
            held |= s.button;
            send_mouse(canvas, QEvent::MouseButtonDblClick, pos, s.button, held, s.mods);
            break;
        case Kind::move: send_mouse(canvas, QEvent::MouseMove, pos, Qt::NoButton, held, s.mods); break;
        case Kind::release:
            held &= ~Qt::MouseButtons(s.button);
            send_mouse(canvas, QEvent::MouseButtonRelease, pos, s.button, held, s.mods);
            break;
        }
    }
    // Compares the entire log, so a second, unwanted signal fails as well as a missing one.
    EXPECT_EQ(spy.log(), c.expected);
}

// In the zoomed layout a canvas point maps to the source as (x + 320) / 2, (y + 180) / 2. (500,
// 240) becomes (410, 210), inside box 3; (100, 50) becomes (210, 115), inside -1; (100, 300)
// becomes (210, 240), just above -3 and so empty. A drag of 40 canvas pixels then moves a box by
// 20 source pixels.
TEST(CanvasGestures, PressesAndDragsEndInOneSignalOrNone)
{
    using V = std::vector<std::string>;
    // Twelve pixels left of and above the corner (100, 50) of box -1: the farthest point that
    // still grabs its handle.
    const QPoint p88(88, 38);
    // Travel is the sum of both distances: (3, 1) makes 4, a click, and (3, 2) makes 5, a drag. A
    // handle moves by the pointer's travel and does not jump to it: grabbed at 88 and dragged to
    // 68, the left edge goes from 100 to 80. Box -1 is 200 wide, so pushed far right it stops at
    // 440 to 640. Its left edge halts at 300 - 8 = 292. On box -2 the press at (570, 40) is the
    // top edge's middle, yet both x and y change, so a corner was taken.
    const GestureCase cases[] = {
        {"a travel of 4 is a click", Layout::plain, {{Kind::press, {10, 10}}, {Kind::release, {13, 11}}}, V{"empty"}},
        {"a travel of 5 is a drag, which away from hand-drawn boxes at zoom 1 is nothing", Layout::plain,
         {{Kind::press, {10, 10}}, {Kind::release, {13, 12}}}, V{}},
        {"a drawn box 7 wide is dropped", Layout::plain, drag({10, 10}, {3, 60}), V{}, true},
        {"a drawn box stops at the frame's edges", Layout::plain, drag({600, 300}, {700, 400}),
         V{"created 600 300 640 360"}, true},
        {"a drawing up and to the left", Layout::plain, drag({60, 80}, {20, 30}), V{"created 20 30 60 80"}, true},
        {"a click while drawing is armed draws nothing", Layout::plain, click({100, 100}), V{}, true},
        {"a moved box keeps its size against the right edge", Layout::plain, drag({200, 100}, {900, 100}),
         V{"moved -1 440 50 640 150"}},
        {"the top-left handle is grabbed from 12 outside", Layout::plain, drag(p88, {68, 38}),
         V{"moved -1 80 50 300 150"}},
        {"13 outside misses the handle", Layout::plain, click({87, 50}), V{"empty"}},
        {"the left edge stops 8 short of the right", Layout::plain, drag({100, 100}, {600, 100}),
         V{"moved -1 292 50 300 150"}},
        {"the bottom-right handle wins over a detected box on top and stops at the frame", Layout::plain,
         drag({300, 150}, {900, 500}), V{"moved -1 100 50 640 360"}},
        {"a click on a handle emits nothing", Layout::plain, click({300, 150}), V{}},
        {"a click on a hand-drawn box reports it", Layout::plain,
         {{Kind::press, {200, 100}}, {Kind::release, {201, 101}}}, V{"click -1"}},
        {"of two boxes the later one is reported", Layout::plain, click({460, 260}), V{"click 4"}},
        {"on a narrow box a corner wins over an edge middle", Layout::plain, drag({570, 40}, {560, 20}),
         V{"moved -2 550 20 580 60"}},
        {"the later hand-drawn box's handle wins", Layout::plain, drag({255, 250}, {245, 250}),
         V{"moved -4 240 250 330 320"}},
        {"a right click does nothing", Layout::plain, click({460, 260}, Qt::RightButton), V{}},
        {"a right click on a hand-drawn box does nothing", Layout::plain, drag({200, 100}, {260, 100}, Qt::RightButton),
         V{}},
        {"a Ctrl click is a plain click", Layout::plain, click({460, 260}, Qt::LeftButton, Qt::ControlModifier),
         V{"click 4"}},
        {"a Shift click is a plain click", Layout::plain, click({20, 300}, Qt::LeftButton, Qt::ShiftModifier),
         V{"empty"}},
        {"a double click reports the box twice", Layout::plain,
         {{Kind::press, {410, 210}},
          {Kind::release, {410, 210}},
          {Kind::dbl, {410, 210}},
          {Kind::release, {410, 210}}},
         V{"click 3", "click 3"}},
        {"locked: a click on a box emits nothing", Layout::plain, click({410, 210}), V{}, false, true},
        {"locked: a click on no box emits nothing", Layout::plain, click({20, 300}), V{}, false, true},
        {"locked: a hand-drawn box does not move", Layout::plain, drag({200, 100}, {260, 100}), V{}, false, true},
        {"locked: a handle does not resize", Layout::plain, drag({300, 150}, {350, 200}), V{}, false, true},
        {"locked: drawing while armed goes on", Layout::plain, drag({10, 10}, {50, 50}), V{"created 10 10 50 50"},
         true, true},
        {"before the first picture a press is ignored", Layout::plain, click({200, 100}), V{}, false, false, true},
        {"before the first picture a drawing is ignored", Layout::plain, drag({10, 10}, {50, 50}), V{}, true, false,
         true},
        {"before the first picture the middle button is ignored", Layout::zoomed,
         drag({10, 10}, {50, 50}, Qt::MiddleButton), V{}, false, false, true},
        {"the cancel mark over the band above the frame", Layout::letterboxed, click(CANCEL_MARK), V{"cancel"}, true},
        {"the band beside a handle is no frame", Layout::letterboxed, click({100, 55}), V{}},
        {"on the frame the same handle is grabbed", Layout::letterboxed, drag({100, 61}, {90, 61}),
         V{"moved -1 90 0 300 100"}},
        {"zoomed: a drag on empty frame pans", Layout::zoomed, drag({100, 300}, {140, 300}), V{}},
        {"zoomed: a drag on a detected box pans", Layout::zoomed, drag({500, 240}, {540, 240}), V{}},
        {"zoomed: a click of 4 reports the box", Layout::zoomed,
         {{Kind::press, {500, 240}}, {Kind::release, {502, 242}}}, V{"click 3"}},
        {"zoomed: a click on no box", Layout::zoomed, click({100, 300}), V{"empty"}},
        {"zoomed: a drag on a hand-drawn box moves it by source pixels", Layout::zoomed, drag({100, 50}, {140, 50}),
         V{"moved -1 120 50 320 150"}},
        {"zoomed: the middle button pans from a box", Layout::zoomed, drag({500, 240}, {400, 240}, Qt::MiddleButton),
         V{}},
        {"zoomed and locked: a drag on a hand-drawn box pans", Layout::zoomed, drag({100, 50}, {140, 50}), V{}, false,
         true},
        {"at zoom 1 the middle button does nothing", Layout::plain, drag({200, 100}, {300, 100}, Qt::MiddleButton),
         V{}},
    };
    for (const auto& c : cases) {
        // Names the case in failure messages, as the checks themselves sit in a shared function.
        SCOPED_TRACE(c.name);
        run_gesture(c);
    }
}

TEST(CanvasGestures, APanMovesTheCentreByThePointersTravelInSourcePixels)
{
    struct PanCase
    {
        const char* name;
        Qt::MouseButton button;
        bool locked;
        QPoint from, to;
        // The picture goes with the pointer, so the centre goes the other way. In the first case
        // 40 right and 20 up at 2 pixels per source pixel give 320 - 20 = 300 and 180 + 10 = 190.
        SourcePoint centre;
    };
    // Zoom 2 on 640 x 360: 2 widget pixels per source pixel, the frame's centre (320, 180).
    const PanCase cases[] = {
        {"left drag on empty frame", Qt::LeftButton, false, {100, 300}, {140, 280}, {300, 190}},
        {"middle drag anywhere", Qt::MiddleButton, false, {5, 5}, {25, 5}, {310, 180}},
        {"left drag while locked", Qt::LeftButton, true, {100, 50}, {80, 50}, {330, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCanvas canvas;
        canvas.resize(640, 360);
        canvas.set_source_size(640, 360);
        canvas.set_image(flat(640, 360), gesture_tracks(Layout::plain), {}, {-1, -2, -3, -4});
        // The locked case presses at (100, 50), which is source point (210, 115) on hand-drawn box
        // -1. Unlocked, that drag would move the box; locked, it pans.
        canvas.set_locked(c.locked);
        VideoCanvasProbe::set_zoom(canvas, 2.0);
        paint(canvas);
        send_mouse(canvas, QEvent::MouseButtonPress, c.from, c.button, c.button);
        send_mouse(canvas, QEvent::MouseMove, c.to, Qt::NoButton, c.button);
        // Panning is checked between the move and the release, the stretch in which the closed
        // hand shows.
        EXPECT_TRUE(VideoCanvasProbe::panning(canvas));
        EXPECT_EQ(canvas.cursor().shape(), Qt::ClosedHandCursor);
        send_mouse(canvas, QEvent::MouseButtonRelease, c.to, c.button, Qt::NoButton);
        EXPECT_FALSE(VideoCanvasProbe::panning(canvas));
        // The view is still zoomed after the release, so it can be panned again and the open hand
        // returns.
        EXPECT_EQ(canvas.cursor().shape(), Qt::OpenHandCursor);
        // A hard stop, because the next line dereferences the optional.
        ASSERT_TRUE(VideoCanvasProbe::center(canvas));
        EXPECT_EQ(*VideoCanvasProbe::center(canvas), c.centre);
    }
}

TEST(CanvasGestures, HoverShowsTheHandlesPointerUnlessLocked)
{
    VideoCanvas canvas;
    canvas.resize(640, 360);
    canvas.set_source_size(640, 360);
    canvas.set_image(flat(640, 360), gesture_tracks(Layout::plain), {}, {-1, -2, -3, -4});
    paint(canvas);
    // No button is held, so this is plain hovering and starts no gesture.
    const auto hover = [&](QPoint p) {
        send_mouse(canvas, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        return canvas.cursor().shape();
    };
    // The points are the top-left and top-right corners, the bottom and right edge middles and the
    // inside of box -1. The two corners need opposite diagonal pointers.
    EXPECT_EQ(hover({100, 50}), Qt::SizeFDiagCursor);
    EXPECT_EQ(hover({300, 50}), Qt::SizeBDiagCursor);
    EXPECT_EQ(hover({200, 150}), Qt::SizeVerCursor);
    EXPECT_EQ(hover({300, 100}), Qt::SizeHorCursor);
    EXPECT_EQ(hover({200, 100}), Qt::ArrowCursor);
    canvas.set_locked(true);
    EXPECT_EQ(hover({100, 50}), Qt::ArrowCursor);
    VideoCanvasProbe::set_zoom(canvas, 2.0);
    // The canvas is still locked here; zoom alone brings the open hand, since panning works under
    // a lock.
    EXPECT_EQ(hover({10, 10}), Qt::OpenHandCursor);
    canvas.set_create_mode(true, QStringLiteral("Draw"));
    // Arming changes the pointer at once, without waiting for a mouse move.
    EXPECT_EQ(canvas.cursor().shape(), Qt::CrossCursor);
    // The drawing cross wins even though the canvas is both locked and zoomed in.
    EXPECT_EQ(hover({100, 50}), Qt::CrossCursor);
}

TEST(CanvasGestures, SettersCutIntoAGestureInProgress)
{
    VideoCanvas canvas;
    canvas.resize(640, 360);
    canvas.set_source_size(640, 360);
    canvas.set_image(flat(640, 360), gesture_tracks(Layout::plain), {}, {-1, -2, -3, -4});
    // The prompt set on the next line takes the notice's place. Disarming later leaves no chip at
    // all; the notice does not come back.
    canvas.set_notice(QStringLiteral("Tracking mode — normal playback is paused"));
    canvas.set_create_mode(true, QStringLiteral("Drag a box over anything you want to hide"));
    paint(canvas);
    Signals spy(canvas);

    // Disarming mid-drawing drops the drawing and the chip.
    send_mouse(canvas, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseMove, {80, 80}, Qt::NoButton, Qt::LeftButton);
    canvas.set_create_mode(false);
    EXPECT_EQ(canvas.chip_text(), QString());
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);
    // The drag was 70 x 70, large enough to make a box, so the silence comes from disarming and
    // not from the least size.
    send_mouse(canvas, QEvent::MouseButtonRelease, {80, 80}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(spy.log(), std::vector<std::string>{});

    // Locking and unlocking mid-move turns the press into one that hit nothing.
    send_mouse(canvas, QEvent::MouseButtonPress, {200, 100}, Qt::LeftButton, Qt::LeftButton);
    // Locking drops the move in progress and unlocking does not restore it. The release at the
    // same point then reads as a click on nothing: "empty", not "click -1".
    canvas.set_locked(true);
    canvas.set_locked(false);
    send_mouse(canvas, QEvent::MouseButtonRelease, {200, 100}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(spy.log(), std::vector<std::string>{"empty"});

    // A notice replaces the prompt and its cancel mark; drawing stays armed.
    canvas.set_create_mode(true, QStringLiteral("Drag a box around the object to follow"));
    paint(canvas);
    // Remembered before the notice arrives, because the canvas empties its own rectangle once the
    // mark is no longer painted.
    const QPoint mark = VideoCanvasProbe::cancel_rect(canvas).center();
    canvas.set_notice(QStringLiteral("Original voice here"));
    paint(canvas);
    EXPECT_TRUE(VideoCanvasProbe::cancel_rect(canvas).isEmpty());
    // A click where the mark used to be must not cancel. Drawing is still armed, and a click
    // without travel draws nothing either.
    send_mouse(canvas, QEvent::MouseButtonPress, mark, Qt::LeftButton, Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseButtonRelease, mark, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(spy.cancelled.count(), 0);
    send_mouse(canvas, QEvent::MouseButtonPress, {100, 200}, Qt::LeftButton, Qt::LeftButton);
    // No move is sent before this release, so the box must be finished from the release point
    // itself.
    send_mouse(canvas, QEvent::MouseButtonRelease, {150, 250}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(spy.created.count(), 1);
}

// ---- View and zoom ----------------------------------------------------------------------------------

TEST(CanvasZoom, WheelZoomsAboutThePointerOnlyWithAPictureAndAVerticalTurn)
{
    struct WheelCase
    {
        const char* name;
        bool image;
        double start_zoom;
        QPoint angle;
        bool accepted;
        double zoom;
        int signals;
    };
    // The factor is 1.25 to the power of angle / 120, held between 1 and 8. Half a notch gives the
    // square root of 1.25, about 1.118; three notches back from 1.25 would give 0.64 and stop at
    // 1. At a limit the event is still accepted, so it is not passed on to a parent widget, but no
    // signal is sent for an unchanged zoom.
    const WheelCase cases[] = {
        {"half a notch away from the user", true, 1.0, {0, 60}, true, std::sqrt(1.25), 1},
        {"one notch away", true, 1.0, {0, 120}, true, 1.25, 1},
        {"a notch towards the user at the floor changes nothing", true, 1.0, {0, -120}, true, 1.0, 0},
        {"a notch away at the ceiling changes nothing", true, 8.0, {0, 120}, true, 8.0, 0},
        {"three notches back from 1.25 stop at the floor", true, 1.25, {0, -360}, true, 1.0, 1},
        {"no picture", false, 1.0, {0, 120}, false, 1.0, 0},
        {"a horizontal turn", true, 1.0, {120, 0}, false, 1.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCanvas canvas;
        canvas.resize(800, 600);
        canvas.set_source_size(1920, 1080);
        if (c.image) canvas.set_image(flat(960, 540), {}, {}, {});
        // Set before the spies exist, so this change is not among the counted signals.
        VideoCanvasProbe::set_zoom(canvas, c.start_zoom);
        paint(canvas);
        Signals spy(canvas);
        EXPECT_EQ(send_wheel(canvas, {200, 180}, c.angle), c.accepted);
        EXPECT_NEAR(canvas.zoom(), c.zoom, 1e-9);
        ASSERT_EQ(spy.zoom.count(), c.signals);
        if (c.signals) {
            EXPECT_NEAR(spy.zoom.at(0).at(0).toDouble(), c.zoom, 1e-9);
        }
    }
}

TEST(CanvasZoom, TheWheelKeepsTheSourcePointUnderThePointer)
{
    VideoCanvas canvas;
    canvas.resize(800, 600);
    canvas.set_source_size(1920, 1080);
    canvas.set_image(flat(960, 540), {}, {}, {});
    paint(canvas);
    // 1920 x 1080 fits 800 x 600 by its width: the scale is 800 / 1920, the height 450, and (600 -
    // 450) / 2 = 75 is left above.
    ASSERT_EQ(VideoCanvasProbe::draw_rect(canvas), QRect(0, 75, 800, 450));
    // 1.25 ^ (log 2 / log 1.25) = 2: the zoom of the anchored case.
    const int delta = int(std::lround(120 * std::log(2.0) / std::log(1.25)));
    // The exact angle would be about 372.75; rounded to 373 it zooms slightly past 2.
    EXPECT_TRUE(send_wheel(canvas, {200, 180}, {0, delta}));
    paint(canvas);
    const QRect r = VideoCanvasProbe::draw_rect(canvas);
    const double s = r.width() / 1920.0;
    // Before the wheel (200, 180) lay over source x 200 * 2.4 = 480 and y (180 - 75) * 2.4 = 252.
    // One source pixel of tolerance covers the rounded angle and the whole-pixel rectangle.
    EXPECT_NEAR((200 - r.x()) / s, 480, 1.0);
    EXPECT_NEAR((180 - r.y()) / s, 252, 1.0);
}

TEST(CanvasZoom, ButtonsStepByANotchAndTheFloorClearsThePan)
{
    VideoCanvas canvas;
    canvas.resize(800, 600);
    canvas.set_source_size(1920, 1080);
    canvas.set_image(flat(960, 540), {}, {}, {});
    paint(canvas);
    Signals spy(canvas);

    canvas.zoom_in();
    EXPECT_DOUBLE_EQ(canvas.zoom(), 1.25);
    // Puts the view off the middle, so that the clearing at zoom 1 can be seen.
    VideoCanvasProbe::set_center(canvas, SourcePoint{300, 300});
    canvas.zoom_out();
    EXPECT_DOUBLE_EQ(canvas.zoom(), 1.0);
    EXPECT_FALSE(VideoCanvasProbe::center(canvas));
    ASSERT_EQ(spy.zoom.count(), 2);
    EXPECT_DOUBLE_EQ(spy.zoom.at(1).at(0).toDouble(), 1.0);

    // Fit at zoom 1 clears the centre but tells nobody.
    paint(canvas);
    // The paint has filled in the centre again, which gives reset_view() something to clear.
    EXPECT_TRUE(VideoCanvasProbe::center(canvas));
    canvas.reset_view();
    EXPECT_FALSE(VideoCanvasProbe::center(canvas));
    // The count is still 2: the zoom was already 1, so clearing the centre sent no signal.
    EXPECT_EQ(spy.zoom.count(), 2);

    VideoCanvasProbe::set_zoom(canvas, 8.0);
    canvas.zoom_in();
    // Three, not four: jumping to 8 was reported, while the step at the ceiling changed nothing.
    EXPECT_EQ(spy.zoom.count(), 3);
    canvas.reset_view();
    EXPECT_DOUBLE_EQ(canvas.zoom(), 1.0);
    ASSERT_EQ(spy.zoom.count(), 4);
    EXPECT_DOUBLE_EQ(spy.zoom.at(3).at(0).toDouble(), 1.0);

    // Before any picture the canvas answers zoom 1 and a zoom has no view to anchor on.
    VideoCanvas fresh;
    EXPECT_DOUBLE_EQ(fresh.zoom(), 1.0);
    fresh.zoom_in();
    EXPECT_DOUBLE_EQ(fresh.zoom(), 1.25);
    // With no painted view there is no point to hold still, so the zoom changes and the centre
    // stays empty.
    EXPECT_FALSE(VideoCanvasProbe::center(fresh));
}

TEST(CanvasZoom, TheSourceSizeNeverFallsBelowOnePixel)
{
    VideoCanvas canvas;
    canvas.resize(320, 180);
    // Zero and a negative size are both raised to 1, so fitting the frame cannot divide by zero.
    canvas.set_source_size(0, -5);
    // The picture is 4 x 4 while the source counts as 1 x 1; the layout goes by the source size,
    // not by the picture's.
    canvas.set_image(flat(4, 4), {}, {}, {});
    paint(canvas);
    // A 1 x 1 frame fitted to 320 x 180: 180 pixels square, centred.
    EXPECT_EQ(VideoCanvasProbe::draw_rect(canvas), QRect(70, 0, 180, 180));
}

// ---- Painting ---------------------------------------------------------------------------------------

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// Each channel may differ by the tolerance on its own, which absorbs small rounding in blended
// pixels.
bool near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A macro, so that a failure points at the test's own line. The image expression is evaluated
// again for the message when the check fails, so a paint() passed in directly then paints a second
// time.
#define EXPECT_COLOUR(image, x, y, colour)                                                                      \
    EXPECT_TRUE(near(at(image, x, y), colour))                                                                  \
        << "at (" << (x) << ", " << (y) << "): " << at(image, x, y).name().toStdString() << " against "        \
        << QColor(colour).name().toStdString()

const QColor GREY(128, 128, 128);
// Taken from the theme and not written as numbers, so the outline checks follow a change of the
// theme's colours.
const QColor RED = COLOR_BLUR_ON;
const QColor GREEN = COLOR_BLUR_OFF;

// Frame 640 x 360 at scale 1: covered detected box 1, excluded detected box 2, covered
// hand-drawn -1, excluded hand-drawn -2.
struct PaintFixture
{
    PaintFixture()
    {
        canvas.resize(640, 360);
        canvas.set_source_size(640, 360);
        canvas.set_image(flat(640, 360),
                         {entry(1, Box{40, 40, 140, 140}), entry(2, Box{200, 40, 300, 140}),
                          entry(-1, Box{360, 40, 460, 140}), entry(-2, Box{500, 40, 600, 140})},
                         {{2, false}, {-2, false}}, {-1, -2});
    }
    VideoCanvas canvas;
};

TEST(CanvasPainting, OutlinesTellCoveredFromExcludedAndHandDrawnFromDetected)
{
    // The scheme is not part of the canvas and outlasts a test, so it is set here and not assumed.
    detail::set_dark(false);
    PaintFixture f;
    const QImage img = paint(f.canvas);
    // Covered detected: solid red, no diagonals (its middle shows the picture).
    for (int y : {45, 60, 90, 130}) EXPECT_COLOUR(img, 40, y, RED);
    EXPECT_COLOUR(img, 90, 90, GREY);
    // Excluded detected: solid green with both diagonals crossing in the middle.
    EXPECT_COLOUR(img, 200, 90, GREEN);
    EXPECT_COLOUR(img, 250, 90, GREEN);
    // Twenty pixels in from the left edge, one diagonal has come down from 40 to 60 and the other
    // has come up from 140 to 120, so this line and the next test one diagonal each.
    EXPECT_COLOUR(img, 220, 60, GREEN);
    EXPECT_COLOUR(img, 220, 120, GREEN);
    // A missing id counts as covered: the hand-drawn -1 is red. Its outline is dashed: along the
    // left edge, between the handles, some pixels are red and some show the picture.
    int red = 0, grey = 0;
    // The handle in the middle of this edge covers seven rows, 87 to 93. More than ten red pixels
    // therefore need strokes of the outline as well.
    for (int y = 50; y < 130; ++y) {
        red += near(at(img, 360, y), RED);
        grey += near(at(img, 360, y), GREY);
    }
    EXPECT_GT(red, 10);
    EXPECT_GT(grey, 10);
    // Its handles are 7 x 7 squares of the outline's colour: a corner's square reaches 3 pixels
    // past the outline's stroke, where a detected box has none.
    EXPECT_COLOUR(img, 363, 43, RED);
    EXPECT_COLOUR(img, 413, 43, RED);
    // The same offsets on detected box 1 show the bare picture, so the squares belong to
    // hand-drawn boxes.
    EXPECT_COLOUR(img, 43, 43, GREY);
    EXPECT_COLOUR(img, 93, 43, GREY);
    // The middle handle of the top edge, at (410, 40), is exactly 7 x 7: 407 to 413 and 37 to 43.
    for (int x = 406; x <= 414; ++x) EXPECT_COLOUR(img, x, 37, (x == 406 || x == 414) ? GREY : RED);
    for (int y = 36; y <= 44; ++y) EXPECT_COLOUR(img, 413, y, (y == 36 || y == 44) ? GREY : RED);
    // Excluded hand-drawn: green handles and dashed diagonals.
    EXPECT_COLOUR(img, 503, 143, GREEN);
    // Samples 80 points down one diagonal, clear of the corner handles. Both colours have to
    // appear: a solid line would leave no grey and a missing one no green.
    int diagonal_green = 0, diagonal_grey = 0;
    for (int i = 10; i < 90; ++i) {
        diagonal_green += near(at(img, 500 + i, 40 + i), GREEN);
        diagonal_grey += near(at(img, 500 + i, 40 + i), GREY);
    }
    EXPECT_GT(diagonal_green, 10);
    EXPECT_GT(diagonal_grey, 10);
    // Saves the picture to be looked at; nothing is compared with it.
    veilmark::test::save_shot(img, QStringLiteral("canvas_outlines"));
}

TEST(CanvasPainting, HandlesShowOnlyWhenNeitherDrawingNorLocked)
{
    PaintFixture f;
    f.canvas.set_locked(true);
    // (413, 43) lies inside the top middle handle of box -1 but off its outline, so this one pixel
    // tells whether handles are painted.
    EXPECT_COLOUR(paint(f.canvas), 413, 43, GREY);
    f.canvas.set_locked(false);
    f.canvas.set_create_mode(true, QStringLiteral("Draw"));
    // Dimmed picture under the create mode, still no handle.
    const QImage img = paint(f.canvas);
    // The grey of 128 is darkened to 93 while drawing is armed. The handle's pixel has the same
    // value as the open picture beside it, so no handle lies there.
    EXPECT_COLOUR(img, 413, 43, QColor(93, 93, 93));
    EXPECT_COLOUR(img, 420, 90, QColor(93, 93, 93));
    f.canvas.set_create_mode(false);
    EXPECT_COLOUR(paint(f.canvas), 413, 43, RED);
}

TEST(CanvasPainting, TheSelectionRingTakesTheAccentOfTheScheme)
{
    PaintFixture f;
    f.canvas.set_selected_ids({1, -1});
    detail::set_dark(false);
    QImage img = paint(f.canvas);
    // The ring runs outside the box: x 35 is five pixels left of the edge at 40, which the next
    // line finds still red.
    EXPECT_COLOUR(img, 35, 90, QColor(7, 139, 157));
    EXPECT_COLOUR(img, 40, 90, RED); // the outline keeps its colour
    EXPECT_COLOUR(img, 355, 90, QColor(7, 139, 157)); // solid around a dashed box
    // Two neighbouring rows are checked beside the dashed outline, as the ring itself has no gaps.
    EXPECT_COLOUR(img, 355, 91, QColor(7, 139, 157));
    EXPECT_COLOUR(img, 195, 90, GREY); // not selected
    // Nothing is called on the canvas after the switch, so the accent has to be looked up when
    // painting.
    detail::set_dark(true);
    img = paint(f.canvas);
    EXPECT_COLOUR(img, 35, 90, QColor(23, 162, 184));
    // Puts the light scheme back, because the setting would carry over into later tests.
    detail::set_dark(false);
}

TEST(CanvasPainting, CoverPlaceholdersHideOnlyCoveredBoxesAndLieUnderEveryOutline)
{
    VideoCanvas canvas;
    canvas.resize(640, 360);
    canvas.set_source_size(640, 360);
    // Box 2 overlaps box 1 and comes later; box 3 is excluded.
    canvas.set_image(flat(640, 360),
                     {entry(1, Box{40, 40, 140, 140}), entry(2, Box{100, 100, 200, 200}),
                      entry(3, Box{300, 40, 400, 140})},
                     {{3, false}}, {});
    // Box 3 is listed although it is excluded, to show that being listed is not enough for a
    // placeholder.
    canvas.set_cover_ids({1, 2, 3});
    const QImage img = paint(canvas);
    const QColor fill(31, 31, 35);
    // (70, 70) is in box 1 alone and (170, 170) in box 2 alone, so each placeholder is checked
    // away from the overlap.
    EXPECT_COLOUR(img, 70, 70, fill);
    EXPECT_COLOUR(img, 170, 170, fill);
    // Box 1's outline crosses box 2's placeholder and still shows.
    EXPECT_COLOUR(img, 120, 140, RED);
    // This point is on box 1's right edge and inside box 2. Were each box painted whole in turn,
    // box 2's fill would cover it, so the placeholders have to be painted before the outlines.
    EXPECT_COLOUR(img, 140, 120, RED);
    // Not covered: no placeholder even when listed.
    EXPECT_COLOUR(img, 330, 60, GREY);
    // An empty set takes the placeholders away again and the picture shows through.
    canvas.set_cover_ids({});
    EXPECT_COLOUR(paint(canvas), 70, 70, GREY);
}

TEST(CanvasPainting, ZoomedDrawingDimsThePictureAndFramesItsVisiblePart)
{
    VideoCanvas canvas;
    canvas.resize(640, 360);
    canvas.set_source_size(640, 360);
    canvas.set_image(flat(640, 360), {}, {}, {});
    canvas.set_create_mode(true, QStringLiteral("Draw"));
    VideoCanvasProbe::set_zoom(canvas, 2.0);
    detail::set_dark(false);
    const QImage img = paint(canvas);
    const QColor accent(7, 139, 157);
    // At zoom 2 the picture is 1280 x 720 and its own edges lie off the canvas. The accent line
    // therefore runs one pixel inside the canvas's edges, the visible part of the picture.
    EXPECT_COLOUR(img, 1, 180, accent);
    EXPECT_COLOUR(img, 320, 1, accent);
    EXPECT_COLOUR(img, 638, 180, accent);
    EXPECT_COLOUR(img, 320, 358, accent);
    EXPECT_COLOUR(img, 320, 200, QColor(93, 93, 93));

    // Letterboxed and not zoomed, the frame runs along the picture, not the band.
    canvas.resize(640, 480);
    // Back at zoom 1 the frame covers rows 60 to 419 of the 480, so its line is found at 61 and
    // 418 while row 50 is still black band.
    canvas.reset_view();
    const QImage boxed = paint(canvas);
    EXPECT_COLOUR(boxed, 320, 61, accent);
    EXPECT_COLOUR(boxed, 320, 50, Qt::black);
    EXPECT_COLOUR(boxed, 320, 418, accent);
}

TEST(CanvasPainting, TheGhostFollowsTheGestureAndLeavesWithIt)
{
    VideoCanvas canvas;
    canvas.resize(640, 360);
    canvas.set_source_size(640, 360);
    canvas.set_image(flat(640, 360), {entry(-1, Box{100, 50, 300, 150})}, {}, {-1});
    paint(canvas);
    const QColor ghost = COLOR_DRAG_GHOST;
    // Scans the whole image, so a leftover ghost is found wherever it was drawn.
    const auto count_ghost = [&](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += near(img.pixelColor(x, y), ghost, 10);
        return n;
    };
    // Moving: the box keeps its place; the dashed ghost shows the new one.
    send_mouse(canvas, QEvent::MouseButtonPress, {200, 100}, Qt::LeftButton, Qt::LeftButton);
    send_mouse(canvas, QEvent::MouseMove, {260, 200}, Qt::NoButton, Qt::LeftButton);
    QImage img = paint(canvas);
    // The move is 60 right and 100 down, which puts the ghost at 160 to 360 by 150 to 250, while
    // the box's outline is still at its old left edge.
    EXPECT_COLOUR(img, 100, 100, RED);
    int on_ghost_edge = 0;
    for (int y = 150; y < 250; ++y) on_ghost_edge += near(at(img, 160, y), ghost, 10);
    EXPECT_GT(on_ghost_edge, 10);
    // Out of the 100 rows along the ghost's left edge, a solid line would match nearly all;
    // staying under 95 as well as over 10 means dashes.
    EXPECT_LT(on_ghost_edge, 95);
    send_mouse(canvas, QEvent::MouseButtonRelease, {260, 200}, Qt::LeftButton, Qt::NoButton);
    // The release ends the gesture, and with it not a single ghost pixel may remain.
    EXPECT_EQ(count_ghost(paint(canvas)), 0);

    // Drawing: the ghost shows even below the least size, held inside the frame, here with a
    // band below the frame (640 x 360 on 640 x 480: the frame ends at row 420).
    canvas.resize(640, 480);
    paint(canvas);
    canvas.set_create_mode(true, QStringLiteral("Draw"));
    send_mouse(canvas, QEvent::MouseButtonPress, {600, 340}, Qt::LeftButton, Qt::LeftButton);
    // Three pixels wide, less than a release would accept as a box, and far below the canvas. The
    // ghost must still appear, with its lower edge held at the frame's end.
    send_mouse(canvas, QEvent::MouseMove, {603, 900}, Qt::NoButton, Qt::LeftButton);
    img = paint(canvas);
    int at_frame_edge = 0, below = 0;
    for (int x = 590; x < 615; ++x) {
        // Rows 418 to 421 straddle the frame's end at 420, allowing for the width of the stroke;
        // from 423 down nothing of the ghost may show.
        for (int y = 418; y <= 421; ++y) at_frame_edge += near(at(img, x, y), ghost, 10);
        for (int y = 423; y < 480; ++y) below += near(at(img, x, y), ghost, 10);
    }
    EXPECT_GT(at_frame_edge, 0);
    EXPECT_EQ(below, 0);
}

TEST(CanvasPainting, BeforeTheFirstPictureOnlyThePlaceholderShows)
{
    VideoCanvas canvas;
    canvas.resize(640, 360);
    canvas.set_create_mode(true, QStringLiteral("Drag a box over anything you want to hide"));
    canvas.set_notice(QStringLiteral("Original voice here · disguised in the export · Listen to hear it"));
    // Boxes, a prompt and a notice are all set, yet no picture has arrived, so none of them may be
    // painted.
    canvas.set_tracks_only({entry(1, Box{0, 0, 1, 1})}, {}, {});
    const QImage img = paint(canvas);
    veilmark::test::save_shot(img, QStringLiteral("canvas_loading"));
    // Black, with light grey text in one line across the middle and nothing else.
    int text = 0;
    // Starts as a null rectangle; uniting it with the first pixel gives that pixel, and it then
    // grows to enclose the text.
    QRect where;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c == Qt::black) continue;
            // Equal channels mean neutral grey, so a stray pixel of an outline or of the accent
            // colour fails, as does text brighter than 200.
            EXPECT_TRUE(c.red() == c.green() && c.green() == c.blue() && c.red() <= 200)
                << "at " << x << ", " << y << ": " << c.name().toStdString();
            ++text;
            where |= QRect(x, y, 1, 1);
        }
    EXPECT_GT(text, 20);
    // A height under 40 leaves room for one line and no wrapped second one; the two lines below
    // place its middle near (320, 180), the centre of the canvas.
    EXPECT_LT(where.height(), 40);
    EXPECT_NEAR(where.center().y(), 180, 4);
    EXPECT_NEAR(where.center().x(), 320, 8);
    EXPECT_TRUE(VideoCanvasProbe::cancel_rect(canvas).isEmpty());
}

TEST(CanvasPainting, TheChipSitsBelowTheTopInsideTheSidesAndKeepsItsCancelMark)
{
    struct ChipCase
    {
        const char* name;
        QString text;
        bool prompt; // a drawing prompt with a cancel mark, else a notice
    };
    // Four repeats cannot fit one line of a 640-pixel canvas, which forces the text to wrap.
    const QString longer = QStringLiteral("Drag a box over anything you want to hide ").repeated(4);
    const ChipCase cases[] = {
        {"a prompt", QStringLiteral("Drag a box over anything you want to hide"), true},
        {"a prompt wider than the canvas", longer, true},
        {"a notice", QStringLiteral("Tracking mode — normal playback is paused"), false},
        {"a notice wider than the canvas", longer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCanvas canvas;
        canvas.resize(640, 480); // a 60-pixel band above the frame
        canvas.set_source_size(640, 360);
        canvas.set_image(flat(640, 360), {}, {}, {});
        if (c.prompt)
            canvas.set_create_mode(true, c.text);
        else
            canvas.set_notice(c.text);
        const QImage img = paint(canvas);
        // The number in the file name is the case's index, found by pointer difference; this works
        // because the loop takes `c` by reference.
        veilmark::test::save_shot(img, QStringLiteral("canvas_chip_%1").arg(&c - cases));
        const canvas_geometry::ChipLayout chip =
            canvas_geometry::chip_layout(QFontMetrics(canvas.font()), c.text, c.prompt, 640);
        EXPECT_EQ(chip.chip.top(), 12);
        EXPECT_GE(chip.chip.left(), 12);
        EXPECT_LE(chip.chip.right(), 640 - 12);
        // QRect's right() is the last column inside, so on 640 columns equal margins mean left =
        // 639 - right.
        EXPECT_EQ(chip.chip.left(), 640 - 1 - chip.chip.right()); // centred on the canvas
        // The whole text, its lines inside the text's room; only the wider one takes more than one.
        const QFontMetrics fm(canvas.font());
        // The text is kept whole and not shortened; a long one grows the chip downwards instead.
        EXPECT_EQ(chip.shown_text, c.text);
        EXPECT_TRUE(chip.text_rect.contains(fm.boundingRect(chip.text_rect, canvas_geometry::CHIP_TEXT_FLAGS, c.text)));
        // A single line takes the font's height plus at most 14. Comparing the two truths checks
        // both directions: the long text is taller and the short one is not.
        EXPECT_EQ(chip.chip.height() > fm.height() + 14, c.text == longer);
        // The canvas's own rectangle must agree with the layout computed here, so clicks land
        // where the mark is drawn.
        EXPECT_EQ(VideoCanvasProbe::cancel_rect(canvas), chip.cancel_rect);
        if (c.prompt) {
            EXPECT_TRUE(chip.chip.contains(chip.cancel_rect));
            EXPECT_GE(chip.cancel_rect.left(), chip.text_rect.right());
        } else {
            EXPECT_TRUE(chip.cancel_rect.isEmpty());
        }
        // The pill is drawn there, over the black band: dark but not black inside, black above.
        const int mid = chip.chip.top() + chip.chip.height() / 2;
        // Half the chip's height in from the left is past the rounded end, and two rows below the
        // top is above the text, so this pixel is plain background.
        const QColor body = at(img, chip.chip.left() + chip.chip.height() / 2, chip.chip.top() + 2);
        EXPECT_TRUE(near(body, QColor(17, 17, 21), 3)) << body.name().toStdString();
        EXPECT_COLOUR(img, 320, 11, Qt::black);
        EXPECT_COLOUR(img, 11, mid, Qt::black);
        // A chip starting at column 12 ends at 639 - 12 = 627, so 628 is the first column that
        // must stay black.
        EXPECT_COLOUR(img, 640 - 12, mid, Qt::black);
    }
}

} // namespace
} // namespace veilmark::review

namespace veilmark::review {
namespace {

// A picture to look at: a real frame, zoomed in, with each kind of box and drawing armed.
TEST(CanvasPicture, AZoomedFrameWithEveryKindOfBoxAndThePrompt)
{
    const QImage frame(veilmark::test::fixture(QStringLiteral("astronaut.png")));
    // A missing picture stops the test here, before its size is used for the boxes.
    ASSERT_FALSE(frame.isNull());
    detail::set_dark(false);
    VideoCanvas canvas;
    canvas.resize(800, 450);
    canvas.set_source_size(frame.width(), frame.height());
    // Boxes are placed by percentages of the picture's size. Multiplying before dividing keeps the
    // whole-number arithmetic from dropping to 0.
    const int w = frame.width(), h = frame.height();
    canvas.set_image(frame,
                     {entry(1, Box{w * 30 / 100, h * 10 / 100, w * 55 / 100, h * 45 / 100}),  // covered, selected
                      entry(2, Box{w * 62 / 100, h * 20 / 100, w * 80 / 100, h * 42 / 100}),  // excluded
                      entry(-1, Box{w * 20 / 100, h * 55 / 100, w * 45 / 100, h * 80 / 100}), // hand-drawn
                      entry(-2, Box{w * 55 / 100, h * 55 / 100, w * 75 / 100, h * 75 / 100})}, // excluded hand-drawn
                     {{2, false}, {-2, false}}, {-1, -2});
    canvas.set_selected_ids({1});
    canvas.show();
    QApplication::processEvents();
    // Gives the canvas a painted view before the zoom, which is anchored at canvas point (400,
    // 200) and needs one to hold that point still.
    paint(canvas);
    VideoCanvasProbe::set_zoom(canvas, 1.6, QPointF(400, 200));
    canvas.set_create_mode(true, QStringLiteral("Drag a box over anything you want to hide"));
    const QImage armed = paint(canvas);
    veilmark::test::save_shot(armed, QStringLiteral("canvas_zoomed_armed"));
    canvas.set_create_mode(false);
    veilmark::test::save_shot(paint(canvas), QStringLiteral("canvas_zoomed"));
    EXPECT_EQ(canvas.chip_text(), QString());
    // At zoom 1 the frame is fitted inside the 450 rows, so a greater height shows that the zoom
    // survived arming and disarming.
    EXPECT_GT(VideoCanvasProbe::draw_rect(canvas).height(), 450); // zoomed past the canvas
}

} // namespace
} // namespace veilmark::review
