/*
 * Tests frame grabbing and strip painting for a trim preview, with a fake video source in place of
 * a decoder. A request goes from the test to a FrameGrabber, whose own thread calls read_at on the
 * source, scales the picture and hands it to a callback. Rig joins these parts, and the test
 * steers and watches them through SourceState and Received. Since two threads touch that state,
 * tests wait for a condition before they compare results. The strip tests instead paint a
 * TrimStrip into an image and probe single pixels.
 */
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

#include "ui/setup_fakes.h"
#include "ui/trim_preview.h"

namespace veilmark {
namespace {

using test::wait_until;

// A frame source whose reads the test holds on a latch and watches.
struct SourceState
{
    // Starts open, so a test that never touches it gets its frames at once; closing it holds
    // read_at in the middle of a read.
    test::Gate gate;
    std::mutex m;
    std::vector<int> reads;      // positions read, in order
    std::atomic<int> reading{-1};  // the position being read now, -1 when none
    std::atomic<bool> opened{false};
    std::atomic<bool> released{false};
    cv::Size frame_size{1920, 1080};
    bool fail = false;
};

class FakeSource : public FrameSource
{
public:
    // The two flags mark the source's lifetime. They live in the shared state, so a test can still
    // read them after the grabber has destroyed the source.
    explicit FakeSource(std::shared_ptr<SourceState> s) : s_(std::move(s)) { s_->opened = true; }
    ~FakeSource() override { s_->released = true; }
    bool read_at(int ms, cv::Mat& frame) override
    {
        {
            std::lock_guard lock(s_->m);
            s_->reads.push_back(ms);
        }
        // Set after the position is logged and before the gate, so a test that sees 40 here knows
        // the read is in `reads` and cannot finish while the gate is closed.
        s_->reading = ms;
        s_->gate.pass();
        s_->reading = -1;
        if (s_->fail) return false;
        frame = cv::Mat(s_->frame_size, CV_8UC3, cv::Scalar(255, 0, 0));  // blue in BGR
        return true;
    }

private:
    std::shared_ptr<SourceState> s_;
};

// What the callback was given. The rig and the callback each hold a shared_ptr to it, so a late
// frame still has somewhere to go.
struct Received
{
    std::mutex m;
    std::vector<std::pair<int, QImage>> frames;
    std::atomic<bool> receiver_gone{false};
    size_t count()
    {
        std::lock_guard lock(m);
        return frames.size();
    }
};

// The grabber is declared last and so destroyed first; its lambdas keep their own shared_ptr
// copies of the state rather than pointers into the rig.
struct Rig
{
    std::shared_ptr<SourceState> source = std::make_shared<SourceState>();
    std::shared_ptr<Received> got = std::make_shared<Received>();
    std::unique_ptr<FrameGrabber> grabber;

    Rig()
    {
        grabber = std::make_unique<FrameGrabber>(
            QStringLiteral("/video.mp4"),
            [got = got](int ms, const QImage& image) {
                // False tells the grabber that nobody receives any longer, which ends its thread.
                if (got->receiver_gone) return false;
                std::lock_guard lock(got->m);
                got->frames.emplace_back(ms, image);
                return true;
            },
            640, [s = source](const QString&) { return std::make_unique<FakeSource>(s); });
    }
    // Returns a copy made under the lock, so the caller compares it without holding the mutex.
    std::vector<int> reads()
    {
        std::lock_guard lock(source->m);
        return source->reads;
    }
};

TEST(FrameGrabber, OnlyTheNewestRequestIsServedAfterTheDecodeInHand)
{
    Rig rig;
    rig.source->gate.close();
    rig.grabber->request(0);
    // The read of 0 must be in hand before more requests come, or a newer one could replace it and
    // 0 would never be read.
    ASSERT_TRUE(wait_until([&] { return rig.source->reading.load() == 0; }));
    // Each request replaces the one still waiting, so of these five only 500 is left when the gate
    // opens.
    for (int ms : {100, 200, 300, 400, 500}) rig.grabber->request(ms);
    rig.source->gate.open();
    ASSERT_TRUE(wait_until([&] { return rig.got->count() == 2; }));
    EXPECT_EQ(rig.reads(), (std::vector<int>{0, 500}));
    // count() locks this same mutex, which is not recursive, so it must not be called from here
    // on.
    std::lock_guard lock(rig.got->m);
    EXPECT_EQ(rig.got->frames[0].first, 0);
    EXPECT_EQ(rig.got->frames[1].first, 500);
    const QImage& image = rig.got->frames[1].second;
    // 1080 * 640 / 1920 = 360, so the shape is kept.
    EXPECT_EQ(image.size(), QSize(640, 360));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // The source's blue is (255, 0, 0) in BGR; without the channel swap to RGB this pixel would be
    // red.
    EXPECT_EQ(image.pixelColor(10, 10), QColor(0, 0, 255));
}

TEST(FrameGrabber, StopEndsTheThreadWaitingOrDecoding)
{
    {
        Rig rig;  // stop while it waits: nothing is read, the decoder is released
        ASSERT_TRUE(wait_until([&] { return rig.source->opened.load(); }));
        rig.grabber->stop();
        ASSERT_TRUE(wait_until([&] { return rig.source->released.load(); }));
        rig.grabber->request(10);  // after stop: never served, the thread has ended
        EXPECT_TRUE(rig.reads().empty());
        EXPECT_EQ(rig.got->count(), 0u);
    }
    {
        Rig rig;  // stop while it decodes: that frame is not handed back
        rig.source->gate.close();
        rig.grabber->request(40);
        ASSERT_TRUE(wait_until([&] { return rig.source->reading.load() == 40; }));
        rig.grabber->request(80);
        // The gate is still closed here, so stop() has to return without waiting for the read, and
        // the pending 80 is dropped with it.
        rig.grabber->stop();
        rig.source->gate.open();
        ASSERT_TRUE(wait_until([&] { return rig.source->released.load(); }));
        EXPECT_EQ(rig.got->count(), 0u);
        EXPECT_EQ(rig.reads(), std::vector<int>{40});
    }
    {
        Rig rig;  // a receiver that is gone ends the thread
        rig.got->receiver_gone = true;
        rig.grabber->request(0);
        ASSERT_TRUE(wait_until([&] { return rig.source->released.load(); }));
        rig.grabber->request(10);
        EXPECT_EQ(rig.reads(), std::vector<int>{0});
    }
    {
        Rig rig;  // unreadable positions are dropped and the thread waits for the next
        rig.source->fail = true;
        rig.grabber->request(0);
        ASSERT_TRUE(wait_until([&] { return rig.reads().size() == 1; }));
        rig.source->fail = false;
        rig.grabber->request(20);
        ASSERT_TRUE(wait_until([&] { return rig.got->count() == 1; }));
        // A failed read does not cost the thread its source.
        EXPECT_FALSE(rig.source->released.load());
    }
}

TEST(FrameGrabber, PicturesAreNeverWiderThanAsked)
{
    const struct {
        QSize in, out;
    } cases[] = {
        {{1920, 1080}, {640, 360}}, {{854, 480}, {640, 360}}, {{640, 480}, {640, 480}}, {{320, 240}, {320, 240}},
        {{1280, 1}, {640, 1}},      {{1280, 5}, {640, 2}},    {{1280, 3}, {640, 2}},
    };
    // Heights are rounded with halves going to the even number and are at least 1: at half size 5
    // gives 2.5 and so 2, 3 gives 1.5 and so 2, 1 gives 0.5 and is raised to 1. Smaller pictures
    // are not enlarged.
    for (const auto& c : cases) EXPECT_EQ(grab_size(c.in, 640), c.out) << c.in.width() << "x" << c.in.height();

    Rig rig;
    rig.source->frame_size = cv::Size(1280, 5);
    rig.grabber->request(0);
    ASSERT_TRUE(wait_until([&] { return rig.got->count() == 1; }));
    std::lock_guard lock(rig.got->m);
    EXPECT_EQ(rig.got->frames[0].second.size(), QSize(640, 2));
}

TEST(FrameGrabber, AFileThatCannotBeOpenedGivesNothing)
{
    // The file's own source, watched: the grabber has served its newest request once that
    // position was asked of it.
    struct Watched : FrameSource
    {
        std::unique_ptr<FrameSource> real;
        std::atomic<int>* asked;
        bool read_at(int ms, cv::Mat& frame) override
        {
            // A null `real` counts as a failed read.
            const bool read = real && real->read_at(ms, frame);
            *asked = ms;
            return read;
        }
    };
    std::atomic<int> frames{0};
    std::atomic<int> asked{-1};
    {
        FrameGrabber grabber(
            QStringLiteral("/nonexistent/clip.mp4"),
            [&](int, const QImage&) {
                ++frames;
                return true;
            },
            640, [&](const QString& path) {
                auto watched = std::make_unique<Watched>();
                watched->real = open_frame_source(path);
                watched->asked = &asked;
                return std::unique_ptr<FrameSource>(std::move(watched));
            });
        // The earlier positions may be skipped, but the last one, 400, has to be tried, so that is
        // the one waited for.
        for (int ms = 0; ms < 500; ms += 100) grabber.request(ms);
        ASSERT_TRUE(test::wait_until([&] { return asked.load() == 400; }));
        grabber.stop();
    }
    EXPECT_EQ(frames.load(), 0);
}

// The strip drawn with a palette whose three roles are told apart easily.
QImage draw_strip(const std::function<void(TrimStrip&)>& setup)
{
    TrimStrip strip;
    QPalette pal = strip.palette();
    // Red is the track, green the kept stretch and blue the playhead, as the tests below name
    // them.
    pal.setColor(QPalette::Mid, QColor(255, 0, 0));
    pal.setColor(QPalette::Highlight, QColor(0, 255, 0));
    pal.setColor(QPalette::Text, QColor(0, 0, 255));
    strip.setPalette(pal);
    strip.resize(200, 14);
    setup(strip);
    QImage image(strip.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    // render() paints the widget without putting it on the screen.
    strip.render(&image);
    return image;
}

TEST(TrimStrip, DrawsTrackStretchAndPlayhead)
{
    const QColor track(255, 0, 0), kept(0, 255, 0), head(0, 0, 255);

    const QImage first = draw_strip([](TrimStrip&) {});
    EXPECT_EQ(first.height(), 14);
    EXPECT_EQ(first.pixelColor(100, 7), kept);   // the whole bar is kept
    EXPECT_EQ(first.pixelColor(0, 7), head);     // half the playhead at the left edge
    EXPECT_EQ(first.pixelColor(1, 7), kept);
    EXPECT_EQ(first.pixelColor(0, 1), head);     // it stands out of the track
    EXPECT_NE(first.pixelColor(100, 1), kept);   // above the track: the background
    EXPECT_NE(first.pixelColor(100, 1), head);

    // 1000 over 200 pixels is 5 a pixel: the stretch 250 to 500 covers pixels 50 to 100, and the
    // playhead at 750 is centred on 150, taking pixels 149 and 150.
    const QImage stretch = draw_strip([](TrimStrip& s) { s.set_state(1000, 250, 500, 750); });
    EXPECT_EQ(stretch.pixelColor(20, 7), track);
    EXPECT_EQ(stretch.pixelColor(75, 7), kept);
    EXPECT_EQ(stretch.pixelColor(120, 7), track);
    EXPECT_EQ(stretch.pixelColor(149, 7), head);
    EXPECT_EQ(stretch.pixelColor(150, 12), head);

    // A total of 0 draws as 1; a start at or after the end leaves a 2-pixel mark at the start.
    EXPECT_EQ(draw_strip([](TrimStrip& s) { s.set_state(0, 0, 1, 1); }), draw_strip([](TrimStrip& s) {
                  s.set_state(1, 0, 1, 1);
              }));
    // 400 of 1000 lands on pixel 80, so the mark is pixels 80 and 81; the track is probed a little
    // away from both edges.
    for (const auto& [start, end] : std::vector<std::pair<int, int>>{{400, 400}, {400, 100}}) {
        const QImage mark = draw_strip([&](TrimStrip& s) { s.set_state(1000, start, end, 0); });
        EXPECT_EQ(mark.pixelColor(80, 7), kept) << start << " " << end;
        EXPECT_EQ(mark.pixelColor(81, 7), kept) << start << " " << end;
        EXPECT_EQ(mark.pixelColor(78, 7), track) << start << " " << end;
        EXPECT_EQ(mark.pixelColor(83, 7), track) << start << " " << end;
    }
}

} // namespace
} // namespace veilmark
