#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "render/stickers.h"
#include "review/cover_pictures.h"
#include "review/face_list_probe.h"
#include "review/look_panel.h"
#include "review/review_page_fixture.h"
#include "review/review_session.h"
#include "review/track_row.h"
#include "support/shots.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "ui/toast.h"

namespace veilmark::review {
namespace {

using F = FaceListProbe;

// A review page with the row of every face built. The page builds its first batch of rows inside
// its constructor on a time budget: on a loaded machine that batch may hold fewer than the four
// faces, and a row the test reads would not be there yet.
struct Page : test::Page
{
    template <typename... Args>
    explicit Page(Args&&... args) : test::Page(std::forward<Args>(args)...)
    {
        F::build_all(*page);
        EXPECT_EQ(F::rows(*page).size(), 4u) << "every face has its row";
    }
};

// Three detected faces (1, 2, 3) over 30 frames, and a fixed hand-drawn box -1.
std::shared_ptr<AnalysisResult> faces()
{
    auto analysis = test::clip(30);
    for (int i = 0; i < 30; ++i)
        for (int id : {1, 2, 3}) {
            TrackEntry e{id, Box{40 * id, 20, 40 * id + 30, 50}};
            e.score = 0.9;
            analysis->frames[std::size_t(i)].push_back(e);
        }
    analysis->manual_tracks.insert_or_assign(ManualTrack(-1, 2, Box{1, 1, 20, 20}));
    analysis->track_ids = {-1, 1, 2, 3};
    return analysis;
}

// A picture file of the given size, one colour, with or without transparent pixels.
QString picture(const QTemporaryDir& dir, const QString& name, int w, int h, bool transparent_corner = true)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(220, 30, 30));
    if (transparent_corner) image.setPixelColor(0, 0, Qt::transparent);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

std::vector<QString> combo_texts(const QComboBox* combo)
{
    std::vector<QString> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i));
    return out;
}

// Whether a toast with that title shows on the page, in the colours of that level.
bool has_toast(const QWidget& page, const QString& title, ToastLevel level)
{
    const QString background = QStringLiteral("background: ") + status_colors(level).background;
    for (const Toast* t : page.findChildren<Toast*>())
        for (const QLabel* l : t->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("<b>") + title + QStringLiteral("</b>")) &&
                t->styleSheet().contains(background))
                return true;
    return false;
}

std::vector<std::pair<QString, bool>> menu_entries(const QMenu* menu)
{
    std::vector<std::pair<QString, bool>> out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) out.emplace_back(a->text(), a->isChecked());
    return out;
}

QAction* entry(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

QPixmap row_picture(TrackRow* row) { return row->findChild<ThumbLabel*>()->pixmap(); }

TEST(CoverPictures, SwatchesKeepTheAspectAtTwentyPixels)
{
    QTemporaryDir dir;
    Page page(faces());
    struct Case
    {
        int w, h;
        QSize swatch;
    };
    for (const Case& c : {Case{40, 10, {20, 5}}, Case{10, 10, {20, 20}}, Case{40, 25, {20, 12}}}) {
        const QString path = picture(dir, QStringLiteral("p%1x%2.png").arg(c.w).arg(c.h), c.w, c.h);
        const QIcon icon = F::cover_icon(*page, path);
        ASSERT_FALSE(icon.availableSizes().isEmpty());
        EXPECT_EQ(icon.availableSizes().first(), c.swatch) << c.w << "x" << c.h;
    }
    EXPECT_TRUE(F::cover_icon(*page, dir.filePath(QStringLiteral("missing.png"))).isNull());
}

TEST(CoverPictures, EachPictureLoadsOnceAndIsFittedOncePerSize)
{
    QTemporaryDir dir;
    const QString path = picture(dir, QStringLiteral("wide.png"), 80, 40);
    CoverPictures covers;
    const QPixmap full = covers.picture(path);
    ASSERT_EQ(full.size(), QSize(80, 40));
    const QPixmap fitted = covers.fitted(path, {44, 44});
    EXPECT_EQ(fitted.size(), QSize(44, 22));
    // Gone from the disk, the picture is still shown as it was loaded, at every size already made.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(covers.picture(path).cacheKey(), full.cacheKey());
    EXPECT_EQ(covers.fitted(path, {44, 44}).cacheKey(), fitted.cacheKey());
    EXPECT_EQ(covers.fitted(path, {20, 30}).size(), QSize(20, 10)) << "a new size is made from the kept picture";
    EXPECT_TRUE(covers.picture(dir.filePath(QStringLiteral("missing.png"))).isNull());
    EXPECT_TRUE(covers.fitted(dir.filePath(QStringLiteral("missing.png")), {44, 44}).isNull());
}

TEST(CoverPictures, RowPreviewOnTheBlankCanvas)
{
    const dialogs::ScopedDialogScript script{dialogs::DialogScript{}};
    QTemporaryDir dir;
    ReviewState state;
    state.tracks = {{1, TrackSettings{true, QStringLiteral("sticker"), picture(dir, "red.png", 10, 10)}},
                    {2, TrackSettings{true, QStringLiteral("rect"), std::nullopt}}};
    Page page(faces(), false, state);
    const QImage shown = row_picture(F::row(*page, 1)).toImage();
    ASSERT_EQ(shown.size(), QSize(52, 44));
    // The square picture fitted to 44 x 44 and centred: columns 4 to 47.
    EXPECT_EQ(shown.pixelColor(26, 22).red(), 220);
    EXPECT_EQ(shown.pixelColor(3, 22).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(4, 22).red(), 220);
    EXPECT_EQ(shown.pixelColor(48, 10).alpha(), 0);
    // The chevron's dark square ends 1 px in from the bottom right corner.
    const QColor badge = shown.pixelColor(41, 33);
    EXPECT_LT(badge.red(), 120);
    EXPECT_EQ(shown.pixelColor(51, 43).alpha(), 0);
    EXPECT_GT(shown.pixelColor(50, 38).alpha(), 0); // the square's last column
    EXPECT_EQ(shown.pixelColor(51, 38).alpha(), 0);
    // A row of another type shows no preview.
    EXPECT_TRUE(row_picture(F::row(*page, 2)).isNull());
}

TEST(CoverPictures, TheComboPointsAtTheRememberedDefault)
{
    QTemporaryDir dir;
    QSettings store;
    const QString file = picture(dir, "own.png", 30, 30);
    store.setValue(QStringLiteral("review/cover"), file);
    {
        Page page(faces());
        const std::vector<QString> texts = combo_texts(page->look_panel()->cover_combo);
        ASSERT_EQ(texts.size(), 8u);
        EXPECT_EQ(texts[6], QStringLiteral("own.png"));
        EXPECT_EQ(page->look_panel()->cover_combo->currentIndex(), 6);
        EXPECT_EQ(F::cover(*page), file);
        EXPECT_EQ(page->get_state().cover, file);
    }
    for (const QString& odd : {QStringLiteral("emoji:\u2603"), QString()}) {
        store.setValue(QStringLiteral("review/cover"), odd);
        Page page(faces());
        EXPECT_EQ(page->look_panel()->cover_combo->currentText(), QStringLiteral("Smiley"));
        EXPECT_EQ(F::cover(*page), stickers::DEFAULT_COVER);
        EXPECT_EQ(store.value(QStringLiteral("review/cover")).toString(), odd);
    }
    store.remove(QStringLiteral("review/cover"));
}

TEST(CoverPictures, CustomImageThroughTheChooser)
{
    QTemporaryDir dir;
    QSettings store;
    store.setValue(QStringLiteral("review/cover"), stickers::BUILTIN_COVERS[2].key);
    const QString opaque = dir.filePath(QStringLiteral("photo.jpg"));
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(opaque));
    }
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    QString answer;
    int asked = 0;
    dialogs::ScopedDialogScript script{dialogs::DialogScript{.files = [&](const dialogs::FileRequest& r) {
        ++asked;
        EXPECT_EQ(r.caption, QStringLiteral("Choose a cover image"));
        EXPECT_EQ(r.filter, QStringLiteral("Images (*.png *.webp *.jpg *.jpeg *.bmp)"));
        return answer.isEmpty() ? QStringList{} : QStringList{answer};
    }}};
    Page page(faces());
    QComboBox* combo = page->look_panel()->cover_combo;
    const int custom = combo->count() - 1;

    // Cancel: back on the previous default, nothing stored.
    combo->setCurrentIndex(custom);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(F::cover(*page), stickers::BUILTIN_COVERS[2].key);
    EXPECT_EQ(store.value(QStringLiteral("review/cover")).toString(), stickers::BUILTIN_COVERS[2].key);

    // Unreadable: the warning toast, nothing changes.
    answer = broken;
    combo->setCurrentIndex(custom);
    EXPECT_TRUE(has_toast(*page, QStringLiteral("Could not read that image"), ToastLevel::Warning));
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(combo->count(), 7);

    // Opaque: accepted with its notice, stored, listed once however often it is chosen.
    answer = opaque;
    for (int twice = 0; twice < 2; ++twice) {
        combo->setCurrentIndex(combo->count() - 1);
        EXPECT_EQ(F::cover(*page), opaque);
        EXPECT_EQ(store.value(QStringLiteral("review/cover")).toString(), opaque);
        EXPECT_EQ(combo->currentText(), QStringLiteral("photo.jpg"));
    }
    EXPECT_TRUE(has_toast(*page, QStringLiteral("That image has no transparency"), ToastLevel::Success));
    EXPECT_EQ(combo->count(), 8);
    store.remove(QStringLiteral("review/cover"));
}

TEST(CoverPictures, ThePerFacePicker)
{
    const dialogs::ScopedDialogScript script{dialogs::DialogScript{}};
    QTemporaryDir dir;
    const QString own = picture(dir, "mine.png", 20, 20);
    const QString odd_default = picture(dir, "a&b.png", 20, 20);
    ReviewState state;
    state.tracks = {{1, TrackSettings{true, QStringLiteral("sticker"), own}},
                    {2, TrackSettings{true, QStringLiteral("sticker"), stickers::BUILTIN_COVERS[3].key}},
                    {3, TrackSettings{true, QStringLiteral("ellipse"), own}}};
    Page page(faces(), false, state);

    // Without an own picture the default is checked and there is no way back to it.
    std::unique_ptr<QMenu> plain(F::build_cover_menu(*page, -1));
    auto entries = menu_entries(plain.get());
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0], (std::pair<QString, bool>{QStringLiteral("Smiley"), true}));
    EXPECT_EQ(entries[6].first, QStringLiteral("Custom image\u2026"));
    // A built-in own picture is the one checked, and the default is offered back.
    std::unique_ptr<QMenu> robot(F::build_cover_menu(*page, 2));
    entries = menu_entries(robot.get());
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[3], (std::pair<QString, bool>{QStringLiteral("Robot"), true}));
    EXPECT_FALSE(entries[0].second);
    EXPECT_EQ(entries[7].first, QStringLiteral("Use the video default (Smiley)"));
    // A file as own picture: nothing built-in is checked.
    std::unique_ptr<QMenu> file(F::build_cover_menu(*page, 1));
    for (const auto& [text, checked] : menu_entries(file.get())) EXPECT_FALSE(checked) << text.toStdString();

    // A file default whose name holds "&" shows as it is.
    QSettings().setValue(QStringLiteral("review/cover"), odd_default);
    Page other(faces(), false, state);
    std::unique_ptr<QMenu> amp(F::build_cover_menu(*other, 1));
    EXPECT_EQ(menu_entries(amp.get()).back().first, QStringLiteral("Use the video default (a&&b.png)"));
    QSettings().remove(QStringLiteral("review/cover"));

    // In a selection of three, "Use the video default" drops the three own pictures.
    F::set_selection(*page, {1, 2, 3});
    std::unique_ptr<QMenu> menu(F::build_cover_menu(*page, 2));
    entry(menu.get(), QStringLiteral("Use the video default (Smiley)"))->trigger();
    for (int id : {1, 2, 3}) EXPECT_FALSE(page->session()->decisions().at(id).cover) << id;
    // The Oval face keeps no preview; back on Emoji it wears the default.
    EXPECT_TRUE(row_picture(F::row(*page, 3)).toImage() == F::row(*page, 3)->base_thumbnail().toImage());
}

TEST(CoverTypes, BulkAndRowChanges)
{
    // Any dialog the page would run answers no.
    const dialogs::ScopedDialogScript quiet{dialogs::DialogScript{}};
    QSettings store;
    store.setValue(QStringLiteral("review/default_shape"), QStringLiteral("ellipse"));
    Page page(faces());
    page->faces()->list_filter->setCurrentIndex(page->faces()->list_filter->findData(QStringLiteral("visible")));
    QMenu* bulk = F::shape_all_menu(*page);
    ASSERT_TRUE(bulk);
    EXPECT_EQ(menu_entries(bulk).size(), 5u);
    entry(bulk, QStringLiteral("Rectangle"))->trigger();
    for (const auto& [id, s] : page->session()->decisions()) EXPECT_EQ(s.shape, QStringLiteral("rect")) << id;
    EXPECT_EQ(store.value(QStringLiteral("review/default_shape")).toString(), QStringLiteral("rect"));
    EXPECT_TRUE(F::row(*page, 1)->isHidden()); // hidden rows take it and stay hidden
    EXPECT_EQ(F::row(*page, 1)->shape_combo->currentData().toString(), QStringLiteral("rect"));
    page->faces()->list_filter->setCurrentIndex(0);

    // "Oval" on a row of a selection of three changes the three; no key is written.
    F::set_selection(*page, {1, 2, 3});
    F::row(*page, 2)->shape_combo->setCurrentIndex(1);
    for (int id : {1, 2, 3}) {
        EXPECT_EQ(page->session()->decisions().at(id).shape, QStringLiteral("ellipse")) << id;
        EXPECT_EQ(F::row(*page, id)->shape_combo->currentData().toString(), QStringLiteral("ellipse"));
    }
    EXPECT_EQ(page->session()->decisions().at(-1).shape, QStringLiteral("rect"));
    EXPECT_EQ(store.value(QStringLiteral("review/default_shape")).toString(), QStringLiteral("rect"));

    // "Emoji" on a row outside the selection: that row alone, and its picker opens once the
    // drop-down's signal is done.
    std::vector<int> opened;
    dialogs::ScopedDialogScript script{dialogs::DialogScript{.menu = [&](QMenu& m) {
        opened.push_back(int(m.actions().size()));
        return static_cast<QAction*>(nullptr);
    }}};
    F::row(*page, -1)->shape_combo->setCurrentIndex(3);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(page->session()->decisions().at(-1).shape, QStringLiteral("sticker"));
    EXPECT_EQ(page->session()->decisions().at(1).shape, QStringLiteral("ellipse"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 2000));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(row_picture(F::row(*page, -1)).isNull());

    // "Same image on every face" drops every own picture and nothing else.
    ReviewPlayerProbe::decisions(*page->session()).at(2).cover = stickers::BUILTIN_COVERS[4].key;
    entry(bulk, QStringLiteral("Same image on every face"))->trigger();
    EXPECT_FALSE(page->session()->decisions().at(2).cover);
    EXPECT_EQ(page->session()->decisions().at(2).shape, QStringLiteral("ellipse"));
    store.remove(QStringLiteral("review/default_shape"));
}

} // namespace
} // namespace veilmark::review

namespace veilmark::review {
namespace {

// The Blur settings tab, and Emoji rows wearing the default, their own built-in and their own file
// picture, in both schemes: each row shows the picture it wears with the chevron on it, and the
// tab shows the default image by name and picture.
TEST(CoverPictures, Picture)
{
    const dialogs::ScopedDialogScript quiet{dialogs::DialogScript{}};
    QTemporaryDir dir;
    ReviewState state;
    state.tracks = {{1, TrackSettings{true, QStringLiteral("sticker"), std::nullopt}},
                    {2, TrackSettings{true, QStringLiteral("sticker"), stickers::BUILTIN_COVERS[4].key}},
                    {3, TrackSettings{true, QStringLiteral("sticker"), picture(dir, "mine.png", 30, 20)}}};
    const QColor file_red(220, 30, 30);
    // Pixels of a warm yellow or orange, as the built-in faces are drawn.
    const auto warm = [](const QImage& image, const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 120 && c.blue() < 110;
            }
        return n;
    };
    const test::ScopedTheme theme;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        veilmark::detail::set_dark(dark);
        Page page(faces(), false, state);
        page->resize(1000, 640);
        page->show();
        QCoreApplication::processEvents();
        QWidget* panel = page->panel_tabs->parentWidget();
        const auto rect_in = [panel](QWidget* w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QImage rows = panel->grab().toImage();
        veilmark::test::save_shot(rows, QStringLiteral("emoji_rows_") + scheme);
        std::vector<QImage> thumbs;
        for (int id : {1, 2, 3}) {
            TrackRow* row = F::row(*page, id);
            ASSERT_TRUE(row && row->isVisible()) << id;
            const QRect thumb = rect_in(row->findChild<ThumbLabel*>());
            const int area = thumb.width() * thumb.height();
            const int red = veilmark::test::pixels_near(rows, thumb, file_red, 12);
            if (id == 3) {
                EXPECT_GT(red, area / 3) << "the file's own picture";
            } else {
                EXPECT_EQ(red, 0) << id;
                EXPECT_GT(warm(rows, thumb), area / 5) << id << ": a built-in face";
            }
            // The chevron's dark square in the bottom right corner.
            const QRect corner(thumb.right() - 10, thumb.bottom() - 10, 8, 8);
            EXPECT_GT(veilmark::test::pixels_near(rows, corner, QColor(40, 40, 40), 40), 16) << id << ": the chevron";
            thumbs.push_back(rows.copy(thumb));
        }
        EXPECT_NE(thumbs[0], thumbs[1]) << "the default and the row's own built-in differ";

        page->panel_tabs->setCurrentIndex(1);
        QCoreApplication::processEvents();
        const QImage settings = panel->grab().toImage();
        veilmark::test::save_shot(settings, QStringLiteral("blur_settings_") + scheme);
        EXPECT_EQ(page->look_panel()->cover_combo->currentText(), QStringLiteral("Smiley"));
        const QRect combo = rect_in(page->look_panel()->cover_combo);
        EXPECT_GT(warm(settings, combo), 20) << "the default's picture in its box";
        EXPECT_GE(panel->width(), page->look_panel()->cover_combo->mapTo(panel, QPoint(page->look_panel()->cover_combo->width(), 0)).x());
        page->hide();
    }
}

} // namespace
} // namespace veilmark::review
