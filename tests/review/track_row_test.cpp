/*
 * Checks a track's row widget from outside: setters, simulated presses and events go in, and style
 * sheets, badges, pixmaps, geometry and recorded signals come out. Most tests build a row, put a
 * RowSignals spy on it where signals matter, act, then compare exact text or signal arguments. The
 * central rule is that setters stay silent while user actions emit, so a page can push state into
 * a row without hearing it back. The light or dark theme is process-wide state shared by the
 * tests, so those that switch it end by restoring light.
 */
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "review/track_row.h"
#include "support/shots.h"
#include "ui/badge.h"
#include "ui/switch.h"
#include "ui/theme.h"

namespace veilmark::review {
namespace {

// One flat colour, so reading any single pixel of a thumbnail tells which pixmap is on display.
QPixmap face(QColor colour = QColor(200, 150, 120))
{
    QPixmap p(44, 44);
    p.fill(colour);
    return p;
}

// Matches on the label's text, so the result is null once no label shows display_name in full.
QLabel* name_label(TrackRow& row)
{
    for (QLabel* l : row.findChildren<QLabel*>())
        if (l->text() == row.display_name) return l;
    return nullptr;
}

// Asks isHidden() rather than isVisible(): Qt reports every child of a row that is not on screen
// as not visible, which would empty the list for rows that are never shown. The result keeps the
// order of findChildren, and callers compare that order too.
QStringList shown_badges(TrackRow& row)
{
    QStringList out;
    for (Badge* b : row.findChildren<Badge*>())
        if (!b->isHidden()) out << b->text();
    return out;
}

// Every signal of a row, in one spy each.
struct RowSignals
{
    // Recording starts here, so anything the row emits earlier is not counted. Tests therefore
    // finish their set-up calls before creating the spies.
    explicit RowSignals(TrackRow& r)
        : toggled(&r, &TrackRow::toggled), shape(&r, &TrackRow::shapeChanged), activated(&r, &TrackRow::activated),
          select(&r, &TrackRow::selectRequested), remove(&r, &TrackRow::removeRequested),
          cover(&r, &TrackRow::coverRequested), menu(&r, &TrackRow::menuRequested),
          context(&r, &TrackRow::contextPressed)
    {
    }
    // Sums all eight spies, so 0 proves complete silence and 1 proves that no second signal came
    // along with the expected one.
    int total() const
    {
        return int(toggled.count() + shape.count() + activated.count() + select.count() + remove.count() +
                   cover.count() + menu.count() + context.count());
    }
    QSignalSpy toggled, shape, activated, select, remove, cover, menu, context;
};

TEST(TrackRow, SettersChangeTheRowWithoutEmittingAnything)
{
    TrackRow row(7, "Face 3", QPixmap());
    RowSignals spy(row);
    row.set_blur_checked(false);
    EXPECT_FALSE(row.blur_check->isChecked());
    row.set_shape("sticker");
    EXPECT_EQ(row.shape_combo->currentText(), QStringLiteral("Emoji"));
    // "robot" is not the data of any entry in the combo, so the selection has to stay on the entry
    // chosen just before.
    row.set_shape("robot");
    EXPECT_EQ(row.shape_combo->currentText(), QStringLiteral("Emoji"));
    row.set_selected(true);
    row.set_check_flag("Few detections");
    row.set_joined(3);
    row.set_range_text("0:00–0:02");
    row.set_cover_preview(face(), "cat.png");
    EXPECT_EQ(spy.total(), 0);

    // The user's own choices are reported with the row's id.
    row.shape_combo->setCurrentIndex(1);
    // The switch was turned off by the first setter above, so one click turns it on and the signal
    // carries true.
    row.blur_check->click();
    ASSERT_EQ(spy.shape.count(), 1);
    // The signal carries the entry's data, not its visible text: index 1 reads "Oval" but is
    // reported as "ellipse".
    EXPECT_EQ(spy.shape.at(0), (QVariantList{7, QStringLiteral("ellipse")}));
    ASSERT_EQ(spy.toggled.count(), 1);
    EXPECT_EQ(spy.toggled.at(0), (QVariantList{7, true}));
    QStringList entries;
    for (int i = 0; i < row.shape_combo->count(); ++i)
        entries << row.shape_combo->itemText(i) + "=" + row.shape_combo->itemData(i).toString();
    EXPECT_EQ(entries, (QStringList{"Rectangle=rect", "Oval=ellipse", "Eye strip=eyes", "Emoji=sticker"}));
}

TEST(TrackRow, TheStyleSheetFollowsCoverSelectionAndThePulse)
{
    // The expected colours below belong to the light theme, so it is set here instead of relying
    // on what an earlier test left.
    detail::set_dark(false);
    const QString excluded = "QFrame#trackRow { border-left: 3px solid #3cc864; background: rgba(60, 200, 100, 28); }";
    const QString selected = "QFrame#trackRow { border: 2px solid #078b9d; border-radius: 6px; }";
    // The order of the declarations matters: the later border shorthand overrides the green
    // border-left, so a row that is both excluded and selected keeps only the green background of
    // the excluded look.
    const QString both = "QFrame#trackRow { border-left: 3px solid #3cc864; background: rgba(60, 200, 100, 28); "
                         "border: 2px solid #078b9d; border-radius: 6px; }";
    const QString pulse = "QFrame#trackRow { background: rgba(7, 139, 157, 60); border-radius: 6px; }";

    TrackRow row(3, "Face 2", face());
    EXPECT_EQ(row.styleSheet(), QString()) << "no style before the page sets the decision";
    row.set_blur_checked(false);
    EXPECT_EQ(row.objectName(), QStringLiteral("trackRow"));
    EXPECT_EQ(row.styleSheet(), excluded);
    row.set_selected(true);
    EXPECT_EQ(row.styleSheet(), both);
    row.set_blur_checked(true);
    EXPECT_EQ(row.styleSheet(), selected);
    // A marker the row would not write itself. If setting the same selection again rebuilt the
    // sheet, the marker would be gone.
    row.setStyleSheet("unchanged");
    row.set_selected(true); // no change, no restyle
    EXPECT_EQ(row.styleSheet(), QStringLiteral("unchanged"));
    row.set_selected(false);
    EXPECT_EQ(row.styleSheet(), QString());

    row.set_blur_checked(false);
    row.flash();
    EXPECT_EQ(row.styleSheet(), pulse);
    // qWaitFor runs the event loop, which the end of the pulse needs, and returns as soon as the
    // sheet is back; the 5000 ms are only an upper limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row.styleSheet() == excluded; }, 5000));

    // A restyle during the pulse shows the row's state at once, without the pulse.
    row.flash();
    row.set_selected(true);
    EXPECT_EQ(row.styleSheet(), both);

    detail::set_dark(true);
    // The row was unchecked, so this is a real change and rebuilds the sheet, now with the dark
    // theme's accent #17a2b8 in place of #078b9d.
    row.set_blur_checked(true);
    EXPECT_EQ(row.styleSheet(), "QFrame#trackRow { border: 2px solid #17a2b8; border-radius: 6px; }");
    detail::set_dark(false);
}

// Ctrl or Shift with the left button selects, and only those two bits are passed on; Alt and the
// modifiers of other buttons are ignored. The thumbnail takes left presses for itself only while
// it shows a cover, and right presses reach the row's context signal from both places.
TEST(TrackRow, PressesReachTheRowOrTheThumbnailByButtonAndKeys)
{
    struct Case
    {
        const char* name;
        bool on_thumbnail;
        bool cover_preview;
        Qt::MouseButton button;
        Qt::KeyboardModifiers mods;
        // Must be one of the names the chain in the loop can produce, since the two are compared
        // as text.
        const char* signal;
        // Compared only when the select signal fired; the other rows of the table just hold 0.
        int modifiers;
    };
    const Case cases[] = {
        {"a plain click", false, false, Qt::LeftButton, {}, "activated", 0},
        {"Ctrl", false, false, Qt::LeftButton, Qt::ControlModifier, "select", int(Qt::ControlModifier)},
        {"Ctrl+Shift", false, false, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, "select",
         int(Qt::ControlModifier | Qt::ShiftModifier)},
        {"Shift+Alt keeps only Shift", false, false, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, "select",
         int(Qt::ShiftModifier)},
        {"Alt", false, false, Qt::LeftButton, Qt::AltModifier, "activated", 0},
        {"the middle button with Ctrl", false, false, Qt::MiddleButton, Qt::ControlModifier, "activated", 0},
        {"the right button", false, false, Qt::RightButton, {}, "context", 0},
        {"the thumbnail without a cover", true, false, Qt::LeftButton, {}, "activated", 0},
        {"the thumbnail with a cover", true, true, Qt::LeftButton, {}, "cover", 0},
        {"the thumbnail with a cover and Ctrl", true, true, Qt::LeftButton, Qt::ControlModifier, "cover", 0},
        {"the right button on the interactive thumbnail", true, true, Qt::RightButton, {}, "context", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackRow row(5, "Face 1", face());
        if (c.cover_preview) row.set_cover_preview(face(Qt::yellow), "cat.png");
        // Shown before the press so that the children have been laid out, and before the spies so
        // that showing is not part of what they record.
        row.show();
        RowSignals spy(row);
        // The name label stands for the body of the row: a press on this child still has to come
        // out as a signal of the row.
        QWidget* target = c.on_thumbnail ? static_cast<QWidget*>(row.findChild<ThumbLabel*>()) : name_label(row);
        QTest::mousePress(target, c.button, c.mods, QPoint(5, 5));
        QTest::mouseRelease(target, c.button, c.mods, QPoint(5, 5));
        // Counts press and release together. A row that reacted to both, or a cover press that
        // also activated the row, would give 2.
        ASSERT_EQ(spy.total(), 1);
        // "other" gathers the toggle, shape, remove and menu signals, which no case expects, so
        // they fail with a readable name.
        const std::string fired = spy.activated.count()  ? "activated"
                                  : spy.select.count()   ? "select"
                                  : spy.context.count()  ? "context"
                                  : spy.cover.count()    ? "cover"
                                                         : "other";
        EXPECT_EQ(fired, c.signal);
        if (spy.select.count()) { EXPECT_EQ(spy.select.at(0), (QVariantList{5, c.modifiers})); }
    }
}

TEST(TrackRow, AContextMenuEventAsksForTheMenuAtTheScreenPosition)
{
    TrackRow row(-2, "Object 1", face(), "object");
    RowSignals spy(row);
    // The local and the global position differ on purpose, so passing on the local (10, 10) would
    // fail.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(400, 300));
    QApplication::sendEvent(&row, &ev);
    ASSERT_EQ(spy.menu.count(), 1);
    EXPECT_EQ(spy.menu.at(0), (QVariantList{-2, QPoint(400, 300)}));
}

TEST(TrackRow, KindsBadgesAndTheRemoveButton)
{
    struct Case
    {
        QString kind;
        QStringList badges;
        bool remove;
    };
    const Case cases[] = {{"auto", {}, false}, {"manual", {"Manual"}, true}, {"object", {"Tracked"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        TrackRow row(-1, "Box 1", face(), c.kind);
        EXPECT_EQ(shown_badges(row), c.badges);
        // Has to stop the test on a mismatch, because the click below goes through this pointer.
        ASSERT_EQ(row.remove_btn != nullptr, c.remove);
        if (c.remove) {
            RowSignals spy(row);
            row.remove_btn->click();
            EXPECT_EQ(spy.remove.count(), 1);
            EXPECT_EQ(row.remove_btn->text(), QStringLiteral("Remove from here"));
        }
    }

    QWidget list;
    // Allocated on the heap because adding it to the layout makes it a child of the list, which
    // then deletes it.
    auto* row = new TrackRow(4, "Face 1", face());
    new QVBoxLayout(&list);
    list.layout()->addWidget(row);
    row->set_check_flag("Only 4 detections");
    row->set_joined(3);
    EXPECT_EQ(shown_badges(*row), (QStringList{"Check", "Joined"}));
    row->hide(); // hidden by the list's filter: still flagged
    EXPECT_TRUE(row->is_flagged());
    // Includes hidden badges, so the indices stay valid after clearing. An "auto" row has no badge
    // for its kind, which leaves the check badge at 0 and the joined badge at 1.
    const auto badges = row->findChildren<Badge*>();
    EXPECT_EQ(badges[0]->toolTip(), QStringLiteral("Only 4 detections"));
    EXPECT_TRUE(badges[1]->toolTip().contains("Joined by you from 3 pieces")) << badges[1]->toolTip().toStdString();
    row->set_check_flag(QString());
    // A count of 1 means a single piece, so nothing was joined and the badge goes away, just as an
    // empty text clears the check flag.
    row->set_joined(1);
    EXPECT_FALSE(row->is_flagged());
    EXPECT_EQ(badges[0]->toolTip(), QString());
    EXPECT_TRUE(badges[1]->isHidden());
    EXPECT_EQ(badges[1]->toolTip(), QString());
}

// The time beside the name is read whole in a list as wide as the Faces tab at the first window
// size, however many badges the row shows.
TEST(TrackRow, TheTimeStaysWholeBesideTwoBadges)
{
    struct Case
    {
        QString kind;
        bool check;
        bool joined;
        QString range;
    };
    // Each case adds up to two badges: Check and Joined, Tracked and Check, Manual and Joined.
    const Case cases[] = {
        {"auto", true, true, "1:02:03–1:02:10"},
        {"object", true, false, "0:00–0:02, followed to 0:02"},
        {"manual", false, true, "0:00–0:12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.toStdString());
        QWidget list;
        list.setFixedWidth(390);
        auto* layout = new QVBoxLayout(&list);
        auto* row = new TrackRow(7, "Face 7", face(), c.kind);
        if (c.check) row->set_check_flag("Only 4 detections");
        if (c.joined) row->set_joined(2);
        row->set_range_text(c.range);
        layout->addWidget(row);
        list.show();
        // Lets the pending layout work run, as the label's width is read below.
        QApplication::processEvents();
        ASSERT_EQ(shown_badges(*row).size(), 2);
        QLabel* time = nullptr;
        // Searching for the complete text also catches a label whose own text was shortened: it
        // would not match, and the pointer would stay null.
        for (QLabel* l : row->findChildren<QLabel*>())
            if (l->text() == c.range) time = l;
        ASSERT_NE(time, nullptr);
        EXPECT_GE(time->width(), time->fontMetrics().horizontalAdvance(c.range)) << "the time is cut short";
    }
}

TEST(TrackRow, TheThumbnailShowsTheCoverPreviewOverThePlainFace)
{
    TrackRow row(9, "Face 4", QPixmap());
    ThumbLabel* thumb = row.findChild<ThumbLabel*>();
    EXPECT_EQ(thumb->styleSheet(), QStringLiteral("background: rgba(128, 128, 128, 60);"));
    EXPECT_TRUE(thumb->pixmap().isNull());

    row.set_cover_preview(face(Qt::yellow), "<b>me</b>.png");
    EXPECT_TRUE(thumb->interactive());
    EXPECT_TRUE(thumb->toolTip().contains("Covered with: &lt;b&gt;me&lt;/b&gt;.png. Click to change the picture."))
        << thumb->toolTip().toStdString();
    // The grey placeholder depends on the plain face alone, so a cover does not remove it; the
    // next call, which supplies a face, does.
    EXPECT_EQ(thumb->styleSheet(), QStringLiteral("background: rgba(128, 128, 128, 60);")) << "kept under a cover";
    row.set_thumbnail(face(Qt::blue));
    EXPECT_EQ(thumb->styleSheet(), QString());
    EXPECT_EQ(thumb->pixmap().toImage().pixelColor(1, 1), QColor(Qt::yellow)) << "the cover wins";
    EXPECT_EQ(row.base_thumbnail().toImage().pixelColor(1, 1), QColor(Qt::blue));

    // A null pixmap removes the cover, and the blue face set while it was covered appears.
    row.set_cover_preview(QPixmap());
    EXPECT_FALSE(thumb->interactive());
    EXPECT_EQ(thumb->toolTip(), QString());
    EXPECT_EQ(thumb->pixmap().toImage().pixelColor(1, 1), QColor(Qt::blue));
    row.set_thumbnail(QPixmap());
    EXPECT_TRUE(thumb->pixmap().isNull());

    row.show();
    // The menu opens at the thumbnail's lower left corner: with a height of 44 that is local (0,
    // 44), just below its last pixel row.
    EXPECT_EQ(row.cover_menu_pos(), thumb->mapToGlobal(QPoint(0, thumb->height())));
    EXPECT_EQ(thumb->size(), QSize(52, 44));
}

TEST(TrackRow, APictureOfEveryKindOfRow)
{
    for (const bool dark : {false, true}) {
        // Comes before the rows are built, because their style sheets take the theme's colours
        // when they are set.
        detail::set_dark(dark);
        QWidget list;
        list.setPalette(detail::build_palette(dark));
        list.setAutoFillBackground(true);
        list.setFixedWidth(390);
        auto* layout = new QVBoxLayout(&list);
        auto* plain = new TrackRow(1, "Face 1", face());
        plain->set_blur_checked(true);
        plain->set_range_text("0:00–0:12");
        auto* off = new TrackRow(2, "Face 2", face(QColor(120, 90, 70)));
        off->set_blur_checked(false);
        off->set_range_text("0:03");
        off->set_check_flag("Only 4 detections");
        auto* chosen = new TrackRow(3, "Face 3", QPixmap());
        chosen->set_blur_checked(true);
        chosen->set_selected(true);
        chosen->set_joined(2);
        chosen->set_shape("sticker");
        chosen->set_range_text("1:02:03–1:02:10");
        auto* box = new TrackRow(-1, "Box 1", face(Qt::darkGray), "manual");
        box->set_blur_checked(true);
        auto* object = new TrackRow(-2, "Object 1", face(Qt::gray), "object");
        object->set_blur_checked(false);
        object->set_selected(true);
        for (TrackRow* r : {plain, off, chosen, box, object}) layout->addWidget(r);
        list.show();
        QApplication::processEvents();
        veilmark::test::save_shot(&list, dark ? "face_rows_dark" : "face_rows_light");
        // Checks only that something was drawn; the look itself is left to the saved pictures.
        EXPECT_FALSE(list.grab().isNull());
    }
    detail::set_dark(false);
}

} // namespace
} // namespace veilmark::review
