#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <optional>

#include "support/shots.h"
#include "ui/concept_diagram.h"
#include "ui/help_dialog.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

// The scheme is forced for the test's length.
class Scheme : public ::testing::Test
{
protected:
    void TearDown() override { detail::set_dark(std::nullopt); }
};

// The diagram drawn on a transparent picture, so that what it leaves unpainted stays clear.
QImage draw(DiagramKind kind, int width, int height = 76)
{
    ConceptDiagram diagram(kind);
    diagram.resize(width, height);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    diagram.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

QString rgb(const QImage& image, int x, int y) { return image.pixelColor(x, y).name(); }
int alpha(const QImage& image, int x, int y) { return image.pixelColor(x, y).alpha(); }

TEST_F(Scheme, EveryDrawingPlacesItsShapesByItsFormulas)
{
    detail::set_dark(false);
    const QImage gauge = draw(DiagramKind::gauge, 500);
    EXPECT_EQ(rgb(gauge, 369, 32), QStringLiteral("#078b9d")); // the dot at three quarters of the track
    EXPECT_EQ(alpha(gauge, 369, 32), 255);

    const QImage gap = draw(DiagramKind::gap, 500);
    EXPECT_EQ(rgb(gap, 174, 24), QStringLiteral("#078b9d")); // the box at 164 is filled
    EXPECT_EQ(alpha(gap, 250, 24), 0);                        // the box at 240 is a bare outline
    EXPECT_EQ(alpha(gap, 326, 24), 0);                        // and so is the one at 316

    const QImage timeline = draw(DiagramKind::timeline, 500);
    EXPECT_EQ(alpha(timeline, 150, 39), 255); // tracked
    EXPECT_EQ(rgb(timeline, 150, 39), QStringLiteral("#078b9d"));
    EXPECT_NEAR(alpha(timeline, 400, 39), 110, 1); // held

    // The last bar of the waveform: amplitude 19 about y 32, at x 476.
    const QImage audio = draw(DiagramKind::audio, 500);
    for (int y : {13, 32, 51}) EXPECT_GT(alpha(audio, 476, y), 200) << y;
    for (int y : {9, 55}) EXPECT_EQ(alpha(audio, 476, y), 0) << y;
    // The silenced stretch is a flat dash on the centre line, no bar.
    EXPECT_GT(alpha(audio, 204, 32), 0);
    EXPECT_EQ(alpha(audio, 204, 26), 0);

    // Positions are cut, not rounded: at 520 px the middle box is centred on 228 (228.8), so its
    // left edge is the line at x 215 (above the path, which runs along y 32).
    const QImage track = draw(DiagramKind::track, 520);
    EXPECT_GT(alpha(track, 214, 24), 0);
    EXPECT_EQ(alpha(track, 217, 24), 0);
    EXPECT_GT(alpha(track, 83 - 13, 24), 0);

    // The overlap: the earlier box (muted outline at 204) and the later one (accent outline at
    // 236, so the two overlap by 8 px), both bare inside.
    const QString muted = ConceptDiagram(DiagramKind::overlap).palette().color(QPalette::Mid).name();
    const QImage overlap = draw(DiagramKind::overlap, 500);
    EXPECT_EQ(rgb(overlap, 204, 34), muted);
    EXPECT_EQ(rgb(overlap, 236, 34), QStringLiteral("#078b9d"));
    EXPECT_EQ(alpha(overlap, 256, 34), 0);
    EXPECT_EQ(alpha(overlap, 220, 34), 0);

    // The margin: a filled accent face from 165 to 195, then 10 px of clear padding to a dashed line.
    const QImage margin = draw(DiagramKind::margin, 500);
    EXPECT_EQ(rgb(margin, 180, 34), QStringLiteral("#078b9d"));
    EXPECT_EQ(alpha(margin, 160, 34), 0);
    EXPECT_EQ(alpha(margin, 210, 34), 0);

    // The four shapes, one in each quarter, centred on y 30: a rectangle filled to its corners, an
    // oval that leaves them clear, an eye strip 12 px tall, and a round picture on a muted square.
    const QImage shapes = draw(DiagramKind::shapes, 500);
    EXPECT_EQ(rgb(shapes, 63, 30), QStringLiteral("#078b9d"));
    EXPECT_EQ(rgb(shapes, 50, 17), QStringLiteral("#078b9d"));
    EXPECT_EQ(rgb(shapes, 187, 30), QStringLiteral("#078b9d"));
    EXPECT_EQ(alpha(shapes, 175, 18), 0);
    EXPECT_EQ(rgb(shapes, 313, 30), QStringLiteral("#078b9d"));
    EXPECT_EQ(alpha(shapes, 313, 21), 0);
    EXPECT_EQ(rgb(shapes, 424, 17), muted);
    EXPECT_EQ(rgb(shapes, 437, 30), QStringLiteral("#078b9d"));

    // Add face: an accent line joins the right side of the first box (170, 22) to the left side of
    // the second (250, 4), both bare inside.
    const QImage manual = draw(DiagramKind::manual, 500);
    EXPECT_EQ(rgb(manual, 230, 33), QStringLiteral("#078b9d"));
    EXPECT_EQ(alpha(manual, 190, 42), 0);
    EXPECT_EQ(alpha(manual, 270, 24), 0);

    // The sticker: the picture (accent) sits on a muted square.
    const QImage sticker = draw(DiagramKind::sticker, 500);
    EXPECT_EQ(rgb(sticker, 162, 14), muted);
    EXPECT_EQ(rgb(sticker, 180, 32), QStringLiteral("#078b9d"));

    // All ten, light and dark, to be looked at.
    for (bool dark : {false, true}) {
        detail::set_dark(dark);
        QWidget sheet;
        sheet.setPalette(detail::build_palette(dark));
        sheet.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&sheet);
        for (int k = 0; k <= int(DiagramKind::audio); ++k) column->addWidget(new ConceptDiagram(DiagramKind(k)));
        sheet.resize(500, 10 * 82);
        sheet.show();
        test::save_shot(&sheet, dark ? QStringLiteral("diagrams_dark") : QStringLiteral("diagrams_light"));
    }
}

TEST_F(Scheme, TheAccentFollowsTheSchemeAndTheOtherColoursThePalette)
{
    detail::set_dark(true);
    QImage gauge = draw(DiagramKind::gauge, 500);
    EXPECT_EQ(rgb(gauge, 369, 32), QStringLiteral("#17a2b8"));

    // A palette of the widget's own changes the muted colour but never the accent.
    detail::set_dark(false);
    ConceptDiagram diagram(DiagramKind::sticker);
    QPalette own = diagram.palette();
    own.setColor(QPalette::Mid, QColor(QStringLiteral("#ff0000")));
    own.setColor(QPalette::Highlight, QColor(QStringLiteral("#00ff00")));
    diagram.setPalette(own);
    diagram.resize(500, 76);
    QImage image(500, 76, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    diagram.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(rgb(image, 162, 14), QStringLiteral("#ff0000"));   // the square behind the picture
    EXPECT_EQ(rgb(image, 180, 32), QStringLiteral("#078b9d"));   // the picture on top
}

TEST(ConceptDiagram, FontIsTwoPointsSmallerButNeverBelowSeven)
{
    struct Case { int pixel_size; int point_size; int expected; };
    for (const Case c : {Case{13, -1, 7}, Case{-1, 10, 8}, Case{-1, 8, 7}, Case{-1, 12, 10}}) {
        QFont f;
        if (c.pixel_size > 0) f.setPixelSize(c.pixel_size); else f.setPointSize(c.point_size);
        EXPECT_EQ(ConceptDiagram::diagram_font(f).pointSize(), c.expected) << c.pixel_size << " " << c.point_size;
    }
    ConceptDiagram diagram(DiagramKind::audio);
    EXPECT_EQ(diagram.minimumHeight(), 76);
    EXPECT_EQ(diagram.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(diagram.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(ConceptDiagram, AnUnknownKindDrawsNothing)
{
    const QImage image = draw(static_cast<DiagramKind>(99), 200);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(alpha(image, x, y), 0) << x << "," << y;
}

// One line per row of the help content: what it is and its title.
QStringList rows_of(HelpDialog& dialog)
{
    auto* scroll = dialog.findChild<QScrollArea*>();
    QStringList rows;
    QLayout* layout = scroll->widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (!w) { rows << QStringLiteral("stretch"); continue; }
        if (qobject_cast<PhaseOverview*>(w)) rows << QStringLiteral("phases");
        else if (qobject_cast<HelpItem*>(w)) {
            auto* title = w->findChild<QLabel*>();
            auto* diagram = w->findChild<ConceptDiagram*>();
            rows << QStringLiteral("item ") + title->text()
                        + (diagram ? QStringLiteral(" +%1").arg(int(diagram->kind())) : QString());
        } else if (auto* frame = qobject_cast<QFrame*>(w); frame && frame->frameShape() == QFrame::HLine)
            rows << QStringLiteral("divider");
        else if (auto* label = qobject_cast<QLabel*>(w))
            rows << (label->wordWrap() ? QStringLiteral("intro") : QStringLiteral("heading ") + label->text());
    }
    return rows;
}

TEST(HelpDialog, RowsStandInTheirOrderWithTheirDrawings)
{
    HelpDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Help"));
    EXPECT_EQ(dialog.size(), QSize(560, 640));
    const QStringList expected{
        "heading How it works", "phases", "intro", "item Trim…", "item Review again", "divider",
        "heading Detection settings", "item Sensitivity", "item Threshold (under Advanced) +0",
        "item Faster detection (under Advanced)", "item Use the graphics card (GPU)",
        "item Skip detection (add all faces manually)", "item Tracking persistence (under Advanced) +1",
        "item Track matching (under Advanced) +2", "divider", "heading Covering faces (review)",
        "item Changing several faces at once", "item Joining a face that was lost for a moment",
        "item Intensity & box margin +3", "item Cover style +4", "item Cover image (emoji or picture) +6",
        "item Blur all / Blur none / Cover (bulk)", "divider", "heading Fixing what the detector missed",
        "item Add face +5", "item Track +7", "item Coverage timeline +8", "divider", "heading Audio",
        "item Voice disguise +9", "item Silence a stretch", "divider", "heading Saving & proving your work",
        "item Projects", "item Anonymisation record", "stretch"};
    EXPECT_EQ(rows_of(dialog), expected);

    auto* phases = dialog.findChild<PhaseOverview*>();
    QStringList texts;
    for (auto* label : phases->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts.front(), QStringLiteral("① Add files"));
    EXPECT_EQ(texts.back(), QStringLiteral("Get your finished, blurred files."));

    // Close sits at the right of its own row, below the scrolling content.
    auto* close = dialog.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    dialog.show();
    QApplication::processEvents();
    auto* scroll = dialog.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the content is taller than the dialog and scrolls";
    EXPECT_FALSE(scroll->isAncestorOf(close));
    EXPECT_GE(close->geometry().top(), scroll->geometry().bottom());
    EXPECT_EQ(close->geometry().right(), dialog.width() - 20 - 1);
    test::save_shot(&dialog, QStringLiteral("help_dialog"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(HelpDialog, ADiagramStandsBetweenTitleAndTextFourPixelsApart)
{
    HelpDialog dialog;
    dialog.resize(560, 640);
    dialog.show();
    QApplication::processEvents();
    for (auto* item : dialog.findChildren<HelpItem*>()) {
        auto* diagram = item->findChild<ConceptDiagram*>();
        if (!diagram) continue;
        const auto labels = item->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(diagram->height(), 76);
        EXPECT_EQ(diagram->width(), item->width());
        EXPECT_EQ(diagram->y(), labels[0]->geometry().bottom() + 1 + 4);
        EXPECT_EQ(labels[1]->y(), diagram->geometry().bottom() + 1 + 4);
    }
    // Narrower, the drawings narrow and keep their height.
    dialog.resize(420, 640);
    QApplication::processEvents();
    for (auto* diagram : dialog.findChildren<ConceptDiagram*>()) EXPECT_EQ(diagram->height(), 76);
}

} // namespace
} // namespace veilmark
