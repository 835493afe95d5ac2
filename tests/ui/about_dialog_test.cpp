/*
 * Checks what the about dialog shows against the text files under the program folder, and its
 * update button against the callback the dialog is built with. The plain tests use the program
 * folder as it stands. The fixture's test points it at a temporary directory before building a
 * dialog, and TearDown points it back for the tests that follow.
 */
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/about_dialog.h"
#include "ui/icons.h"

namespace veilmark {
namespace {

QTabWidget* tabs_of(AboutDialog& d) { return d.findChild<QTabWidget*>(); }

// The tab's page must itself be the text view, not a container around one. Any other page, or an
// index with no page, gives the marker text, so a comparison fails with a readable message instead
// of a null dereference.
QString tab_text(AboutDialog& d, int index)
{
    auto* view = qobject_cast<QPlainTextEdit*>(tabs_of(d)->widget(index));
    return view ? view->toPlainText() : QStringLiteral("<not a text view>");
}

// Points the program folder at a temporary one for the test's length.
class OtherProgramDir : public ::testing::Test
{
protected:
    QTemporaryDir program;
    // The program folder is shared by the whole process, so a test run later would otherwise look
    // for its assets in a deleted directory. The icon cache is emptied too, so that nothing looked
    // up under the temporary folder carries over.
    void TearDown() override
    {
        paths::set_program_dir(test::program_dir());
        detail::reset_icon_cache();
    }
    // The ASSERT leaves only this helper: a failed open is recorded, but the calling test goes on.
    // The file is closed on return, so a dialog built afterwards reads all the bytes; writing the
    // same name again replaces the content.
    void write_asset(const QString& name, const QByteArray& bytes)
    {
        QDir(program.path()).mkpath(QStringLiteral("assets"));
        QFile f(QDir(program.path()).filePath(QStringLiteral("assets/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST(AboutDialog, ShowsTheVersionAndTheInstalledLicenceTexts)
{
    AboutDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About & Licenses"));
    EXPECT_EQ(dialog.size(), QSize(560, 480));
    QTabWidget* tabs = tabs_of(dialog);
    ASSERT_NE(tabs, nullptr);
    // Fatal on a mismatch, because the pages are fetched by index from here on.
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("About"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("License Agreement"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Third-Party Licenses"));
    EXPECT_EQ(tabs->currentIndex(), 0);

    auto* about = qobject_cast<QLabel*>(tabs->widget(0));
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->openExternalLinks());
    EXPECT_TRUE(about->text().contains(QStringLiteral("<p>Version 2.9.1</p>")));
    EXPECT_TRUE(about->text().contains(QStringLiteral("href=\"mailto:support@veilmark.invalid\"")));
    EXPECT_TRUE(about->text().contains(QStringLiteral("see the \"Third-Party Licenses\" tab.")));

    // The shipped texts: the agreement, and a licence for every component the program carries.
    EXPECT_TRUE(tab_text(dialog, 1).startsWith(QStringLiteral("VEILMARK END-USER LICENSE AGREEMENT")));
    const QString third = tab_text(dialog, 2);
    // The match is case-sensitive, so each name has to be spelled as the licence file spells it.
    for (const char* component : {"Qt 6", "OpenCV", "ONNX Runtime", "FFmpeg", "x264", "zlib", "{fmt}",
                                  "nlohmann json", "YuNet", "Noto Color Emoji"})
        EXPECT_TRUE(third.contains(QString::fromUtf8(component))) << component;

    // Both licence views are read-only: typing changes nothing.
    auto* eula = qobject_cast<QPlainTextEdit*>(tabs->widget(1));
    ASSERT_NE(eula, nullptr);
    EXPECT_TRUE(eula->isReadOnly());
    const QString before = eula->toPlainText();
    eula->setFocus();
    QTest::keyClicks(eula, QStringLiteral("xyz"));
    EXPECT_EQ(eula->toPlainText(), before);
    EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(tabs->widget(2))->isReadOnly());

    dialog.show();
    test::save_shot(&dialog, QStringLiteral("about_dialog"));
    tabs->setCurrentIndex(2);
    test::save_shot(&dialog, QStringLiteral("about_dialog_licences"));
}

TEST(AboutDialog, OffersTheUpdateCheckOnlyWithACallbackAndCallsItOncePerClick)
{
    {
        AboutDialog dialog;
        EXPECT_EQ(dialog.check_updates_btn, nullptr);
        const auto buttons = dialog.findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.front()->text(), QStringLiteral("Close"));
        EXPECT_EQ(buttons.front()->property("iconRole").toString(), QStringLiteral("close"));
    }
    std::vector<QWidget*> calls;
    AboutDialog dialog(nullptr, [&](QWidget* parent) { calls.push_back(parent); });
    ASSERT_NE(dialog.check_updates_btn, nullptr);
    EXPECT_EQ(dialog.check_updates_btn->text(), QStringLiteral("Check for updates…"));
    EXPECT_TRUE(dialog.check_updates_btn->icon().isNull());
    EXPECT_TRUE(dialog.check_updates_btn->toolTip().contains(QStringLiteral("releases.veilmark.invalid")));
    EXPECT_TRUE(dialog.check_updates_btn->toolTip().contains(QStringLiteral("Nothing about you or your files is sent.")));
    dialog.show();
    QTest::mouseClick(dialog.check_updates_btn, Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1u);
    // The callback is handed the dialog itself, so a window it opens can take the dialog as its
    // parent.
    EXPECT_EQ(calls[0], &dialog);
    QTest::mouseClick(dialog.check_updates_btn, Qt::LeftButton);
    EXPECT_EQ(calls.size(), 2u);
    // The button does not answer the dialog. Rejected is 0 as well, so the result alone would not
    // show that a click had closed it; the visibility does.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(OtherProgramDir, MissingAssetsShowTheirSentenceAndAnEmptyFileAnEmptyTab)
{
    // The temporary directory is still empty here, so neither text file can be found.
    paths::set_program_dir(program.path());
    {
        AboutDialog dialog;
        EXPECT_EQ(tab_text(dialog, 1), QStringLiteral("EULA.txt not found."));
        EXPECT_EQ(tab_text(dialog, 2), QStringLiteral("THIRD_PARTY_LICENSES.txt not found."));
    }
    // Files are read again for each dialog, with Windows and old Mac line ends made plain.
    write_asset(QStringLiteral("EULA.txt"), QByteArray());
    write_asset(QStringLiteral("THIRD_PARTY_LICENSES.txt"), QByteArray("one\r\ntwo\rthree\n\xc3\xa9"));
    AboutDialog dialog;
    // An empty file that exists differs from a missing one: the tab stays blank instead of showing
    // the "not found" sentence.
    EXPECT_EQ(tab_text(dialog, 1), QString());
    // The pair \r\n counts as one line end; taken separately, its two characters would leave an
    // empty line between "one" and "two". The bytes c3 a9 are UTF-8 for a single é.
    EXPECT_EQ(tab_text(dialog, 2), QStringLiteral("one\ntwo\nthree\né"));
}

} // namespace
} // namespace veilmark
