// The review's Blur tab on its own, over a review session and the remembered look: what it
// starts from, and where each move of its controls goes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>

#include "review/look_panel.h"
#include "review/review_page_fixture.h"
#include "review/review_preferences.h"
#include "review/review_session.h"

namespace veilmark::review {
namespace {

const QString CAT = QStringLiteral("emoji:\U0001F431");

struct Tab
{
    explicit Tab(CoverLook look = {100, {{"rect", 0.2}, {"ellipse", 0.35}, {"eyes", 0.1}, {"sticker", 0.5}}, {}})
        : session(*analysis, {}, std::move(look))
    {
        store.clear();
    }
    QSettings store;
    ReviewPreferences preferences{store};
    std::shared_ptr<AnalysisResult> analysis = test::clip(10);
    ReviewSession session;
    std::optional<CoverKey> picked; // what the file chooser answers; none: cancelled
    int asked = 0;
    QWidget page;
    LookPanel panel{preferences, session, LookPanel::Host{[this] {
                        ++asked;
                        return picked;
                    }},
                    &page};

    QString margin_text(const QString& shape) const
    {
        // The value label stands right of its slider, in the same row.
        QSlider* slider = panel.margin_sliders.at(shape);
        for (QLabel* label : panel.findChildren<QLabel*>())
            if (label->geometry().center().y() == slider->geometry().center().y() &&
                label->geometry().left() > slider->geometry().left())
                return label->text();
        return {};
    }
};

// The tab opens on the file's look, and each slider writes its value to the file's look and to
// the look remembered for the next file, the value beside it following.
TEST(LookPanel, TheSlidersStartFromTheFilesLookAndWriteBothLooks)
{
    Tab t({64, {{"rect", 0.2}, {"ellipse", 0.35}, {"eyes", 0.1}, {"sticker", 0.5}}, {}});
    t.page.resize(400, 500);
    t.page.show();
    EXPECT_EQ(t.panel.blur_slider->value(), 64);
    EXPECT_EQ(t.panel.blur_strength_label->text(), "64");
    EXPECT_EQ(t.panel.margin_sliders.at("ellipse")->value(), 35);
    EXPECT_EQ(t.margin_text("ellipse"), "0.35");
    QSignalSpy look(&t.session, &ReviewSession::lookChanged);

    t.panel.blur_slider->setValue(120);
    EXPECT_EQ(t.panel.blur_strength_label->text(), "120");
    EXPECT_EQ(t.session.blur_strength(), 120);
    EXPECT_EQ(t.preferences.blur_strength(), 120);

    t.panel.margin_sliders.at("sticker")->setValue(72);
    EXPECT_EQ(t.margin_text("sticker"), "0.72");
    EXPECT_EQ(t.session.margins(), (ShapeMargins{{"rect", 0.2}, {"ellipse", 0.35}, {"eyes", 0.1}, {"sticker", 0.72}}));
    EXPECT_DOUBLE_EQ(t.store.value("review/margin_sticker").toDouble(), 0.72);
    EXPECT_EQ(look.count(), 2);
}

// The default picture: a built-in one is taken at once; "Custom image…" asks for a file, and
// a cancelled choice puts the list back on the picture the file wears.
TEST(LookPanel, TheDefaultPictureIsABuiltInOneOrAFileTheUserPicks)
{
    Tab t;
    QSignalSpy cover(&t.session, &ReviewSession::coverChanged);
    t.panel.cover_combo->setCurrentIndex(t.panel.cover_combo->findData(CAT));
    EXPECT_EQ(t.session.cover(), CAT);
    EXPECT_EQ(t.preferences.cover(), CAT);
    EXPECT_EQ(t.asked, 0);

    const int custom = t.panel.cover_combo->count() - 1;
    EXPECT_EQ(t.panel.cover_combo->itemText(custom), QString::fromUtf8("Custom image…"));
    t.panel.cover_combo->setCurrentIndex(custom);
    EXPECT_EQ(t.asked, 1);
    EXPECT_EQ(t.panel.cover_combo->currentData().toString(), CAT) << "cancelled: back on the cat";
    EXPECT_EQ(t.session.cover(), CAT);

    t.picked = QStringLiteral("/pictures/owl.png");
    t.panel.cover_combo->setCurrentIndex(t.panel.cover_combo->count() - 1);
    EXPECT_EQ(t.panel.cover_combo->currentText(), "owl.png");
    EXPECT_EQ(t.session.cover(), "/pictures/owl.png");
    EXPECT_EQ(t.preferences.cover(), "/pictures/owl.png");
    EXPECT_EQ(cover.count(), 2);
    EXPECT_EQ(t.panel.cover_combo->itemText(t.panel.cover_combo->count() - 1), QString::fromUtf8("Custom image…"))
        << "the picked file is listed before the entry that picks one";
}

// Showing a cover the list cannot show falls back on its first picture, and says so.
TEST(LookPanel, ACoverTheListCannotShowFallsBackOnTheFirstPicture)
{
    Tab t;
    const QString first = t.panel.cover_combo->itemData(0).toString();
    const struct
    {
        QString key;
        QString shown;
    } cases[] = {{CAT, CAT}, {QStringLiteral("emoji:\U0001F47D"), first}, {QString(), first}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(t.panel.select_cover(c.key), c.shown);
        EXPECT_EQ(t.panel.cover_combo->currentData().toString(), c.shown);
    }
    EXPECT_EQ(t.session.cover(), QString()) << "showing a cover changes no look";
}

} // namespace
} // namespace veilmark::review
