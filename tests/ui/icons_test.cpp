/*
 * Checks how a role name becomes an icon. A role backed by an SVG file is rendered from the icons
 * folder and tinted for the current scheme, a missing or broken file gives the style's standard
 * icon, and some roles are painted in code. Results are cached, and the program folder, the scheme
 * and that cache are shared by the whole process, so the fixture redirects them before a test and
 * puts them back afterwards. Further tests probe the painted shapes and the flags at chosen
 * pixels, and the last one renders the glyphs installed beside the program.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

// Two units of margin in a ten unit box: rendered at 64 px the square covers 12.8 to 51.2, so (32,
// 32) lies inside it and (4, 4) outside. Red is neither of the expected tints, so a file colour
// that showed through would fail the test.
const QByteArray RED_SQUARE =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect x="2" y="2" width="6" height="6" fill="#f00"/></svg>)";

// A program folder of the test's own, with a fixture icons folder; the cache starts empty.
class IconFolder : public ::testing::Test
{
protected:
    // googletest builds a new fixture for each test, so no glyph file written by one test is seen
    // by the next. The folder is deleted with the fixture, after TearDown has pointed the program
    // elsewhere.
    QTemporaryDir program;
    void SetUp() override
    {
        // The folder has to exist before write() is called, because opening a QFile for writing
        // does not create missing directories.
        QDir(program.path()).mkpath(QStringLiteral("assets/icons"));
        paths::set_program_dir(program.path());
        // An icon cached by an earlier test would otherwise be returned without a look at this
        // folder.
        detail::reset_icon_cache();
    }
    void TearDown() override
    {
        detail::set_dark(false);
        // The tests outside this fixture, such as the one for the installed glyphs, read the real
        // folder. The cache is emptied as well, so that no icon made from a fixture file outlives
        // its test.
        paths::set_program_dir(test::program_dir());
        detail::reset_icon_cache();
    }
    // The file is closed when f goes out of scope, so its content is on disk before the next call
    // to icon(). A failed assertion leaves only this helper, and the calling test goes on.
    void write(const QString& base, const QByteArray& svg)
    {
        QFile f(QDir(icons_dir()).filePath(base + QStringLiteral(".svg")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(svg);
    }
    void remove(const QString& base) { QFile::remove(QDir(icons_dir()).filePath(base + QStringLiteral(".svg"))); }
};

// The fixed format matters to same_pixels(), since QImage's comparison treats pictures of
// different formats as unequal.
QImage image_of(const QIcon& icon, int size = 64) { return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32); }

// Compares what the icons draw, because two icons built separately have different cache keys even
// when they look the same.
bool same_pixels(const QIcon& a, const QIcon& b) { return image_of(a) == image_of(b); }

TEST_F(IconFolder, TheTintReplacesTheFilesColoursAndKeepsItsShape)
{
    // The file's base name is not the role's name: the role "confirm" reads checkmark.svg, and
    // "remove" further down reads delete.svg.
    write(QStringLiteral("checkmark"), RED_SQUARE);
    const QImage img = image_of(icon(QStringLiteral("confirm")));
    ASSERT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(img.pixelColor(32, 32), QColor(QStringLiteral("#0F172A"))); // the light palette's ButtonText
    EXPECT_EQ(img.pixelColor(4, 4).alpha(), 0);
    // The cache is not reset here, so the new colour also shows that an icon made for the light
    // scheme is not reused for the dark one.
    detail::set_dark(true);
    EXPECT_EQ(image_of(icon(QStringLiteral("confirm"))).pixelColor(32, 32), QColor(QStringLiteral("#F2F3F5")));
}

TEST_F(IconFolder, AMissingOrInvalidFileFallsBackToTheStandardIcon)
{
    // Covers the invalid file; "open" covers the missing one, as nothing is written for it in this
    // folder.
    write(QStringLiteral("delete"), "<svg this is not");
    const QIcon standard_remove = QApplication::style()->standardIcon(QStyle::SP_TrashIcon);
    const QIcon standard_open = QApplication::style()->standardIcon(QStyle::SP_DialogOpenButton);
    EXPECT_TRUE(same_pixels(icon(QStringLiteral("remove")), standard_remove));
    EXPECT_TRUE(same_pixels(icon(QStringLiteral("open")), standard_open));
    // review-again has no file at all; unknown roles get nothing.
    EXPECT_TRUE(same_pixels(icon(QStringLiteral("review-again")), QApplication::style()->standardIcon(QStyle::SP_ArrowBack)));
    EXPECT_TRUE(icon(QStringLiteral("no-such-role")).isNull());
    QPushButton b(QStringLiteral("Label"));
    // The button comes back and records its role even when the role has no icon, so calls can be
    // chained whatever the name.
    EXPECT_EQ(with_icon(&b, QStringLiteral("no-such-role")), &b);
    EXPECT_TRUE(b.icon().isNull());
    EXPECT_EQ(b.property("iconRole").toString(), QStringLiteral("no-such-role"));
}

TEST_F(IconFolder, TheCacheKeepsOneIconPerRoleAndScheme)
{
    // The fallback is cached like any other result: writing the file afterwards changes nothing
    // until the cache is reset.
    const QIcon without_file = icon(QStringLiteral("save"));
    write(QStringLiteral("save"), RED_SQUARE);
    EXPECT_EQ(icon(QStringLiteral("save")).cacheKey(), without_file.cacheKey());
    detail::set_dark(true);
    const QIcon dark = icon(QStringLiteral("save"));
    EXPECT_NE(dark.cacheKey(), without_file.cacheKey());
    // With its file gone, the dark icon can only come from the cache.
    remove(QStringLiteral("save"));
    EXPECT_EQ(icon(QStringLiteral("save")).cacheKey(), dark.cacheKey());
    // Going back to light finds the first icon again, so a change of scheme adds an entry and does
    // not drop the others.
    detail::set_dark(false);
    EXPECT_EQ(icon(QStringLiteral("save")).cacheKey(), without_file.cacheKey());
}

TEST_F(IconFolder, PaintedRolesNeedNoFile)
{
    for (const char* role : {"disguise", "language"}) {
        const QIcon i = icon(QString::fromLatin1(role));
        ASSERT_FALSE(i.isNull()) << role;
        const QList<QSize> sizes = i.availableSizes();
        ASSERT_EQ(sizes.size(), 1) << role;
        const QPixmap pm = i.pixmap(16, 16, QIcon::Normal, QIcon::Off);
        // At a device pixel ratio of 3 the painted icon is drawn at 48 px, not handed out at its
        // nominal 16.
        EXPECT_EQ(i.pixmap(QSize(16, 16), 3.0).size(), QSize(48, 48)) << role;
        EXPECT_FALSE(pm.isNull());
    }
}

TEST(PaintedIcons, TheWaveBarsStandWhereTheirHeightsSay)
{
    // Bars are counted from 0 and each is its fraction of 14.4 units tall, centred on y 8. Bar 4
    // has 0.95 × 14.4 = 13.68, hence 1.16 to 14.84; bar 5 has 0.15 × 14.4 = 2.16, hence 6.92 to
    // 9.08. The lambda takes these units and multiplies by 3 to reach the 48 px picture.
    const QImage img = detail::wave_icon({0.55, 0.8, 0.6, 0.25, 0.95, 0.15, 0.7}).pixmap(QSize(16, 16), 3.0).toImage();
    ASSERT_EQ(img.size(), QSize(48, 48));
    // Bar 4 (x 9.33..10.59, y 1.16..14.84) is the tallest; bar 5 (y 6.92..9.08) the shortest.
    auto alpha = [&](double x, double y) { return img.pixelColor(static_cast<int>(x * 3), static_cast<int>(y * 3)).alpha(); };
    EXPECT_EQ(alpha(9.95, 2.0), 255);
    EXPECT_EQ(alpha(9.95, 14.0), 255);
    EXPECT_EQ(alpha(11.9, 8.0), 255);
    EXPECT_EQ(alpha(11.9, 5.5), 0);
    EXPECT_EQ(alpha(0.5, 8.0), 0);  // left inset
    EXPECT_EQ(alpha(15.5, 8.0), 0); // right inset: the last bar ends at 14.5
    // The globe: outline circle about (8, 8) of radius 6.5, crossed by the equator.
    const QImage globe = detail::globe_icon().pixmap(QSize(16, 16), 3.0).toImage();
    EXPECT_GT(globe.pixelColor(3 * 8, 3 * 8).alpha(), 0);
    // The leftmost point of the circle, 8 - 6.5 = 1.5 units, which falls in pixel column 4.
    EXPECT_GT(globe.pixelColor(static_cast<int>(3 * 1.5), 3 * 8).alpha(), 0);
    EXPECT_EQ(globe.pixelColor(2, 2).alpha(), 0);
}

// The white glyph must belong to the one button: the second button with the same role, and the
// icon cached for that role, keep the scheme's colour. A painted icon is left as it is, and a
// button without an icon gets only the style class.
TEST_F(IconFolder, MakePrimaryTintsTheButtonsGlyphWhiteOnly)
{
    write(QStringLiteral("checkmark"), RED_SQUARE);
    QPushButton other, primary, painted, bare;
    with_icon(&other, QStringLiteral("confirm"));
    with_icon(&primary, QStringLiteral("confirm"));
    with_icon(&painted, QStringLiteral("disguise"));
    const qint64 painted_key = painted.icon().cacheKey();
    EXPECT_EQ(make_primary(&primary), &primary);
    make_primary(&painted);
    make_primary(&bare);
    EXPECT_EQ(image_of(primary.icon()).pixelColor(32, 32), QColor(Qt::white));
    EXPECT_EQ(image_of(other.icon()).pixelColor(32, 32), QColor(QStringLiteral("#0F172A")));
    EXPECT_EQ(icon(QStringLiteral("confirm")).cacheKey(), other.icon().cacheKey());
    EXPECT_EQ(painted.icon().cacheKey(), painted_key);
    EXPECT_TRUE(bare.icon().isNull());
    for (QPushButton* b : {&primary, &painted, &bare}) EXPECT_EQ(b->property("class").toString(), QStringLiteral("primary"));
}

TEST(Flags, AreCachedAndCentredInTheirSquare)
{
    const QIcon pt = flag_icon(QStringLiteral("pt"));
    ASSERT_FALSE(pt.isNull());
    EXPECT_EQ(flag_icon(QStringLiteral("pt")).cacheKey(), pt.cacheKey());
    // Asked twice, so that the second answer for an unknown code, which may come from the cache,
    // is null as well.
    EXPECT_TRUE(flag_icon(QStringLiteral("xx")).isNull());
    EXPECT_TRUE(flag_icon(QStringLiteral("xx")).isNull());
    const QImage img = pt.pixmap(48, 48).toImage();
    ASSERT_EQ(img.size(), QSize(48, 48));
    // Eight clear rows above and below; the rows beside the flag take at most the faint
    // antialiased edge of its thin border.
    for (int y : {0, 6, 41, 47})
        for (int x = 0; x < 48; ++x) ASSERT_EQ(img.pixelColor(x, y).alpha(), 0) << x << "," << y;
    for (int y : {7, 40})
        for (int x = 0; x < 48; ++x) ASSERT_LT(img.pixelColor(x, y).alpha(), 16) << x << "," << y;
    // Rows 8 to 39 hold the flag, 32 rows across the 48 px width, so these two are its first and
    // last.
    EXPECT_GT(img.pixelColor(24, 8).alpha(), 0);
    EXPECT_GT(img.pixelColor(24, 39).alpha(), 0);
    EXPECT_EQ(img.pixelColor(40, 24).red(), 255); // the red field
    EXPECT_EQ(img.pixelColor(40, 24).alpha(), 255);
}

// The glyph files installed beside the program: every base name renders something visible.
TEST(InstalledGlyphs, EveryBaseNameBesideTheProgramRendersVisibly)
{
    const QStringList names = detail::svg_basenames();
    EXPECT_EQ(names.size(), 24);
    // One 40 px cell per name, with a 32 px glyph inside a 4 px margin. The width is tied to the
    // count expected above, and a glyph past the 24th would be drawn outside the sheet.
    QImage sheet(24 * 40, 40, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    for (int i = 0; i < names.size(); ++i) {
        const QString path = QDir(icons_dir()).filePath(names[i] + QStringLiteral(".svg"));
        QSvgRenderer svg(path);
        ASSERT_TRUE(svg.isValid()) << path.toStdString();
        QImage img(64, 64, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            svg.render(&p, QRectF(0, 0, 64, 64));
        }
        int opaque = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) opaque += img.pixelColor(x, y).alpha() > 128;
        // Of 4096 pixels, more than 102 and fewer than 3072 must be mostly opaque, which rules out
        // an almost empty glyph as well as a nearly solid block.
        EXPECT_GT(opaque, 64 * 64 / 40) << names[i].toStdString();
        EXPECT_LT(opaque, 64 * 64 * 3 / 4) << names[i].toStdString();
        QPainter p(&sheet);
        p.drawImage(QRect(i * 40 + 4, 4, 32, 32), img);
    }
    test::save_shot(sheet, QStringLiteral("icons-installed"));
}

} // namespace
} // namespace veilmark
