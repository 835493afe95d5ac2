/*
 * Fills the setup page's list by file dialog, drops and direct calls, then checks which rows
 * appear and what they show once the probes have answered. Most page tests use fakes whose media
 * gate holds the probes back: a test closes it, changes or destroys the page, opens it and waits
 * for the answers. That order makes otherwise chance timings repeatable. The thumbnail tests call
 * the probe functions directly, and the last test joins page and real probes over files made with
 * ffmpeg. The stored settings are shared, so page tests clear them first.
 */
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QListWidgetItem>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_photos.h"
#include "ui/dialog_seam.h"
#include "ui/setup_page.h"
#include "ui/setup_probes.h"
#include "ui/theme.h"
#include "ui/setup_fakes.h"

namespace veilmark {
namespace {

using test::take_warnings;
using test::wait_until;

// Wipes the stored settings and syncs at once, so a page built next starts from defaults.
void clear_settings()
{
    QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
    s.clear();
    s.sync();
}

// The list's answers during the drag; what the drop did is read from the rows and warnings
// instead.
struct DragResult
{
    bool enter_accepted = false;
    bool move_accepted = false;
};

// Drags the URLs over the list and drops them, as a file manager or a browser would.
DragResult drag_and_drop(QueueListWidget* list, const QList<QUrl>& urls)
{
    // The events below only point at this object. It can live on the stack because sendEvent
    // returns after the event has been handled.
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint pos = list->viewport()->rect().center();
    DragResult result;
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, the part of a scrolling view that receives drag events.
    QApplication::sendEvent(list->viewport(), &enter);
    result.enter_accepted = enter.isAccepted();
    QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    result.move_accepted = move.isAccepted();
    // Sent even when the enter or move was refused, so the drop handler is tested on its own as
    // well.
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    return result;
}

QList<QUrl> local(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    return urls;
}

// Holds the fakes but no page: each test sets up the fakes first and then builds its own page from
// them.
class AddingFiles : public ::testing::Test
{
protected:
    void SetUp() override { clear_settings(); }
    std::shared_ptr<test::FakeProbes> fakes = test::fake_probes();
};

TEST_F(AddingFiles, DialogAndDropRoads)
{
    SetupPage page(fakes->make(fakes));
    std::vector<dialogs::FileRequest> asked;
    // Five paths, two of them the same text, so four rows are expected with notes.txt last, at
    // index 3.
    QStringList answer{QStringLiteral("/m/a.mp4"), QStringLiteral("/m/a.mp4"), QStringLiteral("/m/A.mp4"),
                       QStringLiteral("/m//a.mp4"), QStringLiteral("/m/notes.txt")};
    {
        // Only the file request handler is filled in; this road opens no other dialog or menu.
        dialogs::ScopedDialogScript script({{}, {}, [&](const dialogs::FileRequest& r) {
                                                asked.push_back(r);
                                                return answer;
                                            }});
        page.files()->btn_add->click();
        page.files()->btn_add->click();  // the same files again add nothing
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, dialogs::FileKind::OpenFiles);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Select videos or images"));
    EXPECT_EQ(asked[0].filter, MEDIA_FILE_FILTER());
    EXPECT_EQ(asked[0].dir, QString());
    // Exact text: case and separators make other rows; the dialog road checks no extension.
    EXPECT_EQ(page.files()->queue_count(), 4);
    EXPECT_EQ(page.files()->input_path(3), QStringLiteral("/m/notes.txt"));
    // Neither the repeated paths nor the text file raises a warning on this road.
    EXPECT_TRUE(take_warnings(page).isEmpty());

    QTemporaryDir dir;
    const QString folder = dir.path();
    // A folder is a local URL like any other while dragged; it is turned down only at the drop.
    auto result = drag_and_drop(page.files()->queue_list, local({folder}));
    EXPECT_TRUE(result.enter_accepted);
    EXPECT_EQ(take_warnings(page), QStringList{QStringLiteral("No supported videos or images in the dropped items.")});

    const QString clip = QDir(folder).filePath(QStringLiteral("clip.MP4"));
    // One usable file is enough: the folder is passed over and the clip becomes the fifth row. The
    // extension matches in capitals, and the file need not exist, as nothing creates it here.
    drag_and_drop(page.files()->queue_list, local({folder, clip}));
    EXPECT_EQ(page.files()->queue_count(), 5);
    EXPECT_EQ(page.files()->queue_list->item(4)->text(), QStringLiteral("Ready: clip.MP4"));
    EXPECT_EQ(page.files()->item(4).status, QueueStatus::pending);

    // A browser's link is accepted while dragged, then refused.
    result = drag_and_drop(page.files()->queue_list, {QUrl(QStringLiteral("https://example.org/video.mp4"))});
    EXPECT_TRUE(result.enter_accepted);
    EXPECT_TRUE(result.move_accepted);
    EXPECT_EQ(take_warnings(page), QStringList{QStringLiteral("No supported videos or images in the dropped items.")});

    // Plain text is not even accepted while dragged.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.files()->queue_list->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());

    // While a row is in work, drops are refused first of all.
    page.files()->set_status(0, QueueStatus::analyzing);
    // The clip alone would be welcome and the folder would bring the other warning, so this
    // message shows that the busy check comes first.
    drag_and_drop(page.files()->queue_list, local({QStringLiteral("/m/new.mp4"), folder}));
    EXPECT_EQ(take_warnings(page), QStringList{QStringLiteral("Cannot add files while processing.")});
    EXPECT_EQ(page.files()->queue_count(), 5);
}

TEST_F(AddingFiles, TheListShowsItselfAsTheDropTargetWhileFilesAreHeldOverIt)
{
    // The accent comes from the palette, so both themes are tried.
    for (const bool dark : {false, true}) {
        // Set before the page is built and before the accent is read from the palette.
        detail::set_dark(dark);
        SetupPage page(fakes->make(fakes));
        page.resize(1000, 720);
        page.show();
        QApplication::processEvents();
        QueueListWidget* list = page.files()->queue_list;
        const QColor accent = QApplication::palette().color(QPalette::Highlight);
        // Pixels of the list's frame in the accent: its drawn edge.
        auto accent_pixels = [&] {
            const QImage img = list->viewport()->grab().toImage();
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == accent;
            return n;
        };
        EXPECT_FALSE(list->drop_highlight());
        // The idle list may already hold some accent pixels, so later counts are compared with
        // this one and not with zero.
        const int idle = accent_pixels();

        QMimeData mime;
        mime.setUrls(local({QStringLiteral("/m/a.mp4")}));
        const QPoint pos = list->viewport()->rect().center();
        // This event object is sent a second time below, after the leave, to light the list again.
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        EXPECT_TRUE(list->drop_highlight());
        // The margin of 200 asks for a real edge around the list and not a few stray pixels.
        EXPECT_GT(accent_pixels(), idle + 200);
        test::save_shot(&page, QStringLiteral("setup_drop_target_") + (dark ? "dark" : "light"));

        // Carried away again, the list is plain.
        QDragLeaveEvent leave;
        QApplication::sendEvent(list->viewport(), &leave);
        EXPECT_FALSE(list->drop_highlight());
        EXPECT_EQ(accent_pixels(), idle);

        // Dropped, likewise; and plain text never lights it.
        QApplication::sendEvent(list->viewport(), &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        // A drop arrives without a leave event, so it has to put the highlight out by itself.
        EXPECT_FALSE(list->drop_highlight());
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QDragEnterEvent text_enter(pos, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &text_enter);
        EXPECT_FALSE(list->drop_highlight());
    }
    // The theme choice outlives the page, so it is withdrawn for the tests that follow. The loop
    // has no ASSERT that could return before this line.
    detail::set_dark(std::nullopt);
}

TEST_F(AddingFiles, TwoHundredFilesListAtOnceAndTwoWorkersServeThem)
{
    // Closed before any row exists, so no probe can answer while the list is being filled.
    fakes->media_gate.close();
    SetupPage page(fakes->make(fakes));
    QStringList dropped, chosen;
    // Each pass adds a video and a picture to both lists, so even rows are videos and odd rows are
    // pictures.
    for (int i = 0; i < 100; ++i) {
        dropped << QStringLiteral("/drop/clip%1.mp4").arg(i) << QStringLiteral("/drop/pic%1.png").arg(i);
        chosen << QStringLiteral("/pick/clip%1.mp4").arg(i) << QStringLiteral("/pick/pic%1.png").arg(i);
    }
    drag_and_drop(page.files()->queue_list, local(dropped));
    {
        dialogs::ScopedDialogScript script({{}, {}, [&](const dialogs::FileRequest&) { return chosen; }});
        page.files()->btn_add->click();
    }
    // The third road. Three roads of 200 files each make the 600 rows expected below.
    for (int i = 0; i < 100; ++i) {
        page.files()->add_analyzed_item(QStringLiteral("/project/clip%1.mp4").arg(i));
        page.files()->add_analyzed_item(QStringLiteral("/project/pic%1.png").arg(i));
    }
    // Every row is listed before the first answer.
    ASSERT_EQ(page.files()->queue_count(), 600);
    // Rows without an answer hold no meta at all, which differs from a meta of zeros.
    for (int i = 0; i < 600; ++i) EXPECT_EQ(page.files()->item(i).meta, std::nullopt);

    fakes->media_gate.open();
    // Size and thumbnail reach a row separately, so both are awaited.
    ASSERT_TRUE(wait_until([&] {
        for (int i = 0; i < page.files()->queue_count(); ++i)
            if (!page.files()->item(i).meta || page.files()->queue_list->item(i)->icon().isNull()) return false;
        return true;
    }));
    // No probe ran on the GUI thread, at most two ran together, and the same two threads served
    // all 600 files.
    EXPECT_EQ(fakes->on_gui.load(), 0);
    EXPECT_LE(fakes->most_busy.load(), 2);
    EXPECT_EQ(fakes->media_threads.size(), 2u);
    // The first dropped file is a video, with a length of 12 seconds; the next is a picture, whose
    // length is 0.
    EXPECT_EQ(page.files()->item(0).meta, (MediaMeta{640, 360, 12.0}));
    EXPECT_EQ(page.files()->item(1).meta, (MediaMeta{400, 300, 0.0}));
    // Videos only are asked about HDR.
    EXPECT_EQ(fakes->hdr_calls.load(), 300);
    EXPECT_EQ(page.files()->queue_list->item(1)->text(), QString::fromUtf8("Ready: pic0.png   ·   400×300"));
    // Rows 0 to 199 were dropped and 200 to 399 chosen, so 400 is the first one added as already
    // analyzed, and it reads "To review" instead of "Ready".
    EXPECT_EQ(page.files()->queue_list->item(400)->text(), QString::fromUtf8("To review: clip0.mp4   ·   640×360  ·  0:12"));
}

TEST_F(AddingFiles, AnswersFindTheirRowByPath)
{
    fakes->media_gate.close();
    // Prepared before the page exists, so the workers never see the map change.
    fakes->hdr_of[QStringLiteral("/m/b.mp4")] = QStringLiteral("hlg");
    SetupPage page(fakes->make(fakes));
    drag_and_drop(page.files()->queue_list, local({QStringLiteral("/m/a.mp4"), QStringLiteral("/m/b.mp4"),
                                          QStringLiteral("/m/c.mp4")}));
    drag_and_drop(page.files()->queue_list, local({QStringLiteral("/m/b.mp4")}));  // no second row, no second probe
    // Removing row 0 moves the others up. After both removals and the new drop, c.mp4 is row 0 and
    // b.mp4 row 1, so an answer matched by its old row number would land on the wrong file.
    page.files()->queue_list->setCurrentRow(0);
    page.files()->remove_selected();  // a.mp4 goes before its answers
    page.files()->queue_list->setCurrentRow(0);
    page.files()->remove_selected();  // b.mp4 too...
    drag_and_drop(page.files()->queue_list, local({QStringLiteral("/m/b.mp4")}));  // ...and comes back before its answers
    ASSERT_EQ(page.files()->queue_count(), 2);

    fakes->media_gate.open();
    // A video takes three probes: size, HDR kind and thumbnail. Four listings count (a, b, c and b
    // again), which makes 12; the removed rows are probed too, and the repeated drop is not.
    ASSERT_TRUE(wait_until([&] { return fakes->media_calls_done.load() >= 3 * 4; }));
    // Each answer reaches the page on its own after its probe has counted itself done, so the
    // test waits for every one it reads: sizes, the HDR kind and the thumbnail.
    ASSERT_TRUE(wait_until([&] {
        return page.files()->item(0).meta && page.files()->item(1).meta && page.files()->item(1).hdr == QStringLiteral("hlg") &&
               !page.files()->queue_list->item(1)->icon().isNull();
    }));
    EXPECT_EQ(page.files()->queue_count(), 2);
    EXPECT_EQ(page.files()->input_path(0), QStringLiteral("/m/c.mp4"));
    EXPECT_EQ(page.files()->item(0).meta, (MediaMeta{640, 360, 12.0}));
    EXPECT_EQ(page.files()->queue_list->item(1)->text(),
              QString::fromUtf8("Ready: b.mp4   ·   640×360  ·  0:12   ·   HDR, colours converted"));
    EXPECT_FALSE(page.files()->queue_list->item(1)->icon().isNull());

    // Clearing while the workers run leaves the list empty.
    fakes->media_gate.close();
    drag_and_drop(page.files()->queue_list, local({QStringLiteral("/m/d.mp4")}));
    page.files()->clear_queue();
    // Counted before the gate opens: a probe let through may finish before the next line.
    const int done_before = fakes->media_calls_done.load();
    fakes->media_gate.open();
    // The three probes of d.mp4, whose row has already gone.
    ASSERT_TRUE(wait_until([&] { return fakes->media_calls_done.load() >= done_before + 3; }));
    // Lets answers still in the event queue arrive, so that one bringing a row back would show in
    // the counts below.
    QApplication::processEvents();
    EXPECT_EQ(page.files()->queue_count(), 0);
    EXPECT_EQ(page.files()->queue_list->count(), 0);
}

// The two rounds differ in when the page goes: before the probes can finish, or once some of their
// answers are on the way.
TEST_F(AddingFiles, APageDestroyedMidProbeHearsNothing)
{
    fakes->media_gate.close();
    for (int round = 0; round < 2; ++round) {
        auto page = std::make_unique<SetupPage>(fakes->make(fakes));
        for (int i = 0; i < 20; ++i) page->files()->add_analyzed_item(QStringLiteral("/m/f%1.mp4").arg(i));
        // Both workers are now inside a probe, held by the gate.
        ASSERT_TRUE(wait_until([&] { return fakes->busy.load() == 2; }));
        if (round == 0) {
            // The gate is still closed here, so the page's destructor must not wait for its
            // workers: it would hang.
            page.reset();  // destroyed while both workers wait inside a probe
            fakes->media_gate.open();
        } else {
            // Answers already queued for the page when it goes.
            fakes->media_gate.open();
            ASSERT_TRUE(wait_until([&] { return fakes->media_calls_done.load() > 6; }));
            page.reset();
        }
        // The workers have to be idle before the gate closes again, or the next round would begin
        // with old probes held in it.
        ASSERT_TRUE(wait_until([&] { return fakes->busy.load() == 0; }));
        // Anything still queued is handled now, with the page gone; an answer that reached for it
        // would fail here.
        QApplication::processEvents();
        fakes->media_gate.close();
    }
    // Left open so that no worker stays blocked when the test ends.
    fakes->media_gate.open();
}

// The box is 64 by 40. Stills only shrink, so 32x20 stays as it is, while a video of that size
// grows to 64x40. Rounding differs too: 100x40 scales to a height of 25.6, which is 26 for a still
// and 25 for a video. At 5000x10 the height would be 0.128 and is kept at 1.
TEST(Thumbnails, SizesFitTheBox)
{
    const struct {
        QSize in, still, video;
    } cases[] = {
        {{1920, 1080}, {64, 36}, {64, 36}}, {{1080, 1920}, {22, 40}, {22, 40}}, {{640, 480}, {53, 40}, {53, 40}},
        {{32, 20}, {32, 20}, {64, 40}},     {{4000, 3000}, {53, 40}, {53, 40}}, {{100, 40}, {64, 26}, {64, 25}},
        {{50, 30}, {50, 30}, {64, 38}},     {{5000, 10}, {64, 1}, {64, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setup_probes::still_thumb_size(c.in), c.still) << c.in.width() << "x" << c.in.height();
        EXPECT_EQ(setup_probes::video_thumb_size(c.in), c.video) << c.in.width() << "x" << c.in.height();
    }
}

// A camera's JPEG, stored sideways with the orientation that turns it upright: its thumbnail is
// the picture upright at the thumbnail size of the upright picture.
TEST(Thumbnails, ATurnedJpegPhotoIsShrunkUprightToItsSize)
{
    QTemporaryDir dir;
    // 600x800 upright: red along the top, blue in the bottom right corner.
    cv::Mat upright(800, 600, CV_8UC3, cv::Scalar(90, 120, 150));
    // OpenCV orders the channels blue, green, red, so this is red and the next one blue.
    upright(cv::Rect(0, 0, 600, 200)).setTo(cv::Scalar(0, 0, 255));
    upright(cv::Rect(400, 600, 200, 200)).setTo(cv::Scalar(255, 0, 0));
    // In EXIF, 1 is upright as stored, 3 is a half turn, and 6 and 8 are quarter turns that swap
    // width and height.
    for (const int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        const QString path = dir.filePath(QStringLiteral("o%1.jpg").arg(orientation));
        ASSERT_TRUE(test::save_tagged_jpeg(upright, orientation, path));
        const auto thumb = setup_probes::still_thumbnail(path);
        ASSERT_TRUE(thumb);
        // 800 shrinks to 40, a factor of 20, so 600 becomes 30. Left sideways, the 800x600 picture
        // would give 53x40 instead.
        EXPECT_EQ(thumb->size(), QSize(30, 40));
        EXPECT_EQ(thumb->format(), QImage::Format_RGB888);
        // Times 20, this point is (300, 80) in the red band, and the next is (520, 720) in the
        // blue corner. No other turn puts both colours there.
        const QColor red = thumb->pixelColor(15, 4);
        const QColor blue = thumb->pixelColor(26, 36);
        // Loose limits, since JPEG and the shrinking both shift colours a little.
        EXPECT_TRUE(red.red() > 180 && red.blue() < 80) << red.name().toStdString();
        EXPECT_TRUE(blue.blue() > 180 && blue.red() < 80) << blue.name().toStdString();
    }
}

TEST(Thumbnails, RealFilesGiveOpaqueRgbPictures)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    // A half-transparent PNG and a palette PNG.
    QImage alpha(200, 100, QImage::Format_ARGB32);
    // Fully transparent blue; the painter then covers the left half with opaque red.
    alpha.fill(QColor(0, 0, 255, 0));
    {
        QPainter p(&alpha);
        p.fillRect(0, 0, 100, 100, QColor(255, 0, 0, 255));
    }
    ASSERT_TRUE(alpha.save(d.filePath(QStringLiteral("alpha.png"))));
    QImage palette(30, 20, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(10, 200, 30), qRgb(250, 250, 0)});
    // Index 1 of the colour table is the yellow looked for below.
    palette.fill(1);
    ASSERT_TRUE(palette.save(d.filePath(QStringLiteral("palette.png"))));

    const auto a = setup_probes::still_thumbnail(d.filePath(QStringLiteral("alpha.png")));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), QSize(64, 32));
    EXPECT_EQ(a->format(), QImage::Format_RGB888);
    EXPECT_FALSE(a->hasAlphaChannel());
    // The scale is 200 / 64 = 3.125, so this is about x = 31, in the red half. The next point,
    // about x = 187, lies in the transparent half, where only opacity is checked.
    EXPECT_EQ(a->pixelColor(10, 16), QColor(255, 0, 0));
    EXPECT_EQ(a->pixelColor(60, 16).alpha(), 255);

    const auto pal = setup_probes::still_thumbnail(d.filePath(QStringLiteral("palette.png")));
    ASSERT_TRUE(pal);
    // Already inside the box, so it is not scaled and its colour can be compared exactly.
    EXPECT_EQ(pal->size(), QSize(30, 20));
    EXPECT_EQ(pal->format(), QImage::Format_RGB888);
    EXPECT_EQ(pal->pixelColor(5, 5), QColor(250, 250, 0));

    // A file that is absent or cannot be decoded gives an empty result, whatever its extension
    // says.
    EXPECT_FALSE(setup_probes::still_thumbnail(d.filePath(QStringLiteral("none.png"))));
    QFile junk(d.filePath(QStringLiteral("junk.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    EXPECT_FALSE(setup_probes::still_thumbnail(junk.fileName()));
    EXPECT_FALSE(setup_probes::video_thumbnail(junk.fileName()));

    const QString wide = d.filePath(QStringLiteral("wide.mp4"));
    const QString tiny = d.filePath(QStringLiteral("tiny.mp4"));
    // Two frames are enough here: 0.4 seconds at 5 frames a second.
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=5:duration=0.4", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", wide}));
    ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x20:rate=5:duration=0.4", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv444p", tiny}));
    const auto w = setup_probes::video_thumbnail(wide);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), QSize(64, 36));
    EXPECT_EQ(w->format(), QImage::Format_RGB888);
    const auto t = setup_probes::video_thumbnail(tiny);
    ASSERT_TRUE(t);
    // Scaled up to fill the box, unlike a still of 32x20.
    EXPECT_EQ(t->size(), QSize(64, 40));
}

// The engine's own probes over real files: sizes, lengths, HDR kinds and thumbnails.
TEST(AddingRealFiles, RowsFillInFromTheEngineProbes)
{
    // This test has no fixture, so it clears the settings itself.
    clear_settings();
    QTemporaryDir dir;
    const QDir d(dir.path());
    // With a transfer curve the clip is 10-bit and tagged BT.2020; with an empty one it is plain
    // 8-bit without colour tags.
    auto clip = [&](const QString& name, const QString& trc) {
        QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=1"};
        if (!trc.isEmpty()) args += {"-color_trc", trc, "-color_primaries", "bt2020", "-colorspace", "bt2020nc"};
        args += {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", trc.isEmpty() ? "yuv420p" : "yuv420p10le",
                 d.filePath(name)};
        return test::ffmpeg(args);
    };
    // This curve is the one reported as "pq", and arib-std-b67 as "hlg".
    ASSERT_TRUE(clip(QStringLiteral("pq.mp4"), QStringLiteral("smpte2084")));
    ASSERT_TRUE(clip(QStringLiteral("hlg.mkv"), QStringLiteral("arib-std-b67")));
    ASSERT_TRUE(clip(QStringLiteral("sdr.mov"), QString()));
    QImage photo(120, 90, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(photo.save(d.filePath(QStringLiteral("photo.jpg"))));

    // Built without fakes, so the page uses its real probes.
    SetupPage page;
    // gone.mp4 is never created: a drop goes by the name, so it still gets a row.
    const QStringList names{QStringLiteral("pq.mp4"), QStringLiteral("hlg.mkv"), QStringLiteral("sdr.mov"),
                            QStringLiteral("photo.jpg"), QStringLiteral("gone.mp4")};
    QStringList paths;
    for (const QString& n : names) paths << d.filePath(n);
    drag_and_drop(page.files()->queue_list, local(paths));
    ASSERT_EQ(page.files()->queue_count(), 5);
    // Rows 0 to 3 need a size and a thumbnail. Row 4 can have no thumbnail, so only its meta is
    // awaited. The longer limit leaves time for real decoding.
    ASSERT_TRUE(wait_until([&] {
        for (int i = 0; i < 4; ++i)
            if (!page.files()->item(i).meta || page.files()->queue_list->item(i)->icon().isNull()) return false;
        return page.files()->item(1).hdr == QStringLiteral("hlg") && page.files()->item(0).hdr == QStringLiteral("pq") &&
               page.files()->item(4).meta.has_value();
    }, 60000));
    EXPECT_EQ(page.files()->item(2).hdr, QString());
    EXPECT_EQ(page.files()->item(3).hdr, QString());
    EXPECT_EQ(page.files()->item(3).meta, (MediaMeta{120, 90, 0.0}));
    // A probe that fails still answers, with zeros. The row then counts as answered, and its text
    // leaves out size and length.
    EXPECT_EQ(page.files()->item(4).meta, (MediaMeta{0, 0, 0.0}));
    EXPECT_TRUE(page.files()->queue_list->item(4)->icon().isNull());
    EXPECT_EQ(page.files()->queue_list->item(0)->text(),
              QString::fromUtf8("Ready: pq.mp4   ·   320×240  ·  0:01   ·   HDR, colours converted"));
    EXPECT_EQ(page.files()->queue_list->item(3)->text(), QString::fromUtf8("Ready: photo.jpg   ·   120×90"));
    EXPECT_EQ(page.files()->queue_list->item(4)->text(), QStringLiteral("Ready: gone.mp4"));

    // The style sheet belongs to the whole application, so it is changed only for the picture and
    // then put back.
    const QString saved_sheet = qApp->styleSheet();
    qApp->setStyleSheet(detail::stylesheet());
    page.resize(1000, 640);
    page.show();
    QApplication::processEvents();
    test::save_shot(&page, QStringLiteral("setup_list_thumbnails"));
    qApp->setStyleSheet(saved_sheet);
}

} // namespace
} // namespace veilmark
