/*
 * Checks the arithmetic between widget pixels and the pixels of the video frame. compute_view fits
 * the frame into the widget and returns its rectangle and clamped centre; that rectangle and the
 * frame's size make the View that the mapping, hit and drag functions take. Rounding depends on
 * the direction: boxes mapped to the widget are truncated, boxes handed back in frame pixels round
 * halves to even. An empty View means that there is nothing to map through, so boxes stay as they
 * were and lookups find nothing.
 */
#include <gtest/gtest.h>

#include <optional>

#include "review/canvas_geometry.h"

namespace veilmark::review::canvas_geometry {
namespace {

TrackEntry entry(int id, Box box)
{
    TrackEntry e;
    e.id = id;
    e.box = box;
    return e;
}

struct ViewCase
{
    const char* name;
    int w, h, frame_w, frame_h;
    double zoom;
    // The frame point wanted in the middle of the widget; left empty, the frame's own middle is
    // used.
    std::optional<SourcePoint> center;
    QRect draw_rect;
    // The centre after clamping, which can differ from the one asked for.
    SourcePoint shown_center;
};

TEST(CanvasView, FitsZoomsAndClampsTheFrame)
{
    // At zoom 1 the scale is the smaller of 800/1920 and 600/1080, so the frame is 800 by 450 with
    // 75 pixels above it. At zoom 2 half the widget spans 480 frame pixels, so the centre's x
    // stays within 480 to 1440. The portrait frame is 422 wide in a widget of 1000, so it stays
    // centred across and pans up and down only.
    const ViewCase cases[] = {
        {"letterboxed at zoom 1", 800, 600, 1920, 1080, 1.0, std::nullopt, QRect(0, 75, 800, 450), {960, 540}},
        {"zoom 2 about the middle", 800, 600, 1920, 1080, 2.0, std::nullopt, QRect(-400, -150, 1600, 900),
         {960, 540}},
        {"panned past the left edge", 800, 600, 1920, 1080, 2.0, SourcePoint{0, 540}, QRect(0, -150, 1600, 900),
         {480, 540}},
        {"panned past the far corner", 800, 600, 1920, 1080, 2.0, SourcePoint{5000, 5000},
         QRect(-800, -300, 1600, 900), {1440, 720}},
        {"the centre the anchored zoom asks for", 800, 600, 1920, 1080, 2.0, SourcePoint{720, 396},
         QRect(-200, -30, 1600, 900), {720, 396}},
        {"portrait frame fits across", 1000, 500, 1080, 1920, 1.5, std::nullopt, QRect(289, -125, 422, 750),
         {540, 960}},
        {"portrait frame panned sideways stays centred", 1000, 500, 1080, 1920, 1.5, SourcePoint{0, 0},
         QRect(289, 0, 422, 750), {540, 640}},
        {"portrait frame panned to the bottom", 1000, 500, 1080, 1920, 1.5, SourcePoint{540, 99999},
         QRect(289, -250, 422, 750), {540, 1280}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted f = compute_view(c.w, c.h, c.frame_w, c.frame_h, c.zoom, c.center);
        EXPECT_EQ(f.draw_rect, c.draw_rect);
        EXPECT_NEAR(f.center.x, c.shown_center.x, 1e-6);
        EXPECT_NEAR(f.center.y, c.shown_center.y, 1e-6);
    }
}

TEST(CanvasView, AnchoredZoomKeepsThePointUnderThePointer)
{
    const Fitted before = compute_view(800, 600, 1920, 1080, 1.0, std::nullopt);
    const View view{before.draw_rect, 1920, 1080};
    const SourcePoint under = widget_to_source(view, QPointF(200, 180));
    EXPECT_NEAR(under.x, 480, 1e-9);
    EXPECT_NEAR(under.y, 252, 1e-9);

    // At zoom 2 the scale is 0.8333. The pointer is 200 pixels left of the widget's middle and 120
    // above it, or 240 and 144 frame pixels, so the centre is 480 + 240 = 720 and 252 + 144 = 396.
    const auto center = anchored_center(view, 800, 600, 2.0, QPointF(200, 180));
    ASSERT_TRUE(center);
    EXPECT_NEAR(center->x, 720, 1e-9);
    EXPECT_NEAR(center->y, 396, 1e-9);

    const View after{compute_view(800, 600, 1920, 1080, 2.0, center).draw_rect, 1920, 1080};
    const SourcePoint again = widget_to_source(after, QPointF(200, 180));
    EXPECT_NEAR(again.x, 480, 1e-9);
    EXPECT_NEAR(again.y, 252, 1e-9);

    EXPECT_FALSE(anchored_center(View{}, 800, 600, 2.0, QPointF(200, 180)));
}

TEST(CanvasView, WidgetPointsMapIntoTheFrameIncludingItsFarEdges)
{
    const View view{QRect(0, 75, 800, 450), 1920, 1080};
    // The far edge maps to 1920 and not 1919, so a box can reach the very end of the frame.
    EXPECT_EQ(widget_to_source(view, QPointF(800, 525)), (SourcePoint{1920, 1080}));
    EXPECT_EQ(widget_to_source(view, QPointF(-50, 10)), (SourcePoint{0, 0}));
    EXPECT_EQ(widget_to_source(view, QPointF(5000, 5000)), (SourcePoint{1920, 1080}));
    EXPECT_EQ(widget_to_source(View{}, QPointF(300, 300)), (SourcePoint{0, 0}));
}

TEST(CanvasView, BoxMappingTruncatesAndThePlaceholderKeepsItsOwnSize)
{
    // Scale 0.5: a box edge at an odd source pixel falls on half a widget pixel.
    const View view{QRect(10, 20, 320, 180), 640, 360};
    // 101 and 51 halve to 50.5 and 25.5 and lose the fraction before the view's offset of 10 and
    // 20 is added.
    const WidgetCorners c = map_box(view, Box{101, 51, 303, 153});
    EXPECT_EQ(c.x1, 10 + 50);
    EXPECT_EQ(c.y1, 20 + 25);
    EXPECT_EQ(c.x2, 10 + 151);
    EXPECT_EQ(c.y2, 20 + 76);
    // Width 202 and height 102 at scale 0.5, not x2 - x1 of the outline (101 and 51).
    EXPECT_EQ(placeholder_rect(view, Box{101, 51, 303, 153}), QRect(60, 45, 101, 51));
    // Here the two ways part: the outline's edges fall on 152 and 77, making it 102 by 52, while
    // the box's own size of 203 by 103 halves to 101 by 51.
    EXPECT_EQ(placeholder_rect(view, Box{101, 51, 304, 154}), QRect(60, 45, 101, 51));
}

TEST(CanvasGeometry, HandedOutBoxesRoundHalvesToEven)
{
    // Scale 2: every odd widget pixel is half a source pixel.
    const View view{QRect(0, 0, 1280, 720), 640, 360};
    // The points halve to 2.5, 3.5 and 10.5, 1.5, which round to 2, 4 and 10, 2. The corners are
    // then put in order, since the drag ran upwards.
    EXPECT_EQ(rect_from_two_points(view, QPoint(5, 7), QPoint(21, 3)), (Box{2, 2, 10, 4}));
    EXPECT_EQ(translated_box(view, Box{100, 50, 300, 150}, QPoint(0, 0), QPoint(3, 5)), (Box{102, 52, 302, 152}));
    EXPECT_EQ(resized_box(view, Box{100, 50, 300, 150}, Handle::br, QPoint(0, 0), QPoint(1, 3), 8),
              (Box{100, 50, 300, 152}));
}

TEST(CanvasGeometry, WithoutAViewNothingMoves)
{
    const View none;
    const Box origin{100, 50, 300, 150};
    EXPECT_EQ(translated_box(none, origin, QPoint(0, 0), QPoint(90, 90)), origin);
    EXPECT_EQ(resized_box(none, origin, Handle::l, QPoint(0, 0), QPoint(90, 90), 8), origin);
    EXPECT_TRUE(handle_points(none, origin).empty());
    const std::vector<TrackEntry> tracks{entry(-1, origin)};
    // Both points lie on the box in frame pixels, a corner here and the middle below, so it is the
    // missing view and not a miss that gives the empty answers.
    EXPECT_FALSE(manual_handle_at(none, tracks, {-1}, QPoint(100, 50), 12));
    EXPECT_FALSE(box_index_at(none, tracks, QPoint(200, 100)));
}

TEST(CanvasGeometry, ABoxWiderThanTheFrameStaysAtTheLeftAndTop)
{
    const View view{QRect(0, 0, 640, 360), 640, 360};
    // The furthest left edge that fits would be 640 - 700 = -60, below 0, and the limit at 0 wins.
    // The box keeps its size and reaches past the frame.
    EXPECT_EQ(translated_box(view, Box{0, 0, 700, 400}, QPoint(50, 50), QPoint(90, 80)), (Box{0, 0, 700, 400}));
}

TEST(CanvasGeometry, ResizeNearAFrameEdgeKeepsTheLeastSize)
{
    // The moved edge would stop at the frame, but the least size against the fixed edge wins.
    const View view{QRect(0, 0, 640, 360), 640, 360};
    // The right edge would land on 620, left of the fixed edge at 636. The least size puts it at
    // 636 + 8 = 644, so the result can lie outside a frame 640 wide.
    EXPECT_EQ(resized_box(view, Box{636, 10, 640, 50}, Handle::r, QPoint(640, 30), QPoint(620, 30), 8),
              (Box{636, 10, 644, 50}));
    // The top would land on 400, below the bottom edge, and stops at 150 - 8 = 142, so the box
    // cannot turn over.
    EXPECT_EQ(resized_box(view, Box{100, 50, 300, 150}, Handle::t, QPoint(200, 50), QPoint(200, 400), 8),
              (Box{100, 142, 300, 150}));
}

} // namespace
} // namespace veilmark::review::canvas_geometry
