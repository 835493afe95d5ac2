/*
 * Drives the review page's blur settings and bulk buttons, then reads the result back from the
 * session, the QSettings store, the labels and the analysis. Each test builds a page over a small
 * made-up clip, acts on its widgets and compares. The analysis is passed as a shared pointer, so
 * what the page writes into the frames can be read from the test's own pointer. Stored settings
 * outlive a page, so a test that depends on one sets it before building.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>

#include "core/i18n.h"
#include "ui/wrap_label.h"

#include "review/face_list_probe.h"
#include "review/look_panel.h"
#include "review/review_page_fixture.h"
#include "review/review_session.h"

namespace veilmark::review {
namespace {

using test::Page;

// A shape that is not listed gives -1, which no slider value can equal, so a lost entry fails the
// comparison rather than passing as a margin of 0.
double margin_of(const ShapeMargins& margins, const QString& shape)
{
    for (const auto& [s, v] : margins)
        if (s == shape) return v;
    return -1;
}

// The boxes shift right by 0, 1 or 2 pixels with the frame number, so that smoothing has some
// jitter to work on: face 2 on frame 4 spans 21 to 51. A given sentinel is planted in each entry's
// sbox.
std::shared_ptr<AnalysisResult> three_faces(std::optional<Box> sentinel = std::nullopt)
{
    auto analysis = test::clip(30);
    for (int i = 0; i < 30; ++i)
        for (int id : {1, 2, 3}) {
            TrackEntry e{id, Box{10 * id + (i % 3), 10, 10 * id + 30 + (i % 3), 40}};
            e.score = 0.9;
            e.sbox = sentinel;
            analysis->frames[std::size_t(i)].push_back(e);
        }
    analysis->track_ids = {1, 2, 3};
    return analysis;
}

TEST(BlurSettings, MarginSlidersWriteTheirOwnTypeOnly)
{
    struct Case
    {
        const char* shape;
        int value;
        const char* label;
        bool single_too; // the rectangle's margin is also the single margin
    };
    // The sliders count hundredths, so 35 has to come back as 0.35.
    for (const Case& c : {Case{"ellipse", 35, "0.35", false}, Case{"rect", 0, "0.00", true},
                          Case{"sticker", 100, "1.00", false}, Case{"ellipse", 37, "0.37", false}}) {
        QSettings store;
        store.setValue(QStringLiteral("review/margin"), 0.2);
        Page page(three_faces());
        // Taken once the page is up, so margins stored by an earlier case cannot upset the
        // comparison.
        const ShapeMargins before = page->session()->margins();
        page->look_panel()->margin_sliders.at(c.shape)->setValue(c.value);

        const ShapeMargins after = page->session()->margins();
        for (const auto& [shape, v] : before) {
            if (shape == QLatin1String(c.shape))
                EXPECT_DOUBLE_EQ(margin_of(after, shape), c.value / 100.0) << c.shape;
            else
                EXPECT_DOUBLE_EQ(margin_of(after, shape), v) << c.shape << " moved " << shape.toStdString();
        }
        EXPECT_DOUBLE_EQ(store.value(QStringLiteral("review/margin_") + c.shape).toDouble(), c.value / 100.0);
        EXPECT_DOUBLE_EQ(store.value(QStringLiteral("review/margin")).toDouble(), c.single_too ? c.value / 100.0 : 0.2)
            << c.shape;
        // The value label beside the slider reads the margin with two decimals.
        int showing = 0;
        // Every label on the page is compared, so the count is 1 only while no other label reads
        // the same text.
        for (QLabel* l : page->findChildren<QLabel*>()) showing += l->text() == QLatin1String(c.label);
        EXPECT_EQ(showing, 1) << c.label;
    }
}

TEST(BlurSettings, MarginsAreACopy)
{
    Page page(three_faces());
    ShapeMargins a = page->session()->margins();
    const ShapeMargins b = page->session()->margins();
    EXPECT_EQ(a, b);
    a[0].second = 0.99;
    EXPECT_EQ(page->session()->margins(), b);
}

TEST(BlurSettings, IntensityAtItsEnds)
{
    Page page(three_faces());
    QSettings store;
    // Each end has to reach the label, the store and the state the page hands out.
    for (int v : {3, 201}) {
        page->look_panel()->blur_slider->setValue(v);
        EXPECT_EQ(page->look_panel()->blur_strength_label->text(), QString::number(v));
        EXPECT_EQ(store.value(QStringLiteral("review/blur_strength")).toInt(), v);
        EXPECT_EQ(page->get_state().blur_strength, v);
    }
    // Out of range values stop at the slider's ends.
    page->look_panel()->blur_slider->setValue(500);
    EXPECT_EQ(page->look_panel()->blur_strength_label->text(), QStringLiteral("201"));
}

TEST(SmoothedBoxes, OnlyCoveredPictureFacesAreSmoothed)
{
    // The faces lie at 10 and beyond, so smoothing them cannot give this box by chance. A changed
    // sbox therefore means that building the page wrote it.
    const Box sentinel{-7, -7, -7, -7};
    // 1 wears a picture, 2 would but is switched off, 3 is a rectangle.
    ReviewState state;
    state.tracks = {{1, TrackSettings{true, QStringLiteral("sticker"), std::nullopt}},
                    {2, TrackSettings{false, QStringLiteral("sticker"), std::nullopt}},
                    {3, TrackSettings{true, QStringLiteral("rect"), std::nullopt}}};
    auto analysis = three_faces(sentinel);
    Page page(analysis, false, state);
    for (const auto& frame : analysis->frames)
        for (const TrackEntry& e : frame) {
            ASSERT_TRUE(e.sbox);
            if (e.id == 1)
                EXPECT_NE(*e.sbox, sentinel);
            else
                EXPECT_EQ(*e.sbox, sentinel) << e.id;
        }

    // With no face on the picture cover nothing is written.
    auto plain = three_faces(sentinel);
    Page other(plain);
    // The sbox is optional, so an emptied one fails here just as an overwritten one does.
    for (const auto& frame : plain->frames)
        for (const TrackEntry& e : frame) EXPECT_EQ(e.sbox, sentinel);
}

TEST(Bindings, BlurAllAndNoneReachEveryFace)
{
    auto analysis = three_faces();
    analysis->manual_tracks.insert_or_assign(ManualTrack(-1, 3, Box{1, 1, 9, 9}));
    analysis->track_ids.insert(-1);
    Page page(analysis);
    // The filter stays on "blurred" during both clicks. After the first click no face matches it,
    // yet the second still has to switch all of them on, the hand-drawn box included.
    page->faces()->list_filter->setCurrentIndex(page->faces()->list_filter->findData(QStringLiteral("blurred")));
    page->faces()->blur_none_btn->click();
    for (const auto& [id, s] : page->session()->decisions()) EXPECT_FALSE(s.enabled) << id;
    page->faces()->blur_all_btn->click();
    for (const auto& [id, s] : page->session()->decisions()) EXPECT_TRUE(s.enabled) << id;
}

TEST(Bindings, MarginSlidersLineUpAndTheLegendBreaksBetweenItems)
{
    // Set before the page is built, so that its texts are made in this language, and reset after
    // the inner block has destroyed the page.
    i18n::install(QString::fromLatin1(i18n::PSEUDO));
    {
        Page page(three_faces());
        page->resize(1000, 640);
        page->show();
        page->panel_tabs->setCurrentIndex(1);
        QCoreApplication::processEvents();
        std::optional<QRect> first;
        // Each slider is measured against the first one, in page coordinates. Showing the page and
        // processing events beforehand gives the layout its final positions.
        for (const auto& [shape, slider] : page->look_panel()->margin_sliders) {
            const QRect at(slider->mapTo(page.page.get(), QPoint(0, 0)), slider->size());
            if (!first) first = at;
            EXPECT_EQ(at.left(), first->left()) << shape.toStdString();
            EXPECT_EQ(at.width(), first->width()) << shape.toStdString();
        }
        // Four items, each kept whole by no-break spaces, joined by four ordinary spaces.
        const QStringList items = page->viewer()->hint->text().split(QStringLiteral("    "));
        ASSERT_EQ(items.size(), 4);
        for (const QString& item : items) EXPECT_FALSE(item.contains(QLatin1Char(' '))) << item.toStdString();
        page->hide();
    }
    i18n::detail::reset();
}

} // namespace
} // namespace veilmark::review
