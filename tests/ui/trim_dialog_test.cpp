/*
 * Drives the trim dialog through its slider, buttons and keys and reads back the marks in
 * milliseconds and the kept stretch in seconds. All tests but the last give it a fake frame source
 * that needs no video file and reports when it is destroyed; the last one opens a real clip made
 * on the spot. The mark buttons take the playhead's position, so a test moves the slider first and
 * clicks afterwards. A missing stretch means the whole video, and a missing end means up to the
 * end of the video.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/shots.h"
#include "support/test_env.h"
#include "support/toasts.h"
#include "ui/setup_fakes.h"
#include "ui/theme.h"
#include "ui/trim_dialog.h"

namespace veilmark {
namespace {

using test::take_toasts;
using test::take_warnings;
using test::ToastText;
using test::wait_until;

// Shared by the test and the source, so that it can still be read once the source is gone. The
// members are atomic so that a test can poll them while the source is in use on another thread.
struct Source
{
    std::atomic<bool> released{false};
    std::atomic<int> reads{0};
};

// A source that hands out a 1280 x 720 picture for any position.
FrameSourceFactory fake_source(std::shared_ptr<Source> state)
{
    struct Impl : FrameSource
    {
        std::shared_ptr<Source> s;
        explicit Impl(std::shared_ptr<Source> st) : s(std::move(st)) {}
        // Set on destruction, so true means that the source is really gone and not merely asked to
        // stop.
        ~Impl() override { s->released = true; }
        bool read_at(int, cv::Mat& frame) override
        {
            ++s->reads;
            // Rows come before columns, so this is 1280 wide and 720 high. A new picture is made
            // at each read, so no two reads share pixels.
            frame = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(30, 120, 200));
            return true;
        }
    };
    // Holds the shared state by value, so the factory can be called long after this function has
    // returned.
    return [state](const QString&) { return std::make_unique<Impl>(state); };
}

struct Dialog
{
    // Must stay above the dialog: members are made in this order and the dialog's factory is built
    // from it. On the way out the dialog goes first.
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::unique_ptr<TrimDialog> dialog;
    Dialog(double duration, double fps, std::optional<TrimSpan> trim = std::nullopt)
        : dialog(std::make_unique<TrimDialog>(QStringLiteral("/v/clip.mp4"), duration, fps, trim,
                                              QStringLiteral("clip.mp4"), nullptr, fake_source(source)))
    {
    }
    TrimDialog* operator->() { return dialog.get(); }
    void at(int ms) { dialog->slider()->setValue(ms); }
};

TEST(TrimDialog, FrameStepFollowsTheDeclaredRate)
{
    // The step is 1000 / fps rounded to whole milliseconds: 24 gives 41.67 and so 42, 60 gives
    // 16.67 and so 17. A rate of zero, below zero or not a number falls back to 33, and a very
    // high one stays at 1, as a step of 0 would not move the slider.
    const struct {
        double fps;
        int ms;
    } cases[] = {{25, 40}, {30, 33}, {24, 42}, {60, 17}, {0, 33}, {-5, 33}, {std::nan(""), 33}, {2000, 1},
                 {1e9, 1}};
    for (const auto& c : cases) EXPECT_EQ(TrimDialog::frame_ms_for(c.fps), c.ms) << c.fps;
    Dialog d(60.0, 25.0);
    EXPECT_EQ(d->slider()->singleStep(), 40);
    EXPECT_EQ(d->slider()->pageStep(), 1000);
    EXPECT_EQ(d->slider()->maximum(), 60000);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Trim clip.mp4"));
}

TEST(TrimDialog, OpensOnTheRowsStretch)
{
    Dialog whole(60.0, 25.0);
    EXPECT_EQ(whole->start_ms(), 0);
    EXPECT_EQ(whole->end_ms(), 60000);
    EXPECT_EQ(whole->range_label()->text(), QStringLiteral("Keeping the whole video."));
    EXPECT_EQ(whole->trim(), std::nullopt);

    // With a start only, the playhead opens on the start mark, and the kept length is 60 - 12.5 =
    // 47.5 s.
    Dialog later(60.0, 25.0, TrimSpan{12.5, std::nullopt});
    EXPECT_EQ(later->slider()->value(), 12500);
    EXPECT_EQ(later->pos_label()->text(), QStringLiteral("0:12.5"));
    EXPECT_EQ(later->trim(), (TrimSpan{12.5, std::nullopt}));
    EXPECT_EQ(later->range_label()->text(), QString::fromUtf8("Keeping 0:12.5 to 1:00.0  (0:47.5 of 1:00.0)"));

    // A start of one millisecond is less than a frame, yet it is kept and not taken for the whole
    // video.
    Dialog tiny(60.0, 25.0, TrimSpan{0.001, std::nullopt});
    EXPECT_EQ(tiny->trim(), (TrimSpan{0.001, std::nullopt}));

    // Marks go through seconds and back without moving.
    std::optional<TrimSpan> span = TrimSpan{1.001, 2.003};
    // Each pass turns the seconds into milliseconds and back, 1.001 to 1001 and again to 1.001. A
    // conversion that cut off instead of rounding could lose a millisecond on a pass, and ten
    // passes would add it up.
    for (int i = 0; i < 10; ++i) {
        Dialog again(60.0, 25.0, span);
        span = again->trim();
    }
    EXPECT_EQ(span, (TrimSpan{1.001, 2.003}));

    // A length of 0 still gives a duration of 1 ms.
    Dialog untitled(0.0, 0.0);
    EXPECT_EQ(untitled->duration_ms(), 1);
    TrimDialog nameless(QStringLiteral("/v/a.mp4"), 3.0, 0.0, std::nullopt, QString(), nullptr,
                        fake_source(std::make_shared<Source>()));
    EXPECT_EQ(nameless.windowTitle(), QStringLiteral("Trim video"));
}

TEST(TrimDialog, TheEndWithinOneFrameIsTheEndOfTheVideo)
{
    Dialog d(60.0, 25.0);
    // At 25 fps a frame is 40 ms and 60000 - 59960 = 40, so this counts as the end. The mark
    // itself stays at 59960; only the stretch handed out leaves the end open.
    d.at(59960);
    d->btn_end()->click();
    EXPECT_EQ(d->end_ms(), 59960);
    EXPECT_EQ(d->trim(), std::nullopt);
    // One millisecond earlier is 41 ms from the end, more than a frame, so the end is kept as a
    // real one.
    d.at(59959);
    d->btn_end()->click();
    EXPECT_EQ(d->trim(), (TrimSpan{0.0, 59.959}));
    d.at(5000);
    d->btn_start()->click();
    d.at(59960);
    d->btn_end()->click();
    EXPECT_EQ(d->trim(), (TrimSpan{5.0, std::nullopt}));
    EXPECT_EQ(d->range_label()->text(), QString::fromUtf8("Keeping 0:05.0 to 1:00.0  (0:55.0 of 1:00.0)"));

    // "Whole video" drops the marks and leaves the playhead where it is.
    d->btn_reset()->click();
    EXPECT_EQ(d->trim(), std::nullopt);
    EXPECT_EQ(d->slider()->value(), 59960);
}

// A mark closer than half a second to the other one is refused, and the toast says why: past
// the other mark, or on its own side but too close (on the other mark itself among them).
TEST(TrimDialog, MarksKeepHalfASecondApart)
{
    const QString start_after = QStringLiteral(
        "<b>Start is after the end</b> &nbsp; Set the start before where the kept part ends.");
    const QString end_before = QStringLiteral(
        "<b>End is before the start</b> &nbsp; Set the end after where the kept part begins.");
    const QString start_close = QStringLiteral(
        "<b>Too short to keep</b> &nbsp; Keep at least half a second: set the start a little earlier.");
    const QString end_close = QStringLiteral(
        "<b>Too short to keep</b> &nbsp; Keep at least half a second: set the end a little later.");
    struct Case
    {
        bool start; // the start mark is set at `at`, the other mark standing at 10000 ms
        int at;
        QString toast;
    };
    // The gaps on the right side of the other mark are 0 and 499 ms, just short of the 500 needed;
    // 10001 and 9999 are past it by one.
    for (const Case& c : {Case{true, 10001, start_after}, Case{true, 10000, start_close}, Case{true, 9501, start_close},
                          Case{false, 9999, end_before}, Case{false, 10000, end_close}, Case{false, 10499, end_close}}) {
        SCOPED_TRACE(c.at);
        Dialog d(60.0, 25.0);
        d.at(10000);
        (c.start ? d->btn_end() : d->btn_start())->click();
        // Empties the toasts of the setup click, so that the check below sees only what the
        // refused mark said.
        take_toasts(*d.dialog, ToastText::Markup);
        d.at(c.at);
        (c.start ? d->btn_start() : d->btn_end())->click();
        // A refused mark keeps its old value: the start stays at 0, the end at 60000.
        EXPECT_EQ(d->start_ms(), c.start ? 0 : 10000);
        EXPECT_EQ(d->end_ms(), c.start ? 10000 : 60000);
        EXPECT_EQ(take_toasts(*d.dialog, ToastText::Markup), QStringList{c.toast});
    }

    // Exactly 500 ms apart is accepted on either side, and no toast is shown.
    Dialog d(60.0, 25.0);
    d.at(10000);
    d->btn_end()->click();
    d.at(9500);
    d->btn_start()->click();
    EXPECT_EQ(d->start_ms(), 9500);
    // Without the reset the end would still stand at 10000, and a start at 10000 would be refused
    // as too close.
    d->btn_reset()->click();
    d.at(10000);
    d->btn_start()->click();
    d.at(10500);
    d->btn_end()->click();
    EXPECT_EQ(d->end_ms(), 10500);
    EXPECT_EQ(d->trim(), (TrimSpan{10.0, 10.5}));
    EXPECT_TRUE(take_toasts(*d.dialog, ToastText::Markup).isEmpty());
}

TEST(TrimDialog, KeysMoveThePlayheadAndSetTheMarks)
{
    Dialog d(60.0, 25.0);
    d->show();
    QApplication::setActiveWindow(d.dialog.get());
    ASSERT_TRUE(wait_until([&] { return d->isActiveWindow(); }, 2000));
    QSlider* slider = d->slider();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 40);
    // A page is 1000 ms, so 40 becomes 1040; page down and one step left then lead back over 40 to
    // 0.
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), 1040);
    QTest::keyClick(slider, Qt::Key_PageDown);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(slider->value(), 0);
    slider->setValue(2000);
    QTest::keyClick(slider, Qt::Key_I);
    EXPECT_EQ(d->start_ms(), 2000);
    slider->setValue(4000);
    QTest::keyClick(slider, Qt::Key_O);
    EXPECT_EQ(d->end_ms(), 4000);
    EXPECT_EQ(d->btn_start()->toolTip(), QStringLiteral("Start the video here  (I)"));
    EXPECT_EQ(d->btn_end()->toolTip(), QStringLiteral("End the video here  (O)"));
}

TEST(TrimDialog, EveryWayOfClosingStopsTheGrabber)
{
    const std::vector<std::pair<const char*, std::function<void(TrimDialog&)>>> ways{
        {"Cancel", [](TrimDialog& d) { d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click(); }},
        {"Escape", [](TrimDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close button", [](TrimDialog& d) { d.close(); }},
        {"OK", [](TrimDialog& d) { d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }},
    };
    for (const auto& [name, close] : ways) {
        Dialog d(60.0, 25.0, TrimSpan{3.0, 9.0});
        d->show();
        // A frame has to arrive first: it proves that a source was made, and only a source that
        // exists can report its release.
        ASSERT_TRUE(wait_until([&] { return !d->pixmap().isNull(); })) << name;
        close(*d.dialog);
        EXPECT_FALSE(d->isVisible()) << name;
        EXPECT_EQ(d->result(), std::string(name) == "OK" ? QDialog::Accepted : QDialog::Rejected) << name;
        // The dialog object is still alive here, so the release comes from the closing and not
        // from its destructor. It may follow a little later, hence the wait.
        ASSERT_TRUE(wait_until([&] { return d.source->released.load(); })) << name;
        // The stretch can still be read after closing, and cancelling does not clear it.
        EXPECT_EQ(d->trim(), (TrimSpan{3.0, 9.0})) << name;
    }
}

TEST(TrimDialog, ThePreviewScalesFromTheKeptFrame)
{
    Dialog d(60.0, 25.0);
    d->resize(900, 700);  // before any frame: nothing to scale
    EXPECT_TRUE(d->preview()->pixmap().isNull());
    d->show();
    ASSERT_TRUE(wait_until([&] { return !d->pixmap().isNull(); }));
    // The source's 1280 x 720 picture arrives at half its size, and this is the frame the dialog
    // keeps.
    EXPECT_EQ(d->pixmap().size(), QSize(640, 360));  // as delivered
    QApplication::processEvents();
    const QSize label = d->preview()->size();
    const QSize shown = d->preview()->pixmap().size();
    // The proportions are kept, so the picture fills the label in one direction; which one depends
    // on the label's shape.
    EXPECT_TRUE(shown.width() == label.width() || shown.height() == label.height());
    d->resize(700, 560);
    QApplication::processEvents();
    const QSize smaller = d->preview()->pixmap().size();
    EXPECT_LT(smaller.width(), shown.width());
    // The kept frame is untouched by the smaller window, so enlarging it again does not start from
    // an already shrunken picture.
    EXPECT_EQ(d->pixmap().size(), QSize(640, 360));
}

// The dialog on a real 60 s clip with both marks set, as the user sees it.
TEST(TrimDialog, PictureWithBothMarks)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("sixty.mp4"));
    // A key frame every 25 frames, one a second, keeps the decoding after a jump short.
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=60", "-c:v", "libx264",
                              "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", clip}));
    const QString saved_sheet = qApp->styleSheet();
    // The sheet belongs to the whole application, so the old one is saved and put back after the
    // dialog's block has ended.
    qApp->setStyleSheet(detail::stylesheet());
    {
        TrimDialog dialog(clip, 60.0, 25.0, TrimSpan{12.5, 41.2}, QStringLiteral("sixty.mp4"));
        int last_ms = -1;
        QObject::connect(&dialog, &TrimDialog::frameReady, [&](int ms, const QImage&) { last_ms = ms; });
        dialog.show();
        dialog.slider()->setValue(20000);
        // The frame at the newest position, after any older one still in hand.
        ASSERT_TRUE(wait_until([&] { return last_ms == 20000; }, 20000));
        // Lets the newest frame be painted before the picture is taken.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(dialog.range_label()->text(), QString::fromUtf8("Keeping 0:12.5 to 0:41.2  (0:28.7 of 1:00.0)"));
        test::save_shot(&dialog, QStringLiteral("trim_dialog_marks"));
    }
    qApp->setStyleSheet(saved_sheet);
}

} // namespace
} // namespace veilmark
