/*
 * The tests check the steps between tracked boxes and a covered picture: looking up a track's
 * settings, smoothing the boxes of sticker tracks, and painting the covers. Painting is judged by
 * comparing whole pictures, either two covered copies of one source or a picture with its
 * untouched source.
 */
#include "render/covering.h"

#include <gtest/gtest.h>

using namespace veilmark;
using namespace veilmark::renderer;

namespace {

// Noise has detail everywhere, so a cover shows as changed pixels wherever it lies.
cv::Mat detailed_frame()
{
    cv::Mat f(240, 320, CV_8UC3);
    cv::randu(f, cv::Scalar::all(0), cv::Scalar::all(255));
    return f;
}

// Track 1 jitters, its left edge switching between 40 and 43. Track 2 stands still and starts with
// a marker sbox, so a test can tell whether smoothing touched it.
FrameTracks sticker_frames(int n)
{
    FrameTracks frames(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        frames[i].push_back(TrackEntry{1, Box{40 + 3 * (i % 2), 40, 120, 120}});
        TrackEntry stale{2, Box{180, 40, 260, 120}};
        stale.sbox = Box{0, 0, 1, 1};
        frames[i].push_back(stale);
    }
    return frames;
}

} // namespace

TEST(Covering, DecisionsOfTracksWithAndWithoutSettings)
{
    const TrackSettingsMap settings{{1, TrackSettings{false, "ellipse", std::nullopt}}};
    EXPECT_FALSE(settings_for(settings, 1).enabled);
    // Track 7 has no entry in the map, so it gets the defaults: enabled, a rectangle and no cover
    // of its own.
    EXPECT_EQ(settings_for(settings, 7), (TrackSettings{true, "rect", std::nullopt}));
    const std::vector<TrackEntry> entries{TrackEntry{1, Box{0, 0, 10, 10}}, TrackEntry{7, Box{0, 0, 10, 10}},
                                          TrackEntry{8, Box{0, 0, 10, 10}}};
    // Track 1 is switched off, while 7 and 8 count through the defaults.
    EXPECT_EQ(enabled_count(entries, settings), 2);
    EXPECT_EQ(enabled_count({}, settings), 0);
}

TEST(Covering, OnlyEnabledStickerTracksAreSmoothed)
{
    FrameTracks frames = sticker_frames(6);
    smooth_for_covers(frames, {{1, TrackSettings{true, "sticker", std::nullopt}},
                               {2, TrackSettings{false, "sticker", std::nullopt}}});
    for (const auto& f : frames) {
        ASSERT_TRUE(f[0].sbox);
        EXPECT_EQ(f[1].sbox, (Box{0, 0, 1, 1})); // disabled: left as it was
    }
    FrameTracks blurred = sticker_frames(3);
    smooth_for_covers(blurred, {{1, TrackSettings{true, "rect", std::nullopt}}});
    // An enabled track with another shape gets no smoothed box.
    EXPECT_FALSE(blurred[0][0].sbox);
}

TEST(Covering, OwnCoverWinsAndEmptyOwnCoverTakesTheDefault)
{
    const cv::Mat source = detailed_frame();
    const QString smiley = QStringLiteral("emoji:\U0001F642");
    const QString robot = QStringLiteral("emoji:\U0001F916");
    const QString cat = QStringLiteral("emoji:\U0001F431");
    const std::vector<TrackEntry> entries{TrackEntry{1, Box{40, 40, 140, 140}}};
    // Each call paints on a fresh clone, so two results differ only through their cover keys.
    auto covered = [&](const std::optional<CoverKey>& own, const std::optional<CoverKey>& default_cover) {
        cv::Mat f = source.clone();
        cover_frame(f, entries, {{1, TrackSettings{true, "sticker", own}}}, 35, 0.2, default_cover, 320, 240);
        return f;
    };
    // The infinity norm is the largest difference in any channel, so zero means identical
    // pictures.
    const auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0.0; };
    EXPECT_TRUE(same(covered(robot, smiley), covered(robot, cat)));    // its own cover stays
    EXPECT_TRUE(same(covered(QString(), cat), covered(std::nullopt, cat)));
    EXPECT_FALSE(same(covered(QString(), cat), covered(QString(), smiley))); // the default moves it

    cv::Mat untouched = source.clone();
    cover_frame(untouched, {}, {}, 35, 0.2, std::nullopt, 320, 240);
    EXPECT_TRUE(same(untouched, source));
    // The same picture can be used again because the check above showed it unchanged.
    cover_frame(untouched, entries, {{1, TrackSettings{false, "rect", std::nullopt}}}, 35, 0.2, std::nullopt, 320, 240);
    EXPECT_TRUE(same(untouched, source));
}
