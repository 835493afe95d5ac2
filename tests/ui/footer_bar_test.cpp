/*
 * Checks the footer of a window: what its language button says, which entries its language menu
 * offers, and what a pick sends out. The fixture builds a temporary program folder with small
 * catalogues and points the path lookup there before a footer is made. A test typically gives the
 * footer a stored choice and a system language, then reads the button or asks for the menu. The
 * running language, the colour scheme and the program folder are shared by the whole process, so
 * the fixture puts them back after each test.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/plural.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/dialog_seam.h"
#include "ui/footer_bar.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace veilmark {
namespace {

// The empty msgid is where a gettext catalogue keeps its header. The double backslash leaves a
// literal \n inside the quoted string in the file, and the blank line at the end separates the
// header from the body written after it.
const char* const PO_HEAD = "msgid \"\"\nmsgstr \"\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

// A program folder whose locale folder holds de, it and pl catalogues; the running language
// goes back to English afterwards.
class Footer : public ::testing::Test
{
protected:
    QTemporaryDir program;
    void SetUp() override
    {
        // QFile creates a file but not the folders above it, so locale has to exist before the
        // first write.
        QDir(program.path()).mkpath(QStringLiteral("locale"));
        // The glyphs stay the installed ones.
        ASSERT_TRUE(QFile::link(QDir(test::program_dir()).filePath(QStringLiteral("assets")),
                                QDir(program.path()).filePath(QStringLiteral("assets"))));
        // A header without messages is enough for a language to be offered. The menu is still
        // expected to say "Deutsch", so that name cannot come from this file.
        write(QStringLiteral("de"), "");
        // The one translated word is what the tooltip cases look for: with Italian running they
        // expect "Lingua / Language".
        write(QStringLiteral("it"), "msgid \"Language\"\nmsgstr \"Lingua\"\n");
        write(QStringLiteral("pl"), "");
        paths::set_program_dir(program.path());
        i18n::detail::reset();
    }
    // Runs after a failed assertion too, so a test that stops halfway does not hand its language,
    // dark scheme or folder to the next one. The lookup leaves the temporary folder before that
    // folder is deleted with the fixture.
    void TearDown() override
    {
        i18n::detail::reset();
        detail::set_dark(false);
        paths::set_program_dir(test::program_dir());
    }
    // A failed ASSERT here returns from write alone; SetUp goes on, with the failure recorded. The
    // file is flushed and closed when f goes out of scope.
    void write(const QString& code, const char* body)
    {
        QFile f(QDir(program.path()).filePath(QStringLiteral("locale/") + code + QStringLiteral(".po")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(PO_HEAD);
        f.write(body);
    }
    // Separators keep their place as "---", so an index in this list is also an index in
    // menu.actions(). With the fixture's catalogues 1 is the separator, 3 is Deutsch and 4 is
    // Italiano.
    static QStringList texts(QMenu& menu)
    {
        QStringList out;
        for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }
};

TEST_F(Footer, TheLanguageButtonSaysWhatRunsAndWhatComesAfterARestart)
{
    // The language due after a restart is the stored one, or the system's when the stored value is
    // "system" or empty. The arrow and the warning colour are expected just when that differs from
    // the running language.
    struct Case
    {
        const char* running;
        const char* stored;
        const char* system;
        bool dark;
        const char* text;
        const char* sheet;
        const char* tooltip;
    };
    // For example, running en with "system" stored and it as the system language resolves to it,
    // so the button announces Italiano. With it already running, the same two values leave the
    // plain name and no style sheet.
    const Case cases[] = {
        {"en", "system", "en", false, "English", "", "Language"},
        {"en", "", "en", false, "English", "", "Language"},
        {"en", "de", "en", false, "English → Deutsch after a restart", "color: #9D5D00;", "Language"},
        {"en", "de", "en", true, "English → Deutsch after a restart", "color: #FFD972;", "Language"},
        {"en", "system", "it", false, "English → Italiano after a restart", "color: #9D5D00;", "Language"},
        {"it", "system", "it", false, "Italiano", "", "Lingua / Language"},
        {"it", "en", "it", false, "Italiano → English after a restart", "color: #9D5D00;", "Lingua / Language"},
        {"it", "it", "it", false, "Italiano", "", "Lingua / Language"},
        {"en", "pseudo", "en", false, "English → pseudo after a restart", "color: #9D5D00;", "Language"},
    };
    for (const Case& c : cases) {
        i18n::detail::reset();
        // English is not installed: the reset alone has to leave it running, which the next line
        // confirms.
        if (QString::fromUtf8(c.running) != QLatin1String("en")) i18n::install(QString::fromUtf8(c.running));
        ASSERT_EQ(i18n::current(), QString::fromUtf8(c.running));
        detail::set_dark(c.dark);
        FooterBar footer;
        footer.set_language_state(QStringLiteral("en"), QStringLiteral("en")); // an earlier state to replace
        footer.set_language_state(QString::fromUtf8(c.stored), QString::fromUtf8(c.system));
        EXPECT_EQ(footer.language_btn->text(), QString::fromUtf8(c.text)) << c.running << " " << c.stored;
        EXPECT_EQ(footer.language_btn->styleSheet(), QString::fromUtf8(c.sheet)) << c.running << " " << c.stored;
        EXPECT_EQ(footer.language_btn->toolTip(), QString::fromUtf8(c.tooltip)) << c.running << " " << c.stored;
        EXPECT_FALSE(footer.help_btn->isVisible());
    }
}

TEST_F(Footer, PseudoRunsAsEnglishWhateverIsStored)
{
    // With another language running, a stored de would be announced as pending. Pseudo is the
    // exception: the button shows plain English and no warning colour.
    i18n::install(QString::fromLatin1(i18n::PSEUDO));
    FooterBar footer;
    footer.set_language_state(QStringLiteral("de"), QStringLiteral("it"));
    EXPECT_EQ(footer.language_btn->text(), QStringLiteral("English"));
    EXPECT_EQ(footer.language_btn->styleSheet(), QString());
    EXPECT_EQ(footer.language_btn->toolTip(), i18n::detail::pseudo(QStringLiteral("Language")) + QStringLiteral(" / Language"));
}

TEST_F(Footer, TheMenuOffersAutomaticThenEveryCatalogueAndMarksTheStoredChoice)
{
    FooterBar footer;
    footer.set_language_state(QStringLiteral("it"), QStringLiteral("en"));
    // The caller owns the menu, and it comes back not yet shown, so its entries can be read and
    // triggered without opening it.
    std::unique_ptr<QMenu> menu(footer.language_menu());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(texts(*menu), (QStringList{QStringLiteral("Automatic - as in Linux (English)"), QStringLiteral("---"),
                                         QStringLiteral("English"), QStringLiteral("Deutsch"),
                                         QStringLiteral("Italiano"), QStringLiteral("Polski")}));
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        const bool chosen = a->text() == QLatin1String("Italiano");
        EXPECT_EQ(a->isChecked(), chosen) << a->text().toStdString();
        EXPECT_EQ(a->font().bold(), chosen) << a->text().toStdString();
    }
    EXPECT_FALSE(menu->actions()[0]->icon().isNull());
    EXPECT_FALSE(menu->actions()[3]->icon().isNull()); // de has a flag
    test::save_shot(menu.get(), QStringLiteral("footer-language-menu"));

    QSignalSpy chosen(&footer, &FooterBar::languageChosen);
    // A pick sends the language code, not the entry's text, and "system" for the automatic entry.
    // Picking the current language again is still announced, so a receiver has to cope with a
    // choice that changes nothing.
    menu->actions()[0]->trigger();
    menu->actions()[4]->trigger(); // the checked one, again
    menu->actions()[4]->trigger();
    ASSERT_EQ(chosen.count(), 3);
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("system"));
    EXPECT_EQ(chosen[1][0].toString(), QStringLiteral("it"));
    EXPECT_EQ(chosen[2][0].toString(), QStringLiteral("it"));

    // An empty stored choice counts as automatic, and the name in brackets follows the system
    // language. The menu is asked for again so that it reflects the new state.
    footer.set_language_state(QString(), QStringLiteral("it"));
    std::unique_ptr<QMenu> automatic(footer.language_menu());
    EXPECT_EQ(automatic->actions()[0]->text(), QStringLiteral("Automatic - as in Linux (Italiano)"));
    EXPECT_TRUE(automatic->actions()[0]->isChecked());
    EXPECT_TRUE(automatic->actions()[0]->font().bold());
}

TEST_F(Footer, AnUnreadableLocaleFolderLeavesAutomaticAndEnglish)
{
    paths::set_program_dir(QDir(program.path()).filePath(QStringLiteral("nowhere")));
    FooterBar footer;
    std::unique_ptr<QMenu> menu(footer.language_menu());
    EXPECT_EQ(texts(*menu), (QStringList{QStringLiteral("Automatic - as in Linux (English)"), QStringLiteral("---"),
                                         QStringLiteral("English")}));
    detail::reset_icon_cache(); // the glyphs were missing there
}

TEST_F(Footer, TheButtonOpensTheMenuAboveItAndAPickIsAnnounced)
{
    // Low on the screen, as the footer of a window is, with room for the menu above it.
    FooterBar footer;
    footer.resize(600, 48);
    const QRect screen = footer.screen()->availableGeometry();
    // QWidget::move places the window in screen coordinates. Starting 100 pixels above the bottom
    // leaves the space for the menu on the upper side.
    footer.move(screen.left() + 40, screen.bottom() - 100);
    footer.show();
    QSignalSpy chosen(&footer, &FooterBar::languageChosen);
    QStringList seen;
    QRect menu_at;
    {
        // The script stands in for the user: it gets the opened menu, notes its entries and place,
        // and returns the action to pick, here index 4, Italiano. The block ends its scope before
        // the second script is set up.
        dialogs::ScopedDialogScript script({.menu = [&](QMenu& m) {
            seen = texts(m);
            menu_at = m.geometry();
            return m.actions().value(4);
        }});
        footer.language_btn->click();
    }
    EXPECT_EQ(seen.size(), 6);
    const QPoint button = footer.language_btn->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(menu_at.left(), button.x()) << "the menu opens at the button's left edge";
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below the
    // menu.
    EXPECT_EQ(menu_at.bottom() + 1, button.y()) << "and ends where the button begins";
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("it"));
    // This script picks nothing, so the count of announced choices has to stay at 1.
    dialogs::ScopedDialogScript dismiss({});
    footer.language_btn->click();
    EXPECT_EQ(chosen.count(), 1);
    // Asked while the footer is on screen, because children of a hidden widget report themselves
    // as not visible whatever their own state.
    EXPECT_FALSE(footer.help_btn->isVisible());
    EXPECT_TRUE(footer.about_btn->isVisible());
    // A single & in a button's text marks a shortcut key in Qt; doubled, it is drawn as one
    // ampersand.
    EXPECT_EQ(footer.about_btn->text(), QStringLiteral("About && Licenses"));
}

// A language switch waiting for a restart, in both schemes: the whole sentence on the button in
// the scheme's warning colour, and About in the ordinary text colour beside it.
TEST_F(Footer, PendingLanguagePictures)
{
    const auto in_window = [](const QWidget* w, const QWidget* window) {
        return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        detail::set_dark(dark);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* footer = new FooterBar(&window);
        footer->set_language_state(QStringLiteral("de"), QStringLiteral("en"));
        // No layout holds the footer in this window, so both sizes are set by hand.
        window.resize(640, footer->sizeHint().height());
        footer->resize(window.size());
        window.show();
        QApplication::processEvents();
        const QImage shot = window.grab().toImage();
        test::save_shot(shot, QStringLiteral("footer-pending-") + QString::fromLatin1(dark ? "dark" : "light"));

        EXPECT_EQ(footer->language_btn->text(), QStringLiteral("English → Deutsch after a restart"));
        EXPECT_EQ(warning_color(), QString::fromLatin1(dark ? "#FFD972" : "#9D5D00"));
        EXPECT_GE(footer->language_btn->width(), footer->language_btn->sizeHint().width()) << "the sentence is whole";
        const QRect language = in_window(footer->language_btn, &window);
        const QRect about = in_window(footer->about_btn, &window);
        EXPECT_LE(language.right(), window.width() - 16);
        // The tolerance of 12 allows for slight colour differences at the edges of letters. The
        // sentence must show over 60 such pixels, while a single one on About would mean the
        // warning colour had spread.
        EXPECT_GT(test::pixels_near(shot, language, QColor(warning_color()), 12), 60);
        EXPECT_EQ(test::pixels_near(shot, about, QColor(warning_color()), 12), 0);
        EXPECT_GT(test::pixels_near(shot, about, window.palette().color(QPalette::ButtonText), 12), 30);
    }
}

} // namespace
} // namespace veilmark
