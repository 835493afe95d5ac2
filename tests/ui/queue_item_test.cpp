/*
 * Checks the words a queue row shows and the output path picked for its file. A row's text is
 * built from its status, the bare file name and whatever details are known, so the tests fill a
 * QueueItem step by step and compare the whole line. Times come in two forms: tenths of a second
 * for trim points and whole seconds for lengths. The naming test works in a temporary folder with
 * real files, since the name chosen depends on what already exists there.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "ui/queue_item.h"
#include "ui/trim_dialog.h"

namespace veilmark {
namespace {

TEST(ClockText, TenthsCarryThroughMinutesAndHours)
{
    // Rounding to tenths has to come before the split into minutes and hours: 59.96 becomes 60.0
    // and so 1:00.0, not 0:60.0. The values 0.25 and 0.75 are exact in binary, so they are true
    // ties, and both go to the even tenth, 0.2 and 0.8. Negative and NaN input reads as zero.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00.0"},       {-3, "0:00.0"},          {0.25, "0:00.2"},         {0.75, "0:00.8"},
        {45.2, "0:45.2"},    {59.96, "1:00.0"},       {3599.94, "59:59.9"},     {3599.95, "1:00:00.0"},
        {3723, "1:02:03.0"}, {100000, "27:46:40.0"},  {std::nan(""), "0:00.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_clock(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(ClockText, TrimSpans)
{
    // A span without an end point says "end" in its place; 75.5 seconds carries into 1:15.5.
    EXPECT_EQ(describe_trim({10.0, std::nullopt}), QString::fromUtf8("0:10.0\u2013end"));
    EXPECT_EQ(describe_trim({0.0, 75.5}), QString::fromUtf8("0:00.0\u20131:15.5"));
}

// Sets just the path and the status; each test then adds the details its row should show.
QueueItem item_of(const char* input, QueueStatus status)
{
    QueueItem item;
    item.input = QString::fromUtf8(input);
    item.status = status;
    return item;
}

TEST(RowText, ShowsSizeLengthAndNotes)
{
    // Only the file name of the path is shown. The length of 125 seconds reads 2:05, without
    // tenths.
    QueueItem hdr = item_of("/media/clips/interview.mp4", QueueStatus::pending);
    hdr.meta = MediaMeta{1920, 1080, 125.0};
    hdr.hdr = QStringLiteral("pq");
    EXPECT_EQ(item_text(hdr),
              QString::fromUtf8("Ready: interview.mp4   ·   1920×1080  ·  2:05   ·   HDR, colours converted"));

    // The same row again, to pin the order of the notes: the trim comes after the HDR note and
    // does not replace it.
    hdr.trim = TrimSpan{10.0, std::nullopt};
    EXPECT_EQ(item_text(hdr), QString::fromUtf8("Ready: interview.mp4   ·   1920×1080  ·  2:05   ·   HDR, "
                                                "colours converted   ·   trimmed 0:10.0–end"));

    // A length of zero, as for a picture, is left out together with its separator.
    QueueItem still = item_of("photo.jpg", QueueStatus::done);
    still.meta = MediaMeta{4000, 3000, 0.0};
    EXPECT_EQ(item_text(still), QString::fromUtf8("Done: photo.jpg   ·   4000×3000"));

    // An unknown size of 0 by 0 is left out, and 59.6 seconds rounds up to a full minute, 1:00 and
    // not 0:60.
    QueueItem rounding = item_of("short.mp4", QueueStatus::analyzing);
    rounding.meta = MediaMeta{0, 0, 59.6};
    EXPECT_EQ(item_text(rounding), QString::fromUtf8("Finding faces: short.mp4   ·   1:00"));

    // The length shown is the 4.9 seconds really there, rounded to 0:05; the declared 10 seconds
    // appear only in the note.
    QueueItem cut = item_of("cut.mp4", QueueStatus::analyzed);
    cut.meta = MediaMeta{160, 120, 4.9};
    cut.declared_length = 10.0;
    EXPECT_EQ(item_text(cut), QString::fromUtf8("To review: cut.mp4   ·   160×120  ·  0:05   ·   the file ends early: it "
                                                "says it lasts 0:10"));

    QueueItem hour = item_of("long.mkv", QueueStatus::pending);
    hour.meta = MediaMeta{640, 360, 3600.0};
    EXPECT_EQ(item_text(hour), QString::fromUtf8("Ready: long.mkv   ·   640×360  ·  1:00:00"));

    // Details that are present but all zero add nothing, not even a separator.
    QueueItem unreadable = item_of("broken.avi", QueueStatus::pending);
    unreadable.meta = MediaMeta{0, 0, 0.0};
    EXPECT_EQ(item_text(unreadable), QStringLiteral("Ready: broken.avi"));
}

// Every status reads as words before the file's name, as the rest of the window writes them: a
// capital first, no brackets.
TEST(RowText, EveryStatusReadsAsWords)
{
    // The list is written out by hand, so a status added to the enum must be added here to be
    // covered.
    for (QueueStatus status : {QueueStatus::pending, QueueStatus::analyzing, QueueStatus::analyzed, QueueStatus::rendering,
                               QueueStatus::done, QueueStatus::error, QueueStatus::stopped, QueueStatus::missing}) {
        const QString text = item_text(item_of("clip.mp4", status));
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.front().isUpper());
        EXPECT_FALSE(text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(']')));
        EXPECT_TRUE(text.endsWith(QStringLiteral(": clip.mp4")));
    }
}

TEST(RowText, MessageReplacesDetailsOnlyWhenThereIsOne)
{
    QueueItem failed = item_of("/x/clip.mov", QueueStatus::error);
    failed.meta = MediaMeta{1280, 720, 5.0};
    failed.error_msg = QStringLiteral("decoder gave up");
    EXPECT_EQ(item_text(failed), QStringLiteral("Error: clip.mov - decoder gave up"));

    // With an empty message the error row falls back to its size and length.
    failed.error_msg = QString();
    EXPECT_EQ(item_text(failed), QString::fromUtf8("Error: clip.mov   ·   1280×720  ·  0:05"));

    QueueItem missing = item_of("gone.mp4", QueueStatus::missing);
    missing.error_msg = QStringLiteral("in this project, but not on disk any more");
    EXPECT_EQ(item_text(missing), QStringLiteral("Not found: gone.mp4 - in this project, but not on disk any more"));

    // A message left on a row of another status is not shown.
    QueueItem pending = item_of("a.mp4", QueueStatus::pending);
    pending.error_msg = QStringLiteral("old");
    EXPECT_EQ(item_text(pending), QStringLiteral("Ready: a.mp4"));
}

TEST(OutputNaming, NamesAreFreeOfFilesAndOtherRows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.path();
    // A failed ASSERT_TRUE in here ends only the lambda, not the test that called it.
    auto touch = [&](const QString& name) {
        QFile f(QDir(out).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    const auto exists = [](const QString& p) { return QFileInfo::exists(p); };
    const auto at = [&](const char* name) { return QDir(out).filePath(QString::fromUtf8(name)); };

    // Pictures keep their type in lower case and other names get .mp4. Only the last extension is
    // cut, so a.b.c.png gives a.b.c_blur.png, and the leading dot of .hidden is part of the name,
    // not the start of an extension.
    const struct {
        const char* input;
        const char* expected;
    } plain[] = {
        {"/src/interview.MP4", "interview_blur.mp4"}, {"/src/clip.mov", "clip_blur.mp4"},
        {"/src/noext", "noext_blur.mp4"},             {"/src/photo.JPG", "photo_blur.jpg"},
        {"/src/scan.tiff", "scan_blur.tiff"},         {"/src/.hidden", ".hidden_blur.mp4"},
        {"/src/talk.jpg", "talk_blur.jpg"},           {"/src/talk.mp4", "talk_blur.mp4"},
        {"/src/a.b.c.png", "a.b.c_blur.png"},
    };
    for (const auto& c : plain)
        EXPECT_EQ(output_path_for(QString::fromUtf8(c.input), out, {}, exists), at(c.expected)) << c.input;

    // With the plain name and number 2 both on disk, the count goes on to 3.
    touch(QStringLiteral("interview_blur.mp4"));
    touch(QStringLiteral("interview_blur (2).mp4"));
    EXPECT_EQ(output_path_for(QStringLiteral("/src/interview.mp4"), out, {}, exists), at("interview_blur (3).mp4"));

    // Another row's output counts as taken whether or not its file exists.
    const QStringList taken{at("clip_blur.mp4")};
    EXPECT_EQ(output_path_for(QStringLiteral("/b/clip.mov"), out, taken, exists), at("clip_blur (2).mp4"));
    // A folder of that name counts as taken too.
    ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("dir_blur.mp4")));
    EXPECT_EQ(output_path_for(QStringLiteral("/s/dir.mp4"), out, {}, exists), at("dir_blur (2).mp4"));
}

TEST(QueueStatuses, ClassesAndLevels)
{
    // A row waiting for review still counts as active. A missing file is not a finished one,
    // though an error is, and a status with nothing to warn of, such as rendering, has no level at
    // all.
    EXPECT_TRUE(is_active_status(QueueStatus::analyzed));
    EXPECT_FALSE(is_active_status(QueueStatus::stopped));
    EXPECT_TRUE(is_finished_status(QueueStatus::error));
    EXPECT_FALSE(is_finished_status(QueueStatus::missing));
    EXPECT_EQ(status_level(QueueStatus::stopped), ToastLevel::Warning);
    EXPECT_EQ(status_level(QueueStatus::missing), ToastLevel::Warning);
    EXPECT_EQ(status_level(QueueStatus::rendering), std::nullopt);
    EXPECT_EQ(status_name(QueueStatus::missing), QStringLiteral("missing"));
}

} // namespace
} // namespace veilmark
