/*
 * Follows a preview request from PreviewRenderer::request to the ready signal that carries the
 * frame number, the picture and the map of enabled tracks. The first tests run the worker on a
 * fake source whose reads can be held, which fixes the moment at which a request or a stop meets a
 * running job. The next calls detail::compose directly, without a worker, and the last ones use
 * encoded clips and still pictures. Pictures carry their frame number, so a test checks what is
 * shown and not just which number was answered. Answers has to exist before the first request,
 * since it records only signals sent after it is built.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/log.h"
#include "detection/preview_writer.h"
#include "media/frame_timing.h"
#include "review/preview_fakes.h"
#include "support/shots.h"
#include "detection/image_analysis.h"
#include "support/test_env.h"
#include "support/test_photos.h"
#include "support/test_videos.h"

namespace veilmark::review {
namespace {

using test::SourceLog;

// The entries of every frame start out empty, so nothing is covered unless a test fills a frame
// in, as CoveredFrame does with frame 20.
AnalysisResult analysis_of(int w, int h, int frames, double fps = 25.0, FrameTimes times = nullptr)
{
    return AnalysisResult(fps, w, h, frames, FrameTracks(std::size_t(frames)), {},
                          AnalysisResultArgs{.frame_times = std::move(times)});
}

// The frames answered, in order, and their pictures.
struct Answers
{
    explicit Answers(PreviewRenderer& r) : spy(&r, &PreviewRenderer::ready) {}
    QSignalSpy spy;
    // Waits for the answer to frame idx; false when it does not come.
    bool wait_for(int idx)
    {
        // Looks only at answers from `seen` onward, so each one is matched once and a second wait
        // for the same frame needs a second answer. Answers to other frames are passed over: with
        // 0 and 2 recorded, wait_for(2) leaves `seen` at 2.
        for (;;) {
            for (int i = seen; i < spy.count(); ++i)
                if (spy.at(i).at(0).toInt() == idx) {
                    // One past the match, so image(seen - 1) is the picture of the frame just
                    // waited for.
                    seen = i + 1;
                    return true;
                }
            seen = spy.count();
            // The ten seconds apply to each new signal, not to the whole wait; an answer to
            // another frame starts them again.
            if (!spy.wait(10000)) return false;
        }
    }
    std::vector<int> frames() const
    {
        std::vector<int> out;
        for (const auto& args : spy) out.push_back(args.at(0).toInt());
        return out;
    }
    // Here i counts answers in order of arrival and is not a frame number. The signal's arguments
    // are the frame, the picture and the enabled map.
    QImage image(int i) const { return spy.at(i).at(1).value<QImage>(); }
    EnabledMap enabled(int i) const { return spy.at(i).at(2).value<EnabledMap>(); }
    int seen = 0;
};

cv::Mat to_bgr(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The view borrows the pixels of `rgb` and needs its row stride, because QImage pads rows to
    // four bytes: a row 321 pixels wide has 963 bytes of colour but takes 964. cvtColor then
    // writes into memory of its own, so the result outlives both.
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine());
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// The order of the members matters: the renderer's initialiser uses the log and the analysis, so
// both must be declared before it. The log is shared with the fake source, so a test can still
// read it after the worker has released that source.
struct FakeRig
{
    std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
    AnalysisResult analysis = analysis_of(320, 240, 100);
    std::unique_ptr<PreviewRenderer> renderer = std::make_unique<PreviewRenderer>(
        QStringLiteral("/fake.mp4"), analysis, test::fake_source_opener(log, 100, 320, 240), CopyOpener{});
    void ask(int idx, int width = 320) { renderer->request(idx, {}, 100, 0.2, width); }
};

TEST(PreviewRenderer, OnlyTheNewestRequestIsServed)
{
    FakeRig rig;
    Answers answers(*rig.renderer);
    // Held before the first request; otherwise the worker could answer frame 0, and then frame 1,
    // before the later requests are made.
    rig.log->set_hold(true);
    rig.ask(0);
    // Shows that the worker has taken frame 0. Without this wait, request 1 could replace request
    // 0 while it is still pending, and frame 0 would never be answered.
    ASSERT_TRUE(rig.log->wait_held());
    rig.ask(1);
    rig.ask(2);
    rig.log->set_hold(false);
    ASSERT_TRUE(answers.wait_for(2));
    // Frame 1 was still pending when frame 2 replaced it, so it gets no answer at all, not even an
    // empty one.
    EXPECT_EQ(answers.frames(), (std::vector<int>{0, 2}));
    EXPECT_EQ(test::index_of(to_bgr(answers.image(1))), 2);
    rig.renderer->stop();
    EXPECT_TRUE(rig.renderer->finished());
    EXPECT_TRUE(rig.log->released);
}

TEST(PreviewRenderer, AFailedJobIsAnsweredWithANullImageAndTheNextIsServed)
{
    FakeRig rig;
    // Both sets are filled before the first request because the worker reads them without a lock.
    // Reading frame 5 returns false, reading frame 7 throws.
    rig.log->failing = {5};
    rig.log->throwing = {7};
    Answers answers(*rig.renderer);
    log::Capture capture(log::Level::Error);
    // Each answer is awaited before the next request; asked in one go, the earlier frames could be
    // replaced by the newest.
    for (int idx : {5, 7, 8}) {
        rig.ask(idx);
        ASSERT_TRUE(answers.wait_for(idx)) << idx;
    }
    ASSERT_EQ(answers.spy.count(), 3);
    EXPECT_TRUE(answers.image(0).isNull()) << "unreadable frame";
    EXPECT_TRUE(answers.image(1).isNull()) << "a failure inside the job";
    EXPECT_FALSE(answers.image(2).isNull());
    EXPECT_EQ(test::index_of(to_bgr(answers.image(2))), 8);
    // Only the exception leaves an error line. The unreadable frame 5 is answered with a null
    // image and logs nothing at this level.
    EXPECT_EQ(capture.messages("review_player"),
              (std::vector<std::string>{"ERROR review_player: preview of frame 7 failed: decoder fault"}));
}

TEST(PreviewRenderer, StopEndsAWaitingWorkerAndItsFiles)
{
    FakeRig rig;
    Answers answers(*rig.renderer);
    rig.ask(3);
    ASSERT_TRUE(answers.wait_for(3));
    rig.renderer->stop();
    EXPECT_TRUE(rig.renderer->finished());
    EXPECT_TRUE(rig.log->released);
    rig.renderer->stop(); // a second stop returns at once
    rig.ask(4);           // nobody serves it
    // Gives an answer to frame 4 the chance to arrive, so that the count below would show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.spy.count(), 1);
}

TEST(PreviewRenderer, StopDuringAJobDropsItsAnswerAndThePendingRequest)
{
    FakeRig rig;
    Answers answers(*rig.renderer);
    rig.log->set_hold(true);
    rig.ask(0);
    ASSERT_TRUE(rig.log->wait_held());
    // Stays pending while frame 0 is held in its read, so the stop meets both a running job and a
    // waiting one.
    rig.ask(1);
    QElapsedTimer clock;
    clock.start();
    rig.renderer->stop(0.05); // stuck in a decode: gives up
    // The stop may wait 50 ms; the check asks for 40 to leave room for coarse timers.
    EXPECT_GE(clock.elapsed(), 40);
    EXPECT_FALSE(rig.renderer->finished());
    EXPECT_FALSE(rig.log->released) << "the files stay open while the decode runs";
    rig.log->set_hold(false);
    // Once the read is let go, the worker ends by itself and releases the source, without a
    // further call from the test.
    ASSERT_TRUE(rig.log->wait_released());
    rig.renderer->stop();
    EXPECT_TRUE(rig.renderer->finished());
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.spy.count(), 0);
    // The single read is the held one of frame 0; serving frame 1 would have made it two.
    EXPECT_EQ(rig.log->reads, 1) << "the pending request was dropped";
}

TEST(PreviewRenderer, ARendererDeletedBeforeItsStuckWorkerEndsIsNeverReached)
{
    // Lives outside the block because it is needed after the renderer is gone, to let the read go
    // and to see the source released.
    auto log = std::make_shared<SourceLog>();
    {
        AnalysisResult analysis = analysis_of(320, 240, 10);
        PreviewRenderer renderer(QStringLiteral("/fake.mp4"), analysis, test::fake_source_opener(log, 10, 320, 240),
                                 CopyOpener{});
        log->set_hold(true);
        renderer.request(0, {}, 100, 0.2, 320);
        ASSERT_TRUE(log->wait_held());
        // Gives up after 10 ms, so the block ends and destroys the renderer while its worker is
        // still inside the read.
        renderer.stop(0.01);
    }
    log->set_hold(false);
    ASSERT_TRUE(log->wait_released());
    // Anything still queued for the destroyed renderer would be delivered here. The test has no
    // value to compare; it passes when nothing goes wrong up to this point.
    QCoreApplication::processEvents();
}

TEST(PreviewRenderer, StopCalledOnTheWorkerThreadDoesNotWait)
{
    auto log = std::make_shared<SourceLog>();
    AnalysisResult analysis = analysis_of(320, 240, 10);
    // The opener is needed to construct the renderer, so it cannot hold the renderer's address
    // yet. The source gets the address of this pointer instead and follows it only inside read(),
    // which happens after the pointer is set and a request is made.
    PreviewRenderer* self = nullptr;
    auto opener = [&, log]() {
        struct Stopping : test::FakeSource
        {
            using FakeSource::FakeSource;
            PreviewRenderer** renderer = nullptr;
            bool read(cv::Mat& frame) override
            {
                (*renderer)->stop(); // would deadlock if it waited for its own thread
                // The read still succeeds after the stop, so the missing answer checked at the end
                // is due to the stop and not to a failed frame.
                return FakeSource::read(frame);
            }
        };
        auto s = std::make_unique<Stopping>(log, 10, 320, 240);
        s->renderer = &self;
        return s;
    };
    PreviewRenderer renderer(QStringLiteral("/fake.mp4"), analysis, opener, CopyOpener{});
    self = &renderer;
    Answers answers(renderer);
    renderer.request(0, {}, 100, 0.2, 320);
    ASSERT_TRUE(log->wait_released());
    // Called from the test's thread this time, so it can wait for the worker to end.
    renderer.stop();
    EXPECT_TRUE(renderer.finished());
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.spy.count(), 0);
}

// ---- Composing ------------------------------------------------------------------------------------

TrackEntry entry(int id, Box box)
{
    TrackEntry t;
    t.id = id;
    t.box = box;
    return t;
}

// Pixels of the picture that differ from the plain grey it started as, per half.
struct Changed
{
    bool left = false;
    bool right = false;
};
Changed changed(const cv::Mat& picture, const cv::Mat& before)
{
    cv::Mat diff;
    cv::absdiff(picture, before, diff);
    // countNonZero takes a single channel, so the colour difference is reduced to grey first.
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    // Measured on the picture as it is, so the halves also hold for the case at half scale.
    const int half = picture.cols / 2;
    return {cv::countNonZero(diff.colRange(0, half)) > 0, cv::countNonZero(diff.colRange(half, picture.cols)) > 0};
}

TEST(PreviewCompose, CoversAndTheEnabledMap)
{
    // A striped picture, so that a blur shows; boxes in source pixels of a 400-wide source.
    cv::Mat source(200, 400, CV_8UC3);
    for (int x = 0; x < source.cols; ++x) source.col(x).setTo(cv::Scalar::all((x / 4) % 2 ? 255 : 0));
    // One box lies right of the middle at x = 200 and the other left of it, so the changed half
    // tells which track was covered.
    const TrackEntry right = entry(1, Box{260, 40, 380, 160});
    const TrackEntry other = entry(2, Box{20, 40, 120, 160});

    struct Case
    {
        const char* name;
        std::optional<std::vector<TrackEntry>> entries;
        renderer::TrackSettingsMap settings;
        bool blur;
        double scale;
        EnabledMap enabled;
        bool left, right;
    };
    const TrackSettings off{false, QStringLiteral("ellipse"), std::nullopt};
    // A track without settings counts as enabled: with only track 1 switched off, track 2 is
    // reported as true and covered. With blur off the map stays the same but no pixel changes.
    const std::vector<Case> cases{
        {"past the last frame", std::nullopt, {}, true, 1.0, {}, false, false},
        {"no settings: covered", std::vector{right}, {}, true, 1.0, {{1, true}}, false, true},
        {"switched off", std::vector{right, other}, {{1, off}}, true, 1.0, {{1, false}, {2, true}}, true, false},
        {"raw picture, same map", std::vector{right, other}, {{1, off}}, false, 1.0, {{1, false}, {2, true}}, false,
         false},
        // At half size the source box 260..380 lies at 130..190, in the right half of 200.
        {"scaled to the picture", std::vector{right}, {}, true, 0.5, {{1, true}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat picture;
        cv::resize(source, picture, cv::Size(), c.scale, c.scale, cv::INTER_AREA);
        // A deep copy, because compose draws into the picture it is given.
        const cv::Mat before = picture.clone();
        PreviewRequest job;
        job.entries = c.entries;
        job.track_settings = c.settings;
        job.blur = c.blur;
        job.margin = 0.0;
        EXPECT_EQ(detail::compose(picture, job, c.scale), c.enabled);
        const Changed ch = changed(picture, before);
        EXPECT_EQ(ch.left, c.left);
        EXPECT_EQ(ch.right, c.right);
    }
}

// ---- On real files ------------------------------------------------------------------------------

struct Clip
{
    // Declared before the path, which is built from it. The clip is deleted together with this
    // object, so renderers must not outlive it.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("clip.mp4"));
    std::unique_ptr<AnalysisResult> analysis;
    Clip()
    {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and
        // GoogleTest does not allow that in a constructor.
        EXPECT_TRUE(veilmark::test::make_indexed_video(path, {.frames = 60, .width = 320, .height = 240}));
        media::frame_timing::MeasureOptions options;
        options.return_times = true;
        auto times = media::frame_timing::measure_real_fps(path, 25, options).times;
        analysis = std::make_unique<AnalysisResult>(analysis_of(
            320, 240, 60, 25.0, std::make_shared<const std::vector<double>>(times ? *times : std::vector<double>{})));
    }
};

void expect_random_order_frames(Clip& clip, int width)
{
    PreviewRenderer renderer(clip.path, *clip.analysis);
    Answers answers(renderer);
    // The order mixes long jumps both ways, single steps back (12, 11, 10 and 45, 44), a step
    // forward (1, 2) and the first and last frame of the clip.
    for (int idx : {37, 3, 59, 0, 12, 11, 10, 45, 44, 20, 58, 1, 2, 30}) {
        renderer.request(idx, {}, 100, 0.2, width);
        ASSERT_TRUE(answers.wait_for(idx)) << idx;
        const QImage image = answers.image(answers.seen - 1);
        ASSERT_FALSE(image.isNull()) << idx;
        EXPECT_EQ(image.width(), width);
        // The number is read from the picture itself. The second argument shrinks with the
        // picture: 32 at width 320, 16 at width 160.
        EXPECT_EQ(veilmark::test::read_frame_index(to_bgr(image), 32 * width / 320), idx);
    }
    renderer.stop();
    EXPECT_TRUE(renderer.finished());
}

TEST(PreviewOnVideo, RandomOrderRequestsGetTheirFrames)
{
    Clip clip;
    expect_random_order_frames(clip, 320);
    expect_random_order_frames(clip, 160);
}

TEST(PreviewOnVideo, RandomOrderRequestsFromThePreviewCopy)
{
    Clip clip;
    const auto copy = preview_copy::build_from_source(clip.path, *clip.analysis);
    ASSERT_TRUE(copy);
    clip.analysis->preview_path = *copy;
    log::Capture capture(log::Level::Warning);
    expect_random_order_frames(clip, 320);
    // The frames alone cannot show this, since the source would deliver the same numbers; the
    // absence of a warning shows that the copy was accepted.
    EXPECT_TRUE(capture.messages("review_player").empty()) << "the copy was usable";
}

TEST(PreviewOnVideo, CoveredFrame)
{
    Clip clip;
    // A face-sized box in the moving pattern of the lower half.
    clip.analysis->frames[20] = {entry(1, Box{110, 140, 210, 235})};
    PreviewRenderer renderer(clip.path, *clip.analysis);
    Answers answers(renderer);
    const renderer::TrackSettingsMap oval{{1, TrackSettings{true, QStringLiteral("ellipse"), std::nullopt}}};
    // The last argument turns the blur off, which gives the plain picture of the same frame to
    // compare with. It is awaited before the covered one is asked for, or the newer request could
    // replace it.
    renderer.request(20, oval, 60, 0.2, 320, std::nullopt, false);
    ASSERT_TRUE(answers.wait_for(20));
    renderer.request(20, oval, 60, 0.2, 320);
    ASSERT_TRUE(answers.wait_for(20));
    ASSERT_EQ(answers.spy.count(), 2);
    const cv::Mat raw = to_bgr(answers.image(0));
    const cv::Mat covered = to_bgr(answers.image(1));
    EXPECT_EQ(answers.enabled(1), (EnabledMap{{1, true}}));
    veilmark::test::save_shot(answers.image(1), QStringLiteral("preview_covered"));
    cv::Mat diff;
    cv::absdiff(raw, covered, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    // The square spans x 130 to 190 and y 160 to 220, inside the oval that fills the box. More
    // than half of its 3600 pixels must differ.
    EXPECT_GT(cv::countNonZero(diff(cv::Rect(130, 160, 60, 60))), 1800) << "the box is blurred";
    // Rows 0 to 99 end 40 pixels above the top of the box, which leaves room for the margin around
    // the cover.
    EXPECT_EQ(cv::countNonZero(diff.rowRange(0, 100)), 0) << "nothing above the box changes";
    renderer.stop();
}

TEST(PreviewOnStill, LoadedOnceAndScaledOrAnsweredWithNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("still.png"));
    // One flat colour in a lossless format, so frame number 7 can still be read after the picture
    // is scaled from 400x300 to 200x150.
    ASSERT_TRUE(cv::imwrite(path.toStdString(), test::index_frame(7, 400, 300, 90)));
    AnalysisResult still(0.0, 400, 300, 1, FrameTracks(1), {});
    {
        PreviewRenderer renderer(path, still);
        Answers answers(renderer);
        renderer.request(0, {}, 100, 0.2, 200);
        ASSERT_TRUE(answers.wait_for(0));
        EXPECT_EQ(answers.image(0).size(), QSize(200, 150));
        EXPECT_EQ(test::index_of(to_bgr(answers.image(0))), 7);
        renderer.stop();
    }
    // The same analysis with a file that does not exist: the request must still be answered, with
    // a null image, so a caller is not left waiting.
    PreviewRenderer renderer(dir.filePath(QStringLiteral("missing.png")), still);
    Answers answers(renderer);
    renderer.request(0, {}, 100, 0.2, 200);
    ASSERT_TRUE(answers.wait_for(0));
    EXPECT_TRUE(answers.image(0).isNull());
    renderer.stop();
}

TEST(PreviewOnStill, ATurnedPhotoIsShownUprightWithItsBoxOnTheFace)
{
    QTemporaryDir dir;
    const cv::Mat upright = cv::imread(veilmark::test::fixture("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    // In EXIF these two values stand for the quarter turns in either direction, so the stored
    // pixels lie sideways in both files.
    for (const int orientation : {6, 8}) {
        const QString path = dir.filePath(QStringLiteral("turned%1.jpg").arg(orientation));
        ASSERT_TRUE(veilmark::test::save_tagged_jpeg(upright, orientation, path));
        const AnalysisResult still = analyzer::analyze_image(path, {.extra_passes = false});
        // Exactly one face is needed, because the first entry is taken below as the one to cover.
        ASSERT_EQ(still.frames[0].size(), 1u);
        PreviewRenderer renderer(path, still);
        Answers answers(renderer);
        const TrackEntry& face = still.frames[0][0];
        renderer.request(0, {{face.id, veilmark::TrackSettings{true, "rect", std::nullopt}}}, 100, 0.2, 512);
        ASSERT_TRUE(answers.wait_for(0));
        const cv::Mat shown = to_bgr(answers.image(0));
        ASSERT_EQ(shown.size(), upright.size()) << orientation;
        // Upright below the face, and the box drawn on the face.
        const cv::Rect body(0, 330, 512, 182);
        // NORM_L1 adds up all three channels, so the limit of 10 per pixel is about 3.3 per
        // channel. That allows for JPEG loss but not for a picture left turned.
        EXPECT_LT(cv::norm(shown(body), upright(body), cv::NORM_L1) / double(body.area()), 10.0) << orientation;
        const cv::Rect box(face.box.x1, face.box.y1, face.box.width(), face.box.height());
        // The box comes from the analysis and is applied to the upright picture, so a large
        // difference here shows that the cover lies where the face was found.
        EXPECT_GT(cv::norm(shown(box), upright(box), cv::NORM_L1) / double(box.area()), 20.0) << orientation;
        veilmark::test::save_shot(answers.image(0), QStringLiteral("preview_still_turned%1").arg(orientation));
        renderer.stop();
    }
}

} // namespace
} // namespace veilmark::review
