// Leaving a review page: confirming it, and releasing its workers with bounded waits.
#include <QCloseEvent>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "editing/scripted_tracker.h"
#include "review/look_panel.h"
#include "review/review_page_fixture.h"
#include "review/tracking_worker.h"
#include "review/video_canvas.h"

namespace veilmark::review {
namespace {

using test::P;
using test::Page;

const Box DRAWN{100, 60, 160, 120};

// A follow pass owned by the page, on a numbered picture sequence, whose pace waits up to
// `step` seconds per frame on `latch`, so that it is mid-pass whenever the test releases.
struct PassOnPage
{
    PassOnPage(ReviewPlayer& page, const AnalysisResult& analysis, double step)
        : video(40), worker(new TrackingWorker(video.path(), analysis, 0, 1, &page))
    {
        world.object = [](int) { return object_tracking::BoxF(DRAWN); };
        worker->set_tracker_maker(world.maker());
        auto hold = latch;
        worker->set_pace(TrackingPace{[] { return 0.0; }, [hold, step](double) { hold->wait_for(step); }});
        QSignalSpy frames(worker, &TrackingWorker::frameReady);
        worker->start(0, DRAWN, 40);
        EXPECT_TRUE(frames.wait(10000));
        done = worker->done_event();
        P::set_tracking(page, worker);
    }
    // The pass's thread reads `world` and `video`: it ends before they go.
    ~PassOnPage()
    {
        latch->set();
        if (done) { EXPECT_TRUE(done->wait_for(10.0)) << "the pass's thread outlived its test"; }
    }
    follow_test::NumberedSequence video;
    follow_test::World world;
    TrackingWorker* worker;
    EventPtr latch = std::make_shared<Event>();
    EventPtr done;
};

double seconds_of(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(PageRelease, StopsTheTimersThePassAndTheListenExcerptAndCanBeRepeated)
{
    const auto analysis = test::clip();
    Page page(analysis);
    page.answer();
    P::toggle_play(*page);
    ASSERT_TRUE(P::timer(*page)->isActive());

    PassOnPage pass(*page, *analysis, 0.05);
    QTemporaryDir dir;
    const QString excerpt = dir.filePath(QStringLiteral("veilmark_listen_test.wav"));
    {
        QFile f(excerpt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    auto calls = std::make_shared<QStringList>();
    P::set_listen(*page, new FakeClockPlayer(page.page.get(), calls), excerpt);

    page.log->set_hold(false); // the preview worker's read in flight comes back
    page->release();
    // The pass noticed the stop within its wait; the excerpt stopped, let go of and deleted.
    EXPECT_TRUE(pass.done->is_set());
    EXPECT_EQ(P::tracking(*page), nullptr);
    EXPECT_FALSE(P::timer(*page)->isActive());
    EXPECT_FALSE(P::playing(*page));
    EXPECT_TRUE(P::thumbs_cancelled(*page));
    EXPECT_EQ(*calls, (QStringList{"stop", "source none"}));
    EXPECT_FALSE(QFile::exists(excerpt));
    EXPECT_FALSE(P::audio_path(*page).has_value());

    // Again: everything is found stopped, the player is emptied once more, nothing waits.
    const double again = seconds_of([&] { page->release(); });
    EXPECT_LT(again, 0.5);
    EXPECT_EQ(*calls, (QStringList{"stop", "source none", "stop", "source none"}));
    // The decisions are still readable.
    EXPECT_EQ(page->get_state().blur_strength, page->look_panel()->blur_slider->value());
}

TEST(PageRelease, APassThatDoesNotNoticeTheStopIsWaitedForOnlyUpToTheBound)
{
    const auto analysis = test::clip();
    Page page(analysis);
    PassOnPage pass(*page, *analysis, 30.0); // the pace holds the thread until the latch opens
    P::set_release_wait(*page, 0.2);
    const double took = seconds_of([&] { page->release(); });
    EXPECT_GE(took, 0.15);
    EXPECT_LT(took, 2.0);
    EXPECT_FALSE(pass.done->is_set());
    EXPECT_EQ(P::tracking(*page), nullptr);
    pass.latch->set();
    EXPECT_TRUE(pass.done->wait_for(10.0));
}

TEST(PageRelease, APageLeftGoesWithoutWaitingForAWorkerStillInARead)
{
    Page page(test::clip());
    ASSERT_TRUE(page.log->wait_held()); // the preview worker is in its first read
    P::set_release_wait(*page, 3600.0);
    page->leave();
    // Should the deletion wait for the read after all, the read is let go after a while, so
    // that the test fails instead of hanging.
    const auto gone = std::make_shared<Event>();
    std::thread rescue([log = page.log, gone] {
        gone->wait_for(30.0);
        log->set_hold(false);
    });
    page.page.reset();
    bool still_held = false;
    {
        std::lock_guard<std::mutex> g(page.log->lock);
        still_held = page.log->hold;
    }
    gone->set();
    rescue.join();
    EXPECT_TRUE(still_held) << "the page went only once its worker's read had been let go";
}

TEST(PageRelease, WithoutListenNothingIsDeletedAndClosingReleases)
{
    Page page(test::clip());
    page.answer();
    P::toggle_play(*page);
    page.log->set_hold(false);
    QCloseEvent close;
    QCoreApplication::sendEvent(page.page.get(), &close);
    EXPECT_FALSE(P::timer(*page)->isActive());
    EXPECT_FALSE(P::audio_path(*page).has_value());
    EXPECT_TRUE(P::thumbs_cancelled(*page));
}

TEST(PageConfirm, WhilePlayingPausesReleasesAndEmitsTheStateOnce)
{
    Page page(test::clip());
    page.answer();
    page->look_panel()->blur_slider->setValue(57);
    P::toggle_play(*page);
    ASSERT_TRUE(P::playing(*page));
    std::vector<bool> timer_active_at_emit;
    std::vector<ReviewState> confirmed;
    QObject::connect(page.page.get(), &ReviewPlayer::continueRequested, page.page.get(), [&](const ReviewState& s) {
        timer_active_at_emit.push_back(P::timer(*page)->isActive());
        confirmed.push_back(s);
    });
    page.log->set_hold(false);
    page->continue_btn->click();
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(timer_active_at_emit, std::vector<bool>{false});
    EXPECT_FALSE(P::playing(*page));
    const ReviewState state = confirmed.front();
    EXPECT_EQ(state, page->get_state());
    EXPECT_EQ(state.blur_strength, 57);
}

TEST(PageWindowEvents, ShowingGivesTheSliderTheKeysAndAResizeAsksForTheFrameOnlyWhilePaused)
{
    Page page(test::clip());
    page->resize(800, 560);
    page->show();
    EXPECT_EQ(page->focusWidget(), page->viewer()->slider);
    page.answer();
    ASSERT_FALSE(P::render_busy(*page));
    page->resize(1000, 640);
    EXPECT_TRUE(P::render_busy(*page)) << "paused: the frame on screen is asked again at the new size";
    page.answer();

    P::toggle_play(*page);
    page.answer(); // the request that playback made
    ASSERT_FALSE(P::render_busy(*page));
    page->resize(900, 600);
    EXPECT_FALSE(P::render_busy(*page)) << "playing: the next frame comes at the new size anyway";
    page.log->set_hold(false);
}

TEST(PageSplitAndSession, SplitterSizesAreReadAndAnEmptyListChangesNothing)
{
    Page page(test::clip());
    page->resize(1000, 600);
    page->show();
    page->set_splitter_sizes({600, 300});
    const QList<int> set = page->splitter_sizes();
    ASSERT_EQ(set.size(), 2);
    EXPECT_GT(set[0], set[1]);
    page->set_splitter_sizes({});
    EXPECT_EQ(page->splitter_sizes(), set);

    EXPECT_FALSE(page->is_tracking());
    P::set_tracking_state(*page, QStringLiteral("armed"));
    EXPECT_TRUE(page->is_tracking());
    P::set_tracking_state(*page, std::nullopt);
}

} // namespace
} // namespace veilmark::review
