#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "detection/image_analysis.h"
#include "detection/preview_writer.h"
#include "detection/video_analysis.h"
#include "editing/track_joins.h"
#include "media/frame_timing.h"
#include "review/counting_capture.h"
#include "review/face_list_probe.h"
#include "review/face_thumbs.h"
#include "review/review_page_fixture.h"
#include "review/track_row.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_photos.h"
#include "support/test_videos.h"

namespace veilmark::review {
namespace {

using test::CountingCapture;

ThumbSource fake_source() { return {QStringLiteral("/media/clip.mp4"), QString(), 320, 240, 0, nullptr}; }

FirstSeen faces_at(const std::vector<int>& frames)
{
    FirstSeen out;
    for (std::size_t i = 0; i < frames.size(); ++i) out[int(i) + 1] = {frames[i], Box{10, 10, 60, 110}};
    return out;
}

int grey(const QImage& image) { return qRed(image.pixel(image.width() / 2, image.height() / 2)); }

TEST(LoadThumbnails, ReachesEachFrameByGrabbingOrSeeking)
{
    struct Case
    {
        std::vector<int> frames;
        std::set<long> failing_grabs;
        std::set<long> failing_reads;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        // The first frame is sought; the next one is read at once; 47 ahead is grabbed.
        {{9, 10, 58}, {}, {}, {"S9", "R", "R", "G47", "R", "X"}},
        {{9, 10, 59}, {}, {}, {"S9", "R", "R", "G48", "R", "X"}},
        {{9, 10, 60}, {}, {}, {"S9", "R", "R", "S60", "R", "X"}},
        // Frames not in ascending table order are still visited in order.
        {{30, 12}, {}, {}, {"S12", "R", "G17", "R", "X"}},
        // After a failed read the next frame is sought even when close.
        {{9, 10, 12}, {}, {10}, {"S9", "R", "R", "S12", "R", "X"}},
        // A failed grab leaves the position unknown: the frame is sought, not read from there.
        {{9, 20}, {15}, {}, {"S9", "R", "G6", "S20", "R", "X"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<std::string> events;
        const auto wanted = faces_at(c.frames);
        const ThumbBatch thumbs = load_thumbnails(
            fake_source(), wanted, std::make_shared<Event>(), {}, [&](const QString&) {
                auto cap = std::make_unique<CountingCapture>(&events);
                cap->failing_grabs = c.failing_grabs;
                cap->failing_reads = c.failing_reads;
                return cap;
            });
        EXPECT_EQ(events, c.expected) << i;
        // Every face that got a picture has it from its own first frame.
        for (const auto& [tid, seen] : wanted) {
            if (c.failing_reads.count(seen.first)) {
                EXPECT_FALSE(thumbs.count(tid)) << i;
                continue;
            }
            ASSERT_TRUE(thumbs.count(tid)) << i << " face " << tid;
            EXPECT_EQ(grey(thumbs.at(tid)), 2 * seen.first) << i << " face " << tid;
        }
    }
}

TEST(LoadThumbnails, DeliversInBatchesAndNothingOnceCancelled)
{
    const FirstSeen wanted{{1, {9, Box{10, 10, 60, 110}}},
                           {2, {9, Box{100, 10, 150, 110}}},
                           {3, {12, Box{10, 10, 60, 110}}},
                           {4, {14, Box{10, 10, 60, 110}}}};
    struct Run
    {
        std::vector<std::string> events;
        std::vector<std::vector<int>> batches;
        ThumbBatch thumbs;
    };
    const auto run = [&](double tick, EventPtr cancel, std::function<void(CountingCapture&)> setup = {}) {
        Run r;
        double now = 0;
        r.thumbs = load_thumbnails(
            fake_source(), wanted, cancel,
            [&](ThumbBatch batch) {
                std::vector<int> ids;
                for (const auto& entry : batch) ids.push_back(entry.first);
                r.batches.push_back(ids);
            },
            [&](const QString&) {
                auto cap = std::make_unique<CountingCapture>(&r.events);
                if (setup) setup(*cap);
                return cap;
            },
            [&] { return now += tick; });
        return r;
    };

    // A clock that moves a second a call: a batch after every frame, the two faces of frame 9 together.
    const Run fast = run(1.0, std::make_shared<Event>());
    EXPECT_EQ(fast.batches, (std::vector<std::vector<int>>{{1, 2}, {3}, {4}}));
    EXPECT_EQ(fast.events, (std::vector<std::string>{"S9", "R", "G2", "R", "G1", "R", "X"}));
    // A clock that hardly moves: one delivery at the end with everything.
    const Run slow = run(0.001, std::make_shared<Event>());
    EXPECT_EQ(slow.batches, (std::vector<std::vector<int>>{{1, 2, 3, 4}}));

    // Cancelled before the first frame: nothing decoded or delivered, the capture still released.
    auto before = std::make_shared<Event>();
    before->set();
    const Run none = run(1.0, before);
    EXPECT_TRUE(none.batches.empty());
    EXPECT_TRUE(none.thumbs.empty());
    EXPECT_EQ(none.events, (std::vector<std::string>{"X"}));

    // Cancelled while frame 12 is decoded: that frame is finished and cut but never delivered,
    // and no frame follows.
    auto during = std::make_shared<Event>();
    const Run cut_short = run(1.0, during, [&](CountingCapture& cap) {
        cap.on_read = [during](long pos) {
            if (pos == 12) during->set();
        };
    });
    EXPECT_EQ(cut_short.batches, (std::vector<std::vector<int>>{{1, 2}}));
    EXPECT_EQ(cut_short.thumbs.size(), 3u);
    EXPECT_EQ(cut_short.events, (std::vector<std::string>{"S9", "R", "G2", "R", "X"}));
}

// ---- On a real clip whose frames carry their number ---------------------------------------------

// The low four bits of the frame number a face picture was cut from: every face box covers the
// first four bit blocks of the frame's top half (128 x 108 of a 320 x 240 frame).
const Box BITS_BOX{0, 0, 128, 108};

std::optional<int> low_bits(const QPixmap& pixmap)
{
    if (pixmap.isNull()) return std::nullopt;
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB888);
    cv::Mat rgb(image.height(), image.width(), CV_8UC3, image.bits(), std::size_t(image.bytesPerLine()));
    cv::Mat bgr, big;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::resize(bgr, big, cv::Size(128, 108), 0, 0, cv::INTER_NEAREST);
    return veilmark::test::read_frame_index(big, 32);
}

struct IndexedClip
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("clip.mp4"));
    std::shared_ptr<AnalysisResult> analysis;
    // Face id to its first frame; faces 2 and 3 first appear together.
    const std::map<int, int> first{{1, 3}, {2, 5}, {3, 5}, {4, 9}, {5, 12}, {6, 70}};

    IndexedClip()
    {
        EXPECT_TRUE(veilmark::test::make_indexed_video(path, {.frames = 80, .width = 320, .height = 240}));
        media::frame_timing::MeasureOptions options;
        options.return_times = true;
        auto measured = media::frame_timing::measure_real_fps(path, 25, options);
        EXPECT_TRUE(measured.times) << "the clip's frame times are measured";
        FrameTracks frames(80);
        std::set<int> ids;
        for (const auto& [id, f] : first) {
            ids.insert(id);
            for (int i = f; i < f + 4; ++i) frames[std::size_t(i)].push_back(TrackEntry{id, BITS_BOX});
        }
        AnalysisResultArgs args;
        if (measured.times) args.frame_times = std::make_shared<const std::vector<double>>(std::move(*measured.times));
        analysis = std::make_shared<AnalysisResult>(25.0, 320, 240, 80, std::move(frames), std::move(ids),
                                                    std::move(args));
    }
};

std::unique_ptr<ReviewPlayer> page_on(const QString& path, std::shared_ptr<AnalysisResult> analysis,
                                      ThumbCaptureMaker make_capture = {})
{
    auto source = std::make_shared<test::SourceLog>();
    PageServices services;
    services.make_renderer = [source](const QString& p, const AnalysisResult& a) {
        return std::make_unique<PreviewRenderer>(p, a, test::fake_source_opener(source, a.frame_count, a.width, a.height),
                                                 CopyOpener{});
    };
    services.read_source_audio = {};
    services.make_thumb_capture = std::move(make_capture);
    return std::make_unique<ReviewPlayer>(path, std::move(analysis), std::nullopt, QString(), std::nullopt, nullptr,
                                          std::move(services));
}

void expect_own_first_frames(IndexedClip& clip, const char* shot = nullptr)
{
    auto page = page_on(clip.path, clip.analysis);
    EXPECT_FALSE(page->thumbnails_ready);
    QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceListProbe::row(*page, 6) != nullptr, 5000);
    for (const auto& [id, f] : clip.first) {
        ASSERT_TRUE(page->thumbnails.count(id)) << id;
        EXPECT_EQ(page->thumbnails.at(id).height(), THUMB_HEIGHT) << id;
        EXPECT_EQ(low_bits(page->thumbnails.at(id)), f & 15) << "face " << id << " first seen on " << f;
        TrackRow* row = FaceListProbe::row(*page, id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(low_bits(row->base_thumbnail()), f & 15) << "row of face " << id;
    }
    if (shot) {
        page->resize(1000, 700);
        page->show();
        QCoreApplication::processEvents();
        veilmark::test::save_shot(page->panel_tabs->parentWidget(), QString::fromLatin1(shot));
        page->hide();
    }
}

TEST(FaceThumbnailsOnVideo, EachRowHasThePictureOfItsOwnFirstFrame)
{
    IndexedClip clip;
    expect_own_first_frames(clip, "faces_tab_thumbnails");
}

TEST(FaceThumbnailsOnVideo, FromThePreviewCopy)
{
    IndexedClip clip;
    const auto copy = preview_copy::build_from_source(clip.path, *clip.analysis);
    ASSERT_TRUE(copy);
    clip.analysis->preview_path = *copy;
    expect_own_first_frames(clip);
}

TEST(FaceThumbnailsOnVideo, ATrackThatBeginsWithAddedBoxesIsPicturedAtItsFirstDetection)
{
    // Face 4 (frames 9..12) and face 6 (70..73) begin with boxes the gap pass added or the tracker
    // held, which carry no score: their pictures come from their first detections, 11 and 72.
    // Faces without any score (the other four) keep the picture of their first frame.
    IndexedClip clip;
    for (auto [id, first_detected] : {std::pair{4, 11}, std::pair{6, 72}})
        for (int f = first_detected; f < clip.first.at(id) + 4; ++f)
            for (TrackEntry& e : clip.analysis->frames[std::size_t(f)])
                if (e.id == id) e.score = 0.93;
    auto page = page_on(clip.path, clip.analysis);
    QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceListProbe::row(*page, 6) != nullptr, 5000);
    for (const auto& [id, f] : clip.first) {
        const int pictured = id == 4 ? 11 : id == 6 ? 72 : f;
        ASSERT_TRUE(page->thumbnails.count(id)) << id;
        EXPECT_EQ(low_bits(page->thumbnails.at(id)), pictured & 15) << "face " << id;
        EXPECT_EQ(low_bits(FaceListProbe::row(*page, id)->base_thumbnail()), pictured & 15) << "row of face " << id;
    }
    // The order of the rows still follows the first appearance, added boxes included.
    std::vector<int> order;
    for (TrackRow* row : FaceListProbe::listed(*page)) order.push_back(row->track_id);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// The review of a real analysis of a clip with two hard cuts (one second a shot, the two faces
// at one place): one row per shot's face, each with the time of its own shot only and a picture.
// So too when the clip is a portrait video of the landscape pictures, between black bars.
TEST(FaceThumbnailsOnVideo, AClipWithHardCutsHasARowPerShot)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cuts.mp4"));
    using veilmark::test::Framing;
    const std::pair<Framing, QString> framings[] = {{Framing::Whole, QStringLiteral("faces_tab_hard_cuts")},
                                                    {Framing::PortraitBars, QStringLiteral("faces_tab_hard_cuts_portrait")}};
    for (const auto& [framing, shot_name] : framings) {
        SCOPED_TRACE(shot_name.toStdString());
        ASSERT_TRUE(veilmark::test::make_shot_cut_video(path, framing));
        analyzer::VideoOptions options;
        options.use_gpu = false;
        auto result = analyzer::analyze_video(path, options);
        ASSERT_TRUE(result);
        auto analysis = std::make_shared<AnalysisResult>(std::move(*result));
        auto page = page_on(path, analysis);
        QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(FaceListProbe::listed(*page).size() == analysis->track_ids.size(), 5000);
        std::set<QString> shots;
        for (TrackRow* row : FaceListProbe::listed(*page)) {
            EXPECT_FALSE(row->base_thumbnail().isNull()) << row->track_id;
            // The time the row shows: "0:00", "0:01" or "0:02", never a span, since no face spans a cut.
            QString range;
            for (const QLabel* label : row->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("0:"))) range = label->text();
            EXPECT_EQ(range.size(), 4) << range.toStdString();
            shots.insert(range);
        }
        EXPECT_EQ(shots, (std::set<QString>{"0:00", "0:01", "0:02"}));
        page->resize(1000, 700);
        page->show();
        QCoreApplication::processEvents();
        veilmark::test::save_shot(page->panel_tabs->parentWidget(), shot_name);
        page->hide();
    }
}

// ---- On a photo whose file says how to turn it --------------------------------------------------

// Mean absolute difference of two pictures of one size, 255 when their sizes differ.
double picture_difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) return 255.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    const cv::Mat mx(x.height(), x.width(), CV_8UC3, const_cast<uchar*>(x.constBits()), std::size_t(x.bytesPerLine()));
    const cv::Mat my(y.height(), y.width(), CV_8UC3, const_cast<uchar*>(y.constBits()), std::size_t(y.bytesPerLine()));
    cv::Mat diff;
    cv::absdiff(mx, my, diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3.0;
}

// A photo of two people stored sideways with the orientation that turns it upright (6 and 8, as
// cameras write it): each face row shows the face its box lies on in the picture as it is shown.
TEST(FaceThumbnailsOnPhoto, EachRowShowsItsFaceInThePictureAsItIsShown)
{
    QTemporaryDir dir;
    cv::Mat left = cv::imread(veilmark::test::fixture("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    cv::Mat right = cv::imread(veilmark::test::fixture("grace_hopper_512x512.jpg").toStdString(), cv::IMREAD_COLOR);
    cv::resize(left, left, cv::Size(256, 256));
    cv::resize(right, right, cv::Size(256, 256));
    cv::Mat upright;
    cv::hconcat(left, right, upright);
    for (const int orientation : {6, 8}) {
        SCOPED_TRACE(orientation);
        const QString path = dir.filePath(QStringLiteral("pair%1.jpg").arg(orientation));
        ASSERT_TRUE(veilmark::test::save_tagged_jpeg(upright, orientation, path));
        auto analysis = std::make_shared<AnalysisResult>(analyzer::analyze_image(path, {.use_gpu = false}));
        ASSERT_EQ(analysis->frames.at(0).size(), 2u);
        const cv::Mat shown = *analyzer::load_image(path);
        ASSERT_EQ(shown.size(), upright.size());

        auto page = page_on(path, analysis);
        QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready, 20000);
        for (const TrackEntry& face : analysis->frames[0]) {
            QTRY_VERIFY_WITH_TIMEOUT(FaceListProbe::row(*page, face.id) != nullptr, 5000);
            const QImage want = crop_thumbnails(shown, {{face.id, face.box}}, 1.0).at(face.id);
            const QImage row = FaceListProbe::row(*page, face.id)->base_thumbnail().toImage();
            EXPECT_LT(picture_difference(row, want), 4.0) << "the row of face " << face.id;
        }
        page->resize(1000, 700);
        page->show();
        QCoreApplication::processEvents();
        veilmark::test::save_shot(page->panel_tabs->parentWidget(), QStringLiteral("photo_face_rows_%1").arg(orientation));
        page->hide();
    }
}

TEST(FaceThumbnailsOnVideo, ASeparationLoadsItsPiecesInOneLoad)
{
    // Reopened with 5 (frames 12..15) and 6 (frames 70..73) joined into 1: they have no rows, so
    // the page's first load cuts no picture for them.
    IndexedClip clip;
    track_joins::join(*clip.analysis, 1, 5);
    track_joins::join(*clip.analysis, 1, 6);
    auto loads = std::make_shared<std::atomic<int>>(0);
    auto page = page_on(clip.path, clip.analysis, [loads](const QString& path) {
        ++*loads;
        auto cap = std::make_unique<media::SourceCapture>();
        media::frame_timing::open_video(*cap, path);
        return cap;
    });
    QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(FaceListProbe::row(*page, 1) != nullptr, 5000);
    EXPECT_FALSE(page->thumbnails.count(5));
    EXPECT_FALSE(page->thumbnails.count(6));
    QTest::mouseClick(FaceListProbe::row(*page, 1), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(page->faces()->separate_btn->isEnabled());
    QTest::mouseClick(page->faces()->separate_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails.count(5) && page->thumbnails.count(6), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready, 5000);
    EXPECT_EQ(loads->load(), 2) << "the first load and one for both pieces";
    EXPECT_EQ(low_bits(page->thumbnails.at(5)), 12);
    EXPECT_EQ(low_bits(page->thumbnails.at(6)), 70 & 15);
    QTRY_VERIFY_WITH_TIMEOUT(FaceListProbe::row(*page, 6) != nullptr, 5000);
    EXPECT_EQ(low_bits(FaceListProbe::row(*page, 6)->base_thumbnail()), 70 & 15);
}

// A long list loads the pictures of the rows in view, in one load as the page opens, and those of
// the rows a scroll brings into view in one more; the rows never shown cost no decode.
TEST(FaceThumbnailsOnVideo, OnlyTheRowsInViewHaveTheirPicturesLoaded)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(veilmark::test::make_indexed_video(path, {.frames = 80, .width = 320, .height = 240}));
    media::frame_timing::MeasureOptions options;
    options.return_times = true;
    auto measured = media::frame_timing::measure_real_fps(path, 25, options);
    ASSERT_TRUE(measured.times);
    // 40 faces, face i first seen on frame 2i - 2.
    FrameTracks frames(80);
    std::set<int> ids;
    for (int id = 1; id <= 40; ++id) {
        ids.insert(id);
        for (int f = 2 * id - 2; f < 2 * id + 2 && f < 80; ++f) frames[std::size_t(f)].push_back(TrackEntry{id, BITS_BOX});
    }
    AnalysisResultArgs args;
    args.frame_times = std::make_shared<const std::vector<double>>(std::move(*measured.times));
    auto analysis = std::make_shared<AnalysisResult>(25.0, 320, 240, 80, std::move(frames), std::move(ids), std::move(args));
    auto loads = std::make_shared<std::atomic<int>>(0);
    auto page = page_on(path, analysis, [loads](const QString& p) {
        ++*loads;
        auto cap = std::make_unique<media::SourceCapture>();
        media::frame_timing::open_video(*cap, p);
        return cap;
    });
    page->resize(1000, 700);
    page->show();
    QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready, 20000);
    const auto pictured_right = [&] {
        for (const auto& [id, row] : FaceListProbe::rows(*page)) {
            EXPECT_TRUE(page->thumbnails.count(id)) << id;
            EXPECT_EQ(low_bits(row->base_thumbnail()), (2 * id - 2) & 15) << "row of face " << id;
        }
    };
    pictured_right();
    const std::size_t first_screen = page->thumbnails.size();
    EXPECT_LT(first_screen, 30u) << "the rows out of view have no picture";
    EXPECT_GT(first_screen, 0u);

    QScrollBar* bar = page->faces()->rows_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(page->thumbnails_ready && page->thumbnails.count(40), 20000);
    pictured_right();
    EXPECT_LT(page->thumbnails.size(), 40u) << "the rows scrolled past unseen have none either";
    EXPECT_EQ(loads->load(), 2) << "one load as the page opened, one for the rows the scroll brought";
    veilmark::test::save_shot(page->panel_tabs->parentWidget(), QStringLiteral("faces_tab_pictures_on_demand"));
    page->hide();
}

TEST(FaceThumbnailsOnVideo, APageDestroyedMidLoadGetsNothing)
{
    IndexedClip clip;
    clip.analysis->frame_times = nullptr; // the fake seeks by frame number only
    std::vector<std::string> events;
    auto decoding = std::make_shared<Event>();
    auto go_on = std::make_shared<Event>();
    auto released = std::make_shared<Event>();
    auto page = page_on(clip.path, clip.analysis, [&, decoding, go_on, released](const QString&) {
        auto cap = std::make_unique<CountingCapture>(&events);
        cap->released = released;
        cap->on_read = [decoding, go_on](long) {
            decoding->set();
            go_on->wait();
        };
        return cap;
    });
    decoding->wait();
    ReviewPlayerProbe::set_release_wait(*page, 0.0);
    page.reset();
    go_on->set();
    // The load runs on to its end without the page; its reports find nobody.
    QTRY_VERIFY_WITH_TIMEOUT(released->is_set(), 5000);
    veilmark::test::settle_events();
    // It stopped at the frame it was decoding when the page went.
    EXPECT_EQ(std::count(events.begin(), events.end(), "R"), 1);
}

} // namespace
} // namespace veilmark::review
