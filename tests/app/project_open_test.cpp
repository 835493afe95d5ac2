// What opening a project decides without a window: the toast's wording, the progress label,
// the span a reopened video must cover, and which recorded name a located file is filed under.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/project_open.h"

namespace veilmark {
namespace {

using namespace project_open;

TEST(ProjectOpen, TheOpenedToastNamesTheFilesThatOpenedAndThoseLeftOut)
{
    const std::optional<QString> saved = QStringLiteral("2024-06-01T18:22:41+02:00");
    struct Case
    {
        bool many;
        QStringList opened;
        std::optional<QString> saved_at;
        QStringList skipped;
        QString expected;
    };
    const Case cases[] = {
        {false, {"a.mp4"}, saved, {}, "holiday.veilmark - saved 2024-06-01 18:22"},
        {true, {"a.mp4", "c.mkv"}, saved, {"beach.mp4"}, "2 videos - holiday.veilmark - saved 2024-06-01 18:22. Left out, not on disk: beach.mp4"},
        {true, {"a.mp4"}, saved, {"a file", "b.mp4"}, "1 video - holiday.veilmark - saved 2024-06-01 18:22. Left out, not on disk: a file, b.mp4"},
        {false, {"a.mp4"}, std::nullopt, {}, "holiday.veilmark"},
        {true, {"a.mp4", "b.mp4", "c.mp4"}, QString(), {}, "3 videos - holiday.veilmark"},
        // Photos are counted as images, each kind on its own.
        {true, {"a.mp4", "b.JPG", "c.png"}, QString(), {}, "1 video and 2 images - holiday.veilmark"},
        {true, {"b.jpg"}, QString(), {}, "1 image - holiday.veilmark"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(opened_detail(c.many, c.opened, "holiday.veilmark", c.saved_at, c.skipped), c.expected);
}

TEST(ProjectOpen, TheProgressLabelCountsFilesOnlyInProjectsOfSeveral)
{
    EXPECT_EQ(progress_label("Reading clip.mp4", 2, 3), QString::fromUtf8("Reading clip.mp4 (2 of 3)\u2026"));
    EXPECT_EQ(progress_label("Reading clip.mp4", 1, 1), QString::fromUtf8("Reading clip.mp4\u2026"));
}

TEST(ProjectOpen, ATrimmedVideoIsCoveredFromTheSourcesStartToTheEndOfItsStretch)
{
    AnalysisResult trimmed(25.0, 64, 48, 500, FrameTracks(500), {}, {.start_frame = 300, .trimmed = true});
    EXPECT_EQ(covered_frames(trimmed), 800);
    EXPECT_DOUBLE_EQ(scan_seconds(trimmed), 32.0);
    EXPECT_DOUBLE_EQ(hdr_until(trimmed), 34.0);
}

// What the export compares: the frames the analysis covers from the file's start, one fewer at
// most, and the picture size; a file that has both but not the identified content is another.
TEST(ProjectOpen, ALocatedFileMatchesWhenTheExportWouldTakeIt)
{
    const AnalysisResult trimmed(25.0, 64, 48, 500, FrameTracks(500), {}, {.start_frame = 300, .trimmed = true});
    struct Case
    {
        int frames, w, h;
        const char* why;    // empty: it matches
        bool other = false; // the content is not that of the file the analysis identified
    };
    const Case cases[] = {
        {800, 64, 48, ""},
        {799, 64, 48, ""},
        {850, 64, 48, ""},
        {798, 64, 48, "It has 798 frames where the analysis covers 800."},
        {800, 128, 96, "Its pictures are 128×96 pixels, the analysed ones 64×48."},
        {0, 0, 0, "It has 0 frames where the analysis covers 800. Its pictures are 0×0 pixels, the analysed ones 64×48."},
        {800, 64, 48, "Its pictures and its length are those of the analysed file, but its content is not: it is another file.",
         true},
        {798, 64, 48, "It has 798 frames where the analysis covers 800.", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mismatch_of(trimmed, c.frames, c.w, c.h, c.other).value_or(QString()), QString::fromUtf8(c.why))
            << c.frames << (c.other ? " of other content" : "");
}

TEST(ProjectOpen, NamesOfAFileWithoutARecordedName)
{
    project::LoadedEntry nameless{std::nullopt, std::nullopt, std::nullopt,
                                  AnalysisResult(0.0, 8, 8, 1, FrameTracks(1), {}), ReviewState{}};
    EXPECT_EQ(display_name(nameless), "a file");
    EXPECT_EQ(question_name(nameless), "the source file");
    nameless.source_name = QStringLiteral("beach.mp4");
    EXPECT_EQ(display_name(nameless), "beach.mp4");
}

} // namespace
} // namespace veilmark
