// The analyses kept for a run again with the same values, on their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/analysis_cache.h"

namespace veilmark {
namespace {

// The key of `file` as it was at `stamp` (its size), analysed with the small-faces pass or not.
batch::AnalysisKey key(const char* file, long long stamp, bool small_faces = false)
{
    batch::AnalysisParams p;
    p.input_path = QString::fromLatin1(file);
    p.source_stamp = media::FileStamp{stamp, 1};
    if (small_faces) p.small_faces = true;
    return batch::key_of(p);
}

AnalysisResult analysis(int frames)
{
    return AnalysisResult(25.0, 64, 48, frames, FrameTracks(frames), {});
}

// A fresh analysis of a file is kept under its key; what was kept of the same file before it
// changed goes, whatever values it was made with, and the rest stays.
TEST(AnalysisCache, AFinishedAnalysisTakesThePlaceOfWhatWasKeptOfItsFileBeforeItChanged)
{
    struct Case
    {
        const char* how;
        batch::AnalysisKey kept;
        bool stays;
    };
    for (const Case& c : {
             Case{"the same file as it was, other values", key("a.mp4", 1, true), false},
             Case{"the same file as it was, the same values", key("a.mp4", 1), false},
             Case{"the same file as it is, other values", key("a.mp4", 2, true), true},
             Case{"another file", key("b.mp4", 1), true},
         }) {
        AnalysisCache cache;
        cache.keep(c.kept, std::make_shared<const AnalysisResult>(analysis(3)));
        cache.begin(0, key("a.mp4", 2));
        const AnalysisResult fresh = analysis(10);
        cache.keep_finished(fresh);

        EXPECT_EQ(cache.contains(c.kept), c.stays) << c.how;
        const std::shared_ptr<const AnalysisResult> found = cache.find(key("a.mp4", 2));
        ASSERT_TRUE(found) << c.how;
        EXPECT_EQ(found->frame_count, 10) << c.how;
        EXPECT_NE(found.get(), &fresh) << c.how << ": a copy is kept, not the run's own";
    }
}

TEST(AnalysisCache, RowKeysAndUnlistedFilesGoWhileTheRestStays)
{
    AnalysisCache cache;
    cache.begin(0, key("a.mp4", 1));
    cache.keep_finished(analysis(10));
    cache.begin(1, key("b.mp4", 1));
    cache.keep_finished(analysis(10));
    EXPECT_EQ(cache.row_key(1), key("b.mp4", 1));
    EXPECT_EQ(cache.row_key(2), std::nullopt);

    cache.forget_rows();
    EXPECT_EQ(cache.row_key(0), std::nullopt);
    EXPECT_EQ(cache.size(), 2u) << "the kept analyses stay with the files";

    cache.let_go_of_unlisted({QStringLiteral("b.mp4")});
    EXPECT_FALSE(cache.contains(key("a.mp4", 1)));
    EXPECT_TRUE(cache.contains(key("b.mp4", 1)));
    EXPECT_EQ(cache.find(key("a.mp4", 1)), nullptr);
}

} // namespace
} // namespace veilmark
