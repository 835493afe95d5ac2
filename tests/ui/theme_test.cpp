/*
 * Checks the theme both as values (palette, status colours, style sheet text, icon keys) and as
 * drawn pixels, and checks how font files are registered. The theme is applied once to the single
 * QApplication before the first test, and the tests share that application-wide state with light
 * as its resting scheme. A test that needs the application dark switches it through a guard that
 * puts light back. The drawing tests build small widgets, show them, let the events run, grab them
 * into an image and then read or count pixels against written-out colours.
 */
#include <QApplication>
#include <QComboBox>
#include <QHoverEvent>
#include <QMenu>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/shots.h"
#include "support/test_env.h"
#include "ui/badge.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

// The interface's tests run with the theme applied once, as the program does at start-up.
class ThemeEnvironment : public ::testing::Environment
{
public:
    // The application is dereferenced here, so the QApplication must exist before RUN_ALL_TESTS
    // starts the environments.
    void SetUp() override { apply_theme(*qApp); }
};
// The registration runs while the program's statics are set up, so the environment is known before
// any test starts. GoogleTest takes ownership of the object and deletes it; the pointer only gives
// the call a place to run.
const auto* const theme_environment = ::testing::AddGlobalTestEnvironment(new ThemeEnvironment);

// Switches the colour scheme for one test and back to light afterwards.
struct SchemeGuard
{
    explicit SchemeGuard(bool dark) { detail::set_dark(dark); }
    // Sets light outright rather than the scheme found at construction, so guards must not be
    // nested. As a destructor it also runs when an ASSERT leaves the test early.
    ~SchemeGuard() { detail::set_dark(false); }
};

// QColor names are lower case while the expected values are written in upper case, and the
// comparison of strings minds case. The alpha is dropped.
QString hex(const QColor& c) { return c.name(QColor::HexRgb).toUpper(); }

// Asks for the palette of each scheme directly, so the application itself is not switched and no
// guard is needed.
TEST(Palette, EveryRoleInEveryGroupHasTheSchemesColour)
{
    struct Row
    {
        QPalette::ColorRole role;
        const char* light;
        const char* dark;
    };
    const Row rows[] = {
        {QPalette::Window, "#F1F4F8", "#1E1F22"},        {QPalette::WindowText, "#0F172A", "#F2F3F5"},
        {QPalette::Base, "#FFFFFF", "#26272B"},          {QPalette::AlternateBase, "#F3F6F9", "#2B2C30"},
        {QPalette::Text, "#0F172A", "#F2F3F5"},          {QPalette::Button, "#F3F6F9", "#2B2C30"},
        {QPalette::ButtonText, "#0F172A", "#F2F3F5"},    {QPalette::Mid, "#C6CDD6", "#474A50"},
        {QPalette::Dark, "#AEB6C2", "#5A5D64"},          {QPalette::Highlight, "#078B9D", "#17A2B8"},
        {QPalette::HighlightedText, "#FFFFFF", "#FFFFFF"}, {QPalette::PlaceholderText, "#C6CDD6", "#474A50"},
    };
    // Runs parallel to the rows by index: the true entries, 1, 4 and 6, are WindowText, Text and
    // ButtonText. A row put in or moved needs the same change here, or the wrong role is expected
    // to grey.
    const bool disabled_text[] = {false, true, false, false, true, false, true, false, false, false, false, false};
    for (const bool dark : {false, true}) {
        const QPalette p = detail::build_palette(dark);
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const Row& r = rows[i];
            const QString want = QString::fromLatin1(dark ? r.dark : r.light);
            EXPECT_EQ(hex(p.color(QPalette::Active, r.role)), want) << r.role << " dark=" << dark;
            EXPECT_EQ(hex(p.color(QPalette::Inactive, r.role)), want) << r.role << " dark=" << dark;
            // Only the three text roles change when disabled; a disabled Button, for example,
            // keeps its active #F3F6F9 in light.
            const QString disabled = disabled_text[i] ? QString::fromLatin1(dark ? "#7C8088" : "#8A94A3") : want;
            EXPECT_EQ(hex(p.color(QPalette::Disabled, r.role)), disabled) << r.role << " dark=" << dark;
        }
    }
}

// Asks the same functions again after each switch, so a colour remembered from the first call
// would fail on the dark pass.
TEST(StatusColours, LookupsFollowTheSchemeAtEachCall)
{
    struct Row
    {
        StatusLevel level;
        const char* light;
        const char* dark;
    };
    const Row badges[] = {{StatusLevel::Info, "#8A8A8A", "#9D9D9D"},
                          {StatusLevel::Accent, ACCENT_LIGHT, ACCENT_DARK},
                          {StatusLevel::Success, "#0F7B0F", "#6CCB5F"},
                          {StatusLevel::Warning, "#9D5D00", "#FFD972"},
                          {StatusLevel::Error, "#C42B1C", "#FF99A4"}};
    struct Toast
    {
        ToastLevel level;
        StatusColors light;
        StatusColors dark;
    };
    // The second colour of each pair is the text, which the loop below also holds against the
    // badge colours.
    const Toast toasts[] = {
        {ToastLevel::Success, {"#DFF6DD", "#0F7B0F"}, {"#393D1B", "#6CCB5F"}},
        {ToastLevel::Warning, {"#FFF4CE", "#9D5D00"}, {"#433519", "#FFD972"}},
        {ToastLevel::Error, {"#FDE7E9", "#C42B1C"}, {"#442726", "#FF99A4"}},
    };
    // The guard returns to light, not to what it found, so the tests only fit together if light is
    // where the application starts. A dark start stops this test here.
    ASSERT_FALSE(is_dark()) << "the offscreen platform reports a light palette";
    for (const bool dark : {false, true}) {
        // Made inside the loop, so each pass ends in light before the next one sets its own
        // scheme.
        SchemeGuard scheme(dark);
        EXPECT_EQ(is_dark(), dark);
        for (const Row& b : badges) EXPECT_EQ(badge_color(b.level), QString::fromLatin1(dark ? b.dark : b.light));
        for (const Toast& t : toasts) {
            EXPECT_EQ(status_colors(t.level), dark ? t.dark : t.light);
            // A toast's text colour says the same as the badge of its level.
            EXPECT_EQ(status_colors(t.level).text, badge_color(to_status_level(t.level)));
        }
        EXPECT_EQ(warning_color(), badge_color(StatusLevel::Warning));
    }
}

// Makes a badge and an icon in light, then looks at them and at freshly made ones across a switch
// to dark and back.
TEST(ThemeSwitch, ReplacesThePaletteOnlyAndLeavesEarlierWidgetsAlone)
{
    const QString sheet = qApp->styleSheet();
    // The sheet is a fixed part followed by what depends on the scheme. Both facts are asserted,
    // since the comparisons in dark build on them.
    ASSERT_EQ(sheet, detail::application_stylesheet(false));
    ASSERT_TRUE(sheet.startsWith(detail::stylesheet()));
    Badge before(QStringLiteral("made in light"), StatusLevel::Success);
    // An icon's cache key stands for its contents: copies share it, separately made icons do not.
    // It is kept to tell below whether the same icon or another one is handed out.
    const QIcon light_icon = icon(QStringLiteral("confirm"));
    {
        // The inner block bounds the guard, so the two checks after it run in light again.
        SchemeGuard scheme(true);
        EXPECT_EQ(hex(QApplication::palette().color(QPalette::Window)), QStringLiteral("#1E1F22"));
        // The rules stay those set at start-up; only the drop-down arrows are tinted anew.
        EXPECT_EQ(qApp->styleSheet(), detail::application_stylesheet(true));
        EXPECT_TRUE(qApp->styleSheet().startsWith(detail::stylesheet()));
        EXPECT_NE(detail::arrow_rules(true), detail::arrow_rules(false));
        // The badge carries its colour in its own style sheet, so the one made before the switch
        // keeps the light green while the next one gets the dark scheme's.
        EXPECT_TRUE(before.styleSheet().contains(QStringLiteral("#0F7B0F"))) << before.styleSheet().toStdString();
        Badge after(QStringLiteral("made in dark"), StatusLevel::Success);
        EXPECT_TRUE(after.styleSheet().contains(QStringLiteral("#6CCB5F")));
        EXPECT_NE(icon(QStringLiteral("confirm")).cacheKey(), light_icon.cacheKey());
    }
    EXPECT_EQ(hex(QApplication::palette().color(QPalette::Window)), QStringLiteral("#F1F4F8"));
    // The equal key shows that the light icon is handed out again after the switch back, not drawn
    // anew.
    EXPECT_EQ(icon(QStringLiteral("confirm")).cacheKey(), light_icon.cacheKey());
}

// Pixels of a grabbed widget at a point, in the widget's logical coordinates.
QColor pixel(QWidget& w, int x, int y)
{
    // The image is in device pixels, so the point is scaled by the ratio: at a ratio of 2, (8, 18)
    // reads (16, 36). The widget is drawn anew at each call, so a state set just before is seen.
    const QImage img = w.grab().toImage();
    const qreal r = img.devicePixelRatio();
    return img.pixelColor(static_cast<int>(x * r), static_cast<int>(y * r));
}

TEST(StyleSheet, ButtonStatesFillAsTheirRulesSay)
{
    QWidget host;
    host.resize(400, 80);
    // The buttons are children of the host on the stack, which deletes them at the end of the
    // test.
    auto* primary = make_primary(new QPushButton(QStringLiteral("Start"), &host));
    auto* checked = new QPushButton(QStringLiteral("Draw"), &host);
    checked->setCheckable(true);
    checked->setChecked(true);
    auto* plain = new QPushButton(QStringLiteral("Plain"), &host);
    primary->setGeometry(10, 10, 110, 36);
    checked->setGeometry(130, 10, 110, 36);
    plain->setGeometry(250, 10, 110, 36);
    host.show();
    QApplication::processEvents();

    // A point inside the fill, clear of the text and the rounded corners.
    auto fill_of = [](QPushButton* b) { return hex(pixel(*b, 8, b->height() / 2)); };
    EXPECT_EQ(fill_of(primary), QStringLiteral("#078B9D"));
    EXPECT_EQ(fill_of(checked), QStringLiteral("#078B9D"));
    EXPECT_EQ(fill_of(plain), QStringLiteral("#F3F6F9"));
    test::save_shot(&host, QStringLiteral("theme-buttons"));

    // Being set down draws the pressed look without a mouse event or a click. In light, the
    // pressed primary button fills with the palette's Dark colour, the pressed plain one with its
    // Mid colour.
    primary->setDown(true);
    EXPECT_EQ(fill_of(primary), QStringLiteral("#AEB6C2"));
    primary->setDown(false);
    plain->setDown(true);
    EXPECT_EQ(fill_of(plain), QStringLiteral("#C6CDD6"));
    plain->setDown(false);

    // The primary button was released above, so what is read here is the disabled look alone.
    primary->setEnabled(false);
    EXPECT_EQ(fill_of(primary), QStringLiteral("#C6CDD6"));
    // Disabled primary text takes the Dark role: some pixel of the label has it.
    const QImage img = primary->grab().toImage();
    // The match is exact, so only a pixel wholly covered by a letter counts, not a blended edge.
    // One is enough and ends both loops. The disabled fill is #C6CDD6, so a hit cannot come from
    // the background.
    bool dark_text = false;
    for (int y = 0; y < img.height() && !dark_text; ++y)
        for (int x = 0; x < img.width() && !dark_text; ++x) dark_text = hex(img.pixelColor(x, y)) == QStringLiteral("#AEB6C2");
    EXPECT_TRUE(dark_text);
}

// Pixels of an image near a colour, inside a rectangle.
int near_count(const QImage& img, const QRect& area, const QColor& colour, int tolerance = 120)
{
    int n = 0;
    // The area is clipped to the image, so a rectangle that reaches past an edge is allowed and an
    // empty one gives 0.
    for (int y = std::max(0, area.top()); y <= std::min(img.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(img.width() - 1, area.right()); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The distance is the sum of the three channel differences, 0 to 765. Against #0F172A
            // (15, 23, 42), a blended pixel (60, 60, 70) is 45 + 37 + 28 = 110 away and counts at
            // 120; the light button fill #F3F6F9 is 658 away and does not.
            n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                     std::abs(c.blue() - colour.blue()) <=
                 tolerance;
        }
    return n;
}

TEST(StyleSheet, DropDownsAndMenuButtonsShowTheChevronInsideThemselves)
{
    struct Scheme
    {
        bool dark;
        const char* text;
        const char* disabled;
        const char* accent;
    };
    for (const Scheme& sc : {Scheme{false, "#0F172A", "#8A94A3", ACCENT_LIGHT}, Scheme{true, "#F2F3F5", "#7C8088", ACCENT_DARK}}) {
        // Declared before the host, so the widgets are made in this scheme and are gone before
        // light is set again.
        SchemeGuard scheme(sc.dark);
        QWidget host;
        host.resize(420, 60);
        auto* combo = new QComboBox(&host);
        combo->addItems({QStringLiteral("Standard"), QStringLiteral("High (larger files)")});
        auto* greyed = new QComboBox(&host);
        greyed->addItem(QStringLiteral("Standard"));
        greyed->setEnabled(false);
        auto* menu_btn = new QPushButton(QStringLiteral("Project"), &host);
        // A button does not take ownership of its menu; being its child is what gets the menu
        // deleted.
        menu_btn->setMenu(new QMenu(menu_btn));
        combo->setGeometry(10, 12, 140, 32);
        greyed->setGeometry(160, 12, 110, 32);
        menu_btn->setGeometry(290, 12, 110, 32);
        host.show();
        QTest::mouseMove(&host, QPoint(2, 2));  // the pointer over none of them
        combo->setFocusPolicy(Qt::NoFocus);     // so that only the pointer can light its border
        QApplication::processEvents();
        const std::string name = sc.dark ? "dark" : "light";
        test::save_shot(&host, QStringLiteral("theme-drop-downs-") + QString::fromStdString(name));

        // The arrow sits in the last 24 px of the box, in the text colour; greyed when disabled.
        const QColor text(QString::fromLatin1(sc.text)), disabled(QString::fromLatin1(sc.disabled)),
            accent(QString::fromLatin1(sc.accent));
        // Leaves out 4 px at the right, top and bottom so that the border is not counted. For the
        // 140 x 32 box this is x 116 to 135 and y 4 to 27, used directly as image pixels, which
        // holds at a device pixel ratio of 1.
        auto arrow_area = [](QWidget* w) { return QRect(w->width() - 24, 4, 20, w->height() - 8); };
        const QImage normal = combo->grab().toImage();
        EXPECT_GE(near_count(normal, arrow_area(combo), text), 6) << name;
        const QImage grey = greyed->grab().toImage();
        // The greyed colour cannot pass for the text colour: in light, #8A94A3 is 123 + 125 + 121
        // = 369 from #0F172A, in dark the two are 342 apart, both far over the tolerance of 120.
        EXPECT_EQ(near_count(grey, arrow_area(greyed), text), 0) << name;
        EXPECT_GE(near_count(grey, arrow_area(greyed), disabled, 60), 4) << name;

        // Under the mouse the box takes the accent border and the arrow the accent.
        const QPoint over(combo->width() - 12, combo->height() / 2);
        QTest::mouseMove(combo, over);
        // Sent straight to the box, so that it learns the pointer's place, (128, 16) and thus over
        // the arrow, without depending on the platform to make the event.
        QHoverEvent hover(QEvent::HoverMove, QPointF(over), QPointF(combo->mapToGlobal(over)), QPointF(over));
        QApplication::sendEvent(combo, &hover);
        const QImage hovered = combo->grab().toImage();
        EXPECT_GE(near_count(hovered, arrow_area(combo), accent, 60), 4) << name;
        // Row 0 at half the width is border only, clear of the rounded corners, so the accent must
        // match exactly.
        EXPECT_EQ(hex(hovered.pixelColor(combo->width() / 2, 0)), hex(accent)) << name;
        test::save_shot(&host, QStringLiteral("theme-drop-downs-hover-") + QString::fromStdString(name));
        QTest::mouseMove(&host, QPoint(2, 2));

        // The menu mark lies wholly inside the button's border, clear of its rounded corner.
        const QImage whole = host.grab().toImage();
        // The host is grabbed instead of the button, so a mark that strays over the button's edge
        // would be seen too.
        const QRect button = menu_btn->geometry();
        // Begins right of the middle to leave the label out, and reaches 10 px past the other
        // three edges. For the button at (290, 12), 110 x 32, that is x 365 to 409 and y 2 to 53,
        // still within the host.
        const QRect around = button.adjusted(button.width() / 2 + 20, -10, 10, 10);
        QRect mark;
        // Each pixel is tested as a 1 x 1 area, and the hits are joined into the smallest
        // rectangle that holds them all.
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                if (near_count(whole, QRect(x, y, 1, 1), text) == 1) mark |= QRect(x, y, 1, 1);
        ASSERT_FALSE(mark.isEmpty()) << name;
        EXPECT_TRUE(button.adjusted(3, 3, -3, -3).contains(mark)) << name << " mark at " << mark.x() << "," << mark.y()
                                                                   << " " << mark.width() << "x" << mark.height();
    }
}

// The two tab widgets differ in nothing but their object name, so a difference in the underline
// comes from a rule that selects by that name.
TEST(StyleSheet, OnlyTheReviewTabsAreUnderlined)
{
    auto make = [](const QString& name) {
        auto* tabs = new QTabWidget;
        tabs->setObjectName(name);
        tabs->addTab(new QWidget, QStringLiteral("Faces"));
        tabs->addTab(new QWidget, QStringLiteral("Blur"));
        tabs->addTab(new QWidget, QStringLiteral("Audio"));
        tabs->resize(360, 120);
        return tabs;
    };
    std::unique_ptr<QTabWidget> review(make(QStringLiteral("reviewTabs")));
    std::unique_ptr<QTabWidget> other(make(QStringLiteral("otherTabs")));
    review->show();
    other->show();
    QApplication::processEvents();
    test::save_shot(review.get(), QStringLiteral("theme-review-tabs"));
    test::save_shot(other.get(), QStringLiteral("theme-plain-tabs"));

    auto count = [](QTabWidget& tabs, int index, const QString& colour) {
        // Only the one tab is grabbed, and the colour must match exactly, so blended letter edges
        // do not count.
        const QImage img = tabs.tabBar()->grab(tabs.tabBar()->tabRect(index)).toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += hex(img.pixelColor(x, y)) == colour;
        return n;
    };
    // Rows of the bar that the accent crosses nearly from end to end of the tab.
    auto underline_rows = [](QTabWidget& tabs, int index) {
        const QRect r = tabs.tabBar()->tabRect(index);
        const QImage img = tabs.tabBar()->grab().toImage();
        int rows = 0;
        for (int y = 0; y < img.height(); ++y) {
            int n = 0;
            for (int x = r.left(); x <= r.right(); ++x) n += hex(img.pixelColor(x, y)) == QString::fromLatin1(ACCENT_LIGHT);
            // Allows 12 px short of the tab's width: a tab 80 px wide needs 68 accent pixels in
            // the row. Letters in the accent colour would not fill a row so far.
            rows += n >= r.width() - 8 - 4;
        }
        return rows;
    };
    // The first tab added is the current one, so index 0 is the active tab and index 1 an inactive
    // one.
    const QString accent = QString::fromLatin1(ACCENT_LIGHT);
    // Of the 2 px underline, the -1 px bottom margin leaves the row on the bar's baseline in view.
    EXPECT_GE(underline_rows(*review, 0), 1);
    EXPECT_EQ(count(*review, 1, accent), 0);
    // An inactive tab's text is the text colour, not the mid grey of disabled text.
    EXPECT_GT(count(*review, 1, QStringLiteral("#0F172A")), 0);
    // Fusion's own tabs are not underlined.
    EXPECT_EQ(underline_rows(*other, 0), 0);
}

class FontFolder : public ::testing::Test
{
protected:
    // A new folder for each test, deleted with its contents when the fixture goes.
    QTemporaryDir dir;
    // Makes the folders in the name first, as copying a file does not. False when the source is
    // missing or the target already exists, so callers assert it.
    bool copy(const QString& from, const QString& name)
    {
        const QString to = QDir(dir.path()).filePath(name);
        QDir().mkpath(QFileInfo(to).path());
        return QFile::copy(from, to);
    }
    // Returns void because ASSERT_TRUE needs it. A failure leaves only this helper; the calling
    // test is marked failed but goes on.
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// Needs the system's font files at these paths. The two Inter files give one family, the Mono font
// is left out because it lies in a subfolder, and the broken file has the right suffix but adds no
// family.
TEST_F(FontFolder, RegistersTopLevelFontFilesOfEitherSuffixInAnyCase)
{
    ASSERT_TRUE(copy(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), QStringLiteral("A.TTF")));
    ASSERT_TRUE(copy(QStringLiteral("/usr/share/fonts/opentype/sora/Sora-Regular.otf"), QStringLiteral("b.otf")));
    ASSERT_TRUE(copy(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf"), QStringLiteral("c.otf")));
    ASSERT_TRUE(copy(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Bold.otf"), QStringLiteral("d.otf")));
    ASSERT_TRUE(copy(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"), QStringLiteral("sub/mono.ttf")));
    write(QStringLiteral("broken.ttf"), QByteArray("this is not a font", 18));
    write(QStringLiteral("notes.txt"), QByteArray("fonts go here"));
    const std::set<QString> families = detail::load_fonts_from(dir.path());
    EXPECT_EQ(families, (std::set<QString>{QStringLiteral("DejaVu Sans"), QStringLiteral("Inter"), QStringLiteral("Sora")}));
}

TEST_F(FontFolder, AMissingFolderRegistersNothing)
{
    EXPECT_TRUE(detail::load_fonts_from(QDir(dir.path()).filePath(QStringLiteral("absent"))).empty());
    // A plain file where a folder is expected is also taken as having no fonts.
    write(QStringLiteral("file"), "x");
    EXPECT_TRUE(detail::load_fonts_from(QDir(dir.path()).filePath(QStringLiteral("file"))).empty());
    // The program's own folder ships no fonts: the system resolves the stack.
    EXPECT_TRUE(load_bundled_fonts().empty());
}

// The machine's fonts that the pictures and measurements of the interface tests rely on.
// Missing ones fail here rather than silently changing what the other tests see.
TEST(TestFonts, TheInterfaceFontsAndColourEmojiAreInstalled)
{
    const QStringList families = QFontDatabase::families();
    for (const char* family : {"DejaVu Sans", "Inter", "Noto Color Emoji"})
        EXPECT_TRUE(families.contains(QString::fromLatin1(family))) << family << " is missing: run scripts/setup.sh";

    QLabel emoji(QString::fromUtf8("\xF0\x9F\x98\x80"));
    QFont f(QStringLiteral("Noto Color Emoji"));
    f.setPixelSize(40);
    emoji.setFont(f);
    // A style sheet takes precedence over setFont, so the label gets its own rule, which wins over
    // what the application's sheet says about fonts.
    emoji.setStyleSheet(QStringLiteral("font-family: 'Noto Color Emoji'; font-size: 40px;"));
    emoji.resize(64, 64);
    const QImage img = emoji.grab().toImage();
    int coloured = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Both limits are needed, on scales of 0 to 255: the text colour #0F172A has a
            // saturation of about 164 but a value of only 42, while the light window colour is
            // bright but has a saturation of about 7. Neither counts as colour.
            coloured += c.hsvSaturation() > 120 && c.value() > 80;
        }
    EXPECT_GT(coloured, 50) << "the emoji was drawn without colour";
    test::save_shot(&emoji, QStringLiteral("theme-emoji"));
}

} // namespace
} // namespace veilmark
