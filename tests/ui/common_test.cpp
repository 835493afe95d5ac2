/*
 * Pins the small helpers the pages share: telling images from other files, formatting durations,
 * tooltip and title markup, the assets path and the file chooser filters. The first two run
 * through tables of inputs and expected results. The program folder and the installed language
 * outlive a test, so the tests that change them put them back before they end.
 */
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

#include "core/i18n.h"
#include "core/paths.h"
#include "support/test_env.h"
#include "ui/common.h"

namespace veilmark {
namespace {

TEST(IsImage, ByTheLowerCasedExtensionOfTheFileName)
{
    // Only the last path component counts, with either slash as separator, so "my.photos\picture"
    // has no extension. Leading dots do not start one: ".png" and "..png" have none, while
    // "a..png" has ".png". A trailing space is part of the extension and spoils the match.
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Photos\\Beach.JPG", true}, {"D:/clips/party.MP4", false}, {"scan.tif", true},
        {"scan.TIFF", true},            {"notes.txt", false},          {"photo", false},
        {".png", false},                {"..png", false},              {"a..png", true},
        {"my.photos\\picture", false},  {"my.photos/picture", false},  {"x.png ", false},
        {"", false},                    {"a.webp", true},              {"a.m2ts", false},
    };
    for (const auto& [path, image] : cases) EXPECT_EQ(media::is_image(QString::fromLatin1(path)), image) << path;
}

TEST(FmtSeconds, RoundsHalfToEvenAndShowsHoursFromAnHour)
{
    // Rounding comes before the split into units: 59.5 becomes 60 and reads "1:00", not "0:60",
    // and 3599.5 becomes 3600 and gains the hours. Halves go to the even neighbour, so 2.5 gives 2
    // and 3.5 gives 4. Negative input reads as zero, and hours have no upper limit: 360000 / 3600
    // = 100.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},        {59.4, "0:59"},        {59.5, "1:00"},     {2.5, "0:02"},
        {3.5, "0:04"},      {600, "10:00"},        {3599, "59:59"},    {3599.5, "1:00:00"},
        {3600, "1:00:00"},  {3661, "1:01:01"},     {36000, "10:00:00"}, {360000, "100:00:00"},
        {-12, "0:00"},      {0.5, "0:00"},
    };
    for (const auto& [secs, text] : cases) EXPECT_EQ(fmt_seconds(secs), QString::fromLatin1(text)) << secs;
}

TEST(Tip, WrapsTheTextAsMarkupOfAMaximumWidth)
{
    // The text goes in unescaped, as the surviving <b> shows, so plain text with special
    // characters has to be escaped by the caller.
    EXPECT_EQ(tip(QStringLiteral("Hello <b>x</b>")), QStringLiteral("<div style=\"max-width:280px;\">Hello <b>x</b></div>"));
    EXPECT_EQ(tip(QString(), 400), QStringLiteral("<div style=\"max-width:400px;\"></div>"));
}

TEST(SubtitleLabel, IsAParentlessLabelInTheTitleStyle)
{
    // Without a parent the label belongs to the caller, here to the unique_ptr.
    std::unique_ptr<QLabel> label(subtitle_label(QStringLiteral("Check a record")));
    EXPECT_EQ(label->parent(), nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Check a record"));
    EXPECT_EQ(label->styleSheet(), QStringLiteral("font-size: 20px; font-weight: 600;"));
    EXPECT_FALSE(label->wordWrap());
}

TEST(AssetsDir, FollowsTheProgramFolder)
{
    EXPECT_EQ(ASSETS_DIR(), test::program_dir() + QStringLiteral("/assets"));
    paths::set_program_dir(QStringLiteral("/elsewhere"));
    EXPECT_EQ(ASSETS_DIR(), QStringLiteral("/elsewhere/assets"));
    // The checks above are EXPECTs, so this line is reached even when one of them fails.
    paths::set_program_dir(test::program_dir());
}

TEST(FileFilters, ReadExactlyInEnglish)
{
    EXPECT_EQ(detail::pattern({}), QString());
    EXPECT_EQ(detail::pattern({QStringLiteral(".mp4")}), QStringLiteral("*.mp4"));
    EXPECT_EQ(MEDIA_FILE_FILTER(),
              QStringLiteral("Videos and images (*.mp4 *.mkv *.avi *.mov *.webm *.mts *.m2ts *.jpg *.jpeg *.png "
                             "*.webp *.bmp *.tif *.tiff);;Videos (*.mp4 *.mkv *.avi *.mov *.webm *.mts *.m2ts);;"
                             "Images (*.jpg *.jpeg *.png *.webp *.bmp *.tif *.tiff);;All Files (*)"));
    EXPECT_EQ(PROJECT_FILE_FILTER(), QStringLiteral("Veilmark project (*.veilmark);;All Files (*)"));
}

TEST(FileFilters, KeepEveryPatternUnderTheTranslation)
{
    i18n::install(QString::fromLatin1(i18n::PSEUDO));
    const QString media = detail::build_media_filter();
    const QString project = detail::build_project_filter();
    // Reset before the checks, so a failing one cannot leave the pseudo language installed for
    // later tests.
    i18n::detail::reset();
    EXPECT_NE(media, MEDIA_FILE_FILTER()) << "the pseudo language changes the labels";
    // Each extension stands in the combined entry and once more in its own group, hence two. The
    // closing [ )] keeps "*.tif" from also matching inside "*.tiff".
    for (const QString& ext : MEDIA_EXTENSIONS)
        EXPECT_EQ(media.count(QRegularExpression(QStringLiteral("\\*") + QRegularExpression::escape(ext) + QStringLiteral("[ )]"))),
                  2)
            << ext.toStdString() << " in " << media.toStdString();
    EXPECT_TRUE(project.contains(QStringLiteral("(*.veilmark)"))) << project.toStdString();
    // Four entries need three separators; a translated label that held ";;" would split an entry
    // in two.
    EXPECT_EQ(media.count(QStringLiteral(";;")), 3);
}

} // namespace
} // namespace veilmark
