/*
 * Checks how still pictures are read into BGR pixels and how they become a one-frame analysis
 * result. The tests write real files into a temporary directory, pass the path to the analyzer and
 * compare pixels, faces or captured log lines. Most analysis tests replace the detector with a
 * fake engine, whose script answers by the size of the detector and of the image it is given, so
 * that merging, ids and scaling can be worked out by hand; the last two run without it. Qt's
 * global thread pool and the program directory belong to the whole process, so tests that hold or
 * change them must give them back before the next test runs.
 */
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <latch>
#include <thread>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/log.h"
#include "core/paths.h"
#include "detection/detection_size.h"
#include "detection/fake_detector.h"
#include "detection/image_analysis.h"
#include "support/test_env.h"
#include "support/test_photos.h"

namespace veilmark {
namespace {

using test::face_row;
using test::face_rows;

std::vector<std::string> analyzer_lines(const log::Capture& capture) { return capture.messages("analyzer"); }

// Matches any part of a message, so a caller may leave out the level at the front or end its text
// with a closing bracket to show that nothing more follows.
bool logged(const log::Capture& capture, const std::string& text)
{
    for (const std::string& m : analyzer_lines(capture))
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// The suffix of the name chooses the file format. A failed save is reported with EXPECT because
// ASSERT can't be used in a function that returns a value; the path comes back either way.
QString save_picture(const QTemporaryDir& dir, const QString& name, int w, int h, QColor colour = QColor(90, 120, 150))
{
    QImage image(w, h, QImage::Format_RGB888);
    // A new QImage holds uninitialised pixels, so the fill must come before the save.
    image.fill(colour);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

TEST(LoadImage, StoredPixelsAsBgr)
{
    QTemporaryDir dir;
    const QString path = save_picture(dir, "colour.png", 7, 5, QColor(200, 100, 50));
    const auto image = analyzer::load_image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type(), CV_8UC3);
    // Seven pixels of 3 bytes make 21 bytes a row, which a QImage pads to 24. A continuous matrix
    // has no such gap, so the padding must not be carried over.
    EXPECT_TRUE(image->isContinuous());
    EXPECT_EQ(image->size(), cv::Size(7, 5));
    // OpenCV indexes by row, then column: (4, 6) is the bottom right pixel of the 7x5 picture. Red
    // 200, green 100, blue 50 reads as 50, 100, 200 in BGR order.
    EXPECT_EQ(image->at<cv::Vec3b>(4, 6), cv::Vec3b(50, 100, 200));
    // A 108-megapixel photograph (432 MB decoded) is not refused by the reader's memory limit.
    const int limit = QImageReader::allocationLimit();
    // The limit is counted in megabytes, and 0 means that there is none.
    EXPECT_TRUE(limit == 0 || limit >= 1024) << limit;
}

TEST(LoadImage, AlphaIsDroppedAndGrayIsExpanded)
{
    QTemporaryDir dir;
    // This format is not premultiplied, so a pixel with alpha 0 keeps its red, green and blue. A
    // premultiplied one would hold zeros and leave nothing to check.
    QImage rgba(4, 4, QImage::Format_ARGB32);
    rgba.fill(QColor(200, 100, 50, 0));  // fully transparent, colour kept in the file
    rgba.setPixelColor(1, 1, QColor(10, 20, 30, 128));
    ASSERT_TRUE(rgba.save(dir.filePath("alpha.png")));
    const auto a = analyzer::load_image(dir.filePath("alpha.png"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->channels(), 3);
    EXPECT_EQ(a->at<cv::Vec3b>(0, 0), cv::Vec3b(50, 100, 200));  // not composited over black or white
    // Blended over black, alpha 128 would roughly halve these to 15, 10 and 5.
    EXPECT_EQ(a->at<cv::Vec3b>(1, 1), cv::Vec3b(30, 20, 10));

    QImage gray(3, 3, QImage::Format_Grayscale8);
    gray.fill(77);
    ASSERT_TRUE(gray.save(dir.filePath("gray.png")));
    const auto g = analyzer::load_image(dir.filePath("gray.png"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->at<cv::Vec3b>(2, 2), cv::Vec3b(77, 77, 77));
}

// Holds every thread of Qt's shared pool, as the window's painting and the image work of other
// threads may, until released; a task queued behind them waits as long. They give up after a
// minute, so that a read that waits for the pool fails rather than hangs.
class HeldPool
{
public:
    // Queues one task for each thread the pool may have and returns only when all of them have
    // reported in. From then on no thread is free, and whatever else is queued has to wait.
    HeldPool()
    {
        for (int i = 0; i < count_; ++i)
            pool_->start([this] {
                started_.release();
                // The wait is in milliseconds, and tryAcquire returns false when it runs out.
                // Several pool threads may set the flag at once, hence the atomic.
                if (!gate_.tryAcquire(1, 60000)) gave_up_ = true;
            });
        started_.acquire(count_);
    }
    // Covers a test that leaves early through a failed ASSERT: without it the tasks would stay
    // blocked and later use semaphores that no longer exist.
    ~HeldPool() { release(); }
    // Lets them go; true when they had given up waiting first.
    bool release()
    {
        // The flag lets the destructor run after an explicit release without opening the gate a
        // second time.
        if (!released_) gate_.release(count_);
        released_ = true;
        // The tasks use this object's members, so they must have ended before it is destroyed, and
        // gave_up_ is final only then. The wait covers everything in the global pool, not just the
        // tasks started here.
        pool_->waitForDone();
        return gave_up_;
    }

private:
    QThreadPool* pool_ = QThreadPool::globalInstance();
    // Members are initialised in the order of declaration, so pool_ must stay above this line.
    const int count_ = pool_->maxThreadCount();
    QSemaphore started_;
    QSemaphore gate_;
    std::atomic<bool> gave_up_{false};
    bool released_ = false;
};

TEST(LoadImage, APictureLargerThanABandIsReadWhileQtsSharedPoolIsBusy)
{
    // 700x500 pixels, each row and column of its own colour, so that a band put in the wrong
    // place or a seam between bands shows; Qt would convert a picture of this size on its pool.
    QTemporaryDir dir;
    const int w = 700, h = 500;
    QImage colours(w, h, QImage::Format_ARGB32);
    // Red follows the row, blue the column, and green and alpha mix in more. At x = 300, y = 260
    // the colour is red 4, green 174, blue 44 and alpha 52, each wrapped at 256.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) colours.setPixelColor(x, y, QColor(y % 256, (x + y / 2) % 256, x % 256, (x * 7) % 256));
    const struct
    {
        const char* name;
        QImage image;
    } cases[] = {
        {"opaque.png", colours.convertToFormat(QImage::Format_RGB32)},
        {"alpha.png", colours},
        {"gray.png", colours.convertToFormat(QImage::Format_Grayscale8)},
        {"indexed.png", colours.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8)},
        {"photo.jpg", colours.convertToFormat(QImage::Format_RGB32)},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.image.save(path)) << c.name;
        // The expected pixels come from the saved file and not from the source image, so the
        // losses of JPEG or of a 256-colour palette are on both sides of the comparison.
        const QImage stored(path);  // the stored colours, alpha left aside
        ASSERT_EQ(stored.size(), QSize(w, h)) << c.name;

        // Taken only after Qt has saved and read the file above, since Qt's own conversions may
        // need the pool that is now blocked.
        HeldPool held;
        const std::optional<cv::Mat> image = analyzer::load_image(path);
        EXPECT_FALSE(held.release()) << c.name << ": the picture was read only once Qt's pool was free";
        ASSERT_TRUE(image) << c.name;
        ASSERT_EQ(image->size(), cv::Size(w, h)) << c.name;
        EXPECT_TRUE(image->isContinuous()) << c.name;
        // Counting the differences gives one failure per picture instead of up to 350,000, one for
        // each pixel.
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QColor want = stored.pixelColor(x, y);
                wrong += image->at<cv::Vec3b>(y, x) != cv::Vec3b(want.blue(), want.green(), want.red()) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(LoadImage, ExifOrientationIsAppliedToThePixels)
{
    QTemporaryDir dir;
    // 40x20 upright: a red mark in the top left corner, a blue one in the bottom right.
    cv::Mat upright(20, 40, CV_8UC3, cv::Scalar(90, 120, 150));
    // Scalars are in BGR order, so (0, 0, 255) is red and (255, 0, 0) is blue.
    upright(cv::Rect(0, 0, 8, 6)).setTo(cv::Scalar(0, 0, 255));
    upright(cv::Rect(32, 14, 8, 6)).setTo(cv::Scalar(255, 0, 0));
    // Tag 1 is upright, 3 is upside down, and 6 and 8 are the quarter turns, where the stored
    // width and height are swapped. The result must be 40x20 for all four.
    for (const int orientation : {1, 3, 6, 8}) {
        const QString path = dir.filePath(QStringLiteral("o%1.jpg").arg(orientation));
        ASSERT_TRUE(test::save_tagged_jpeg(upright, orientation, path));
        const auto image = analyzer::load_image(path);
        ASSERT_TRUE(image) << orientation;
        ASSERT_EQ(image->size(), cv::Size(40, 20)) << orientation;
        // The averaged 6x4 area lies one pixel inside the 8x6 mark on every side, because JPEG
        // smears colour across edges. The wide thresholds allow for what remains of that.
        const cv::Scalar red = cv::mean((*image)(cv::Rect(1, 1, 6, 4)));
        const cv::Scalar blue = cv::mean((*image)(cv::Rect(33, 15, 6, 4)));
        EXPECT_TRUE(red[2] > 180 && red[0] < 80) << orientation << ": red at " << red;
        EXPECT_TRUE(blue[0] > 180 && blue[2] < 80) << orientation << ": blue at " << blue;
        // The size query must agree with the decoded picture, so it has to take the orientation
        // into account too.
        EXPECT_EQ(analyzer::image_size(path), QSize(40, 20)) << orientation;
        const AnalysisResult r = analyzer::analyze_image(path, {.skip_detection = true});
        EXPECT_EQ(r.width, 40) << orientation;
        EXPECT_EQ(r.height, 20) << orientation;
        EXPECT_TRUE(r.detection_skipped) << orientation;
        EXPECT_TRUE(r.copy().detection_skipped);
    }
    // A file that can't be read gives no size rather than an empty one.
    EXPECT_EQ(analyzer::image_size(dir.filePath(QStringLiteral("missing.jpg"))), std::nullopt);
}

// What the review's preview and its face pictures read a photo through: one decode while any
// of them holds it, the file as it is now.
TEST(LoadImage, ASharedPictureIsOneDecodeWhileHeldAndFollowsTheFile)
{
    QTemporaryDir dir;
    const QString path = save_picture(dir, QStringLiteral("shared.png"), 64, 48, QColor(10, 200, 30));

    // Two threads asking at once get one picture.
    std::shared_ptr<const cv::Mat> got[2];
    {
        // The latch keeps each thread from ending until both have their picture. Each writes only
        // its own element of got, and the joins make both visible here.
        std::latch both(2);
        std::thread a([&] {
            got[0] = analyzer::load_image_shared(path);
            both.arrive_and_wait();
        });
        std::thread b([&] {
            got[1] = analyzer::load_image_shared(path);
            both.arrive_and_wait();
        });
        a.join();
        b.join();
    }
    ASSERT_TRUE(got[0] && got[1]);
    // Compares addresses: equal pixels in two separate copies would not do.
    EXPECT_EQ(got[0].get(), got[1].get());
    // NORM_INF is the largest difference in any channel of any pixel, so 0.0 means that the two
    // pictures are identical.
    EXPECT_EQ(cv::norm(*got[0], *analyzer::load_image(path), cv::NORM_INF), 0.0);
    EXPECT_EQ(analyzer::load_image_shared(path).get(), got[0].get()) << "while it is held";

    // Written again under the same name: the new picture, the old one untouched for its holder.
    save_picture(dir, QStringLiteral("shared.png"), 32, 24, QColor(200, 20, 30));
    // The old picture is still held by got at this point, so a lookup that went by the path alone
    // would hand back the 64x48 one.
    const std::shared_ptr<const cv::Mat> rewritten = analyzer::load_image_shared(path);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->size(), cv::Size(32, 24));
    EXPECT_EQ(got[0]->size(), cv::Size(64, 48));
    EXPECT_EQ(got[0]->at<cv::Vec3b>(0, 0), cv::Vec3b(30, 200, 10));

    // The same pixels as load_image, however the decoder gives them.
    cv::Mat busy(50, 70, CV_8UC3);
    // The third channel passes 255 in places and wraps when narrowed to a byte: x = 69, y = 49
    // gives 116 * 4 = 464, stored as 208. Only a varied pattern is needed, as both readers see the
    // same file.
    for (int y = 0; y < busy.rows; ++y)
        for (int x = 0; x < busy.cols; ++x) busy.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 3, y * 5, (x ^ y) * 4);
    for (const char* name : {"busy.jpg", "busy.png", "busy.bmp"}) {
        const QString file = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(cv::imwrite(file.toStdString(), busy)) << name;
        const std::shared_ptr<const cv::Mat> picture = analyzer::load_image_shared(file);
        ASSERT_TRUE(picture) << name;
        EXPECT_TRUE(picture->isContinuous()) << name;
        EXPECT_EQ(cv::norm(*picture, *analyzer::load_image(file), cv::NORM_INF), 0.0) << name;
    }
    const QString turned = dir.filePath(QStringLiteral("turned.jpg"));
    // Tag 6 is a quarter turn, so the shared reader must apply the orientation just as load_image
    // does.
    ASSERT_TRUE(test::save_tagged_jpeg(busy, 6, turned));
    EXPECT_EQ(cv::norm(*analyzer::load_image_shared(turned), *analyzer::load_image(turned), cv::NORM_INF), 0.0);

    log::Capture capture;
    EXPECT_EQ(analyzer::load_image_shared(dir.filePath(QStringLiteral("missing.png"))), nullptr);
    EXPECT_TRUE(logged(capture, "WARNING analyzer: could not read the image missing.png ("));
}

TEST(LoadImage, UnicodePath)
{
    QTemporaryDir dir;
    // Accents, a long dash, spaces and a character outside the Latin script must all survive on
    // the way to the opened file. The 6x4 size shows that this picture was read.
    const QString path = save_picture(dir, QString::fromUtf8("Béatrice à l'été – 顔.png"), 6, 4);
    const auto image = analyzer::load_image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), cv::Size(6, 4));
}

TEST(LoadImage, UnreadableFilesWarnAndFailTheAnalysis)
{
    QTemporaryDir dir;
    {
        // The inner block closes the file at its end, so the bytes are on disk before the analyzer
        // opens it.
        QFile f(dir.filePath("garbage.png"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, 'x'));
    }
    {
        QFile f(dir.filePath("empty.jpg"));
        // Opening for writing is enough to create the file with no bytes in it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Files cut short: the JPEG reader fills the missing part in grey and the BMP reader leaves it
    // as the memory held it; neither may pass for the picture.
    QImage busy(400, 300, QImage::Format_RGB888);
    for (int y = 0; y < busy.height(); ++y)
        for (int x = 0; x < busy.width(); ++x) busy.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
    for (const char* name : {"short.jpg", "short.bmp"}) {
        // section takes what follows the first dot, so short.jpg is cut from whole.jpg and
        // short.bmp from whole.bmp. Reading the whole file first shows that a later failure comes
        // from the missing half.
        const QString whole = dir.filePath(QStringLiteral("whole.") + QString(name).section('.', 1));
        ASSERT_TRUE(busy.save(whole));
        ASSERT_TRUE(analyzer::load_image(whole)) << "the whole file reads";
        QFile f(whole);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        QFile cut(dir.filePath(name));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(data.left(data.size() / 2));
    }
    for (const char* name : {"garbage.png", "empty.jpg", "missing.png", "short.jpg", "short.bmp"}) {
        // The picture is read even when detection is skipped, so both settings must fail in the
        // same way.
        for (const bool skip : {false, true}) {
            // A new capture for each round, so that a warning from the round before can't satisfy
            // the check.
            log::Capture capture;
            try {
                analyzer::analyze_image(dir.filePath(name), {.skip_detection = skip});
                ADD_FAILURE() << name << " gave a result";
            } catch (const analyzer::AnalysisError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Unable to open the input image."));
            }
            EXPECT_TRUE(logged(capture, std::string("WARNING analyzer: could not read the image ") + name + " ("))
                << name;
        }
        // The shared reader reports failure with a null pointer, where analyze_image throws.
        EXPECT_FALSE(analyzer::load_image_shared(dir.filePath(name))) << name << ", shared";
    }
}

// Fake engine: the normal pass finds three faces, the small-faces pass one more small face and
// one of the three, the large-faces pass one big face.
struct ThreePlusOne
{
    test::FakeEngine engine;
    cv::Size frame;

    explicit ThreePlusOne(cv::Size frame_size) : frame(frame_size)
    {
        // The script captures this and reads frame at each call, so the object must stay where it
        // was built while its engine is in use.
        engine.state().script = [this](const cv::Mat& image, const test::FakeEngine::Made& made) -> std::optional<FaceRows> {
            // Faces are written in frame coordinates and scaled to the image the detector is
            // given. For a 640-wide frame enlarged to 1920, fx is 3 and the face at x 200, 50
            // wide, is returned at 600, 150 wide.
            const float fx = static_cast<float>(image.cols) / frame.width;
            const float fy = static_cast<float>(image.rows) / frame.height;
            auto at = [&](float x, float y, float w, float h, float s) { return face_row(x * fx, y * fy, w * fx, h * fy, s); };
            if (!made.optional)
                return face_rows({at(10, 10, 60, 60, 0.95f), at(200, 10, 50, 50, 0.8f), at(100, 150, 40, 40, 0.6f)});
            // The second row is the normal pass's face at (200, 10) again, with a higher score; it
            // must merge with that face and not become another.
            if (made.size.width > frame.width)  // the enlarged look
                return face_rows({at(300, 200, 8, 8, 0.7f), at(200, 10, 50, 50, 0.99f)});
            return face_rows({at(0, 0, 640, 480, 0.9f)});  // the shrunk look: a face filling the frame
        };
    }
};

TEST(ImageAnalysis, IdsFollowTheMergedRows)
{
    QTemporaryDir dir;
    const QString path = save_picture(dir, "group.png", 640, 480);
    ThreePlusOne fake({640, 480});
    log::Capture capture;
    const AnalysisResult r =
        analyzer::analyze_image(path, {.confidence_threshold = 0.55, .extra_passes = std::nullopt, .factory = fake.engine.factory()});
    EXPECT_DOUBLE_EQ(r.fps, 0.0);
    EXPECT_EQ(r.frame_count, 1);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.frame_times, nullptr);
    ASSERT_EQ(r.frames.size(), 1u);
    const auto& faces = r.frames[0];
    // Three normal faces, one new small one and one big one; the repeated face adds no row.
    ASSERT_EQ(faces.size(), 5u);
    const std::vector<Box> boxes{{10, 10, 70, 70}, {200, 10, 250, 60}, {100, 150, 140, 190}, {300, 200, 308, 208},
                                 {0, 0, 640, 480}};
    const std::vector<double> scores{0.95, 0.99, 0.6, 0.7, 0.9};  // a raised score does not reorder
    for (size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(faces[i].id, static_cast<int>(i) + 1);
        EXPECT_EQ(faces[i].box, boxes[i]) << i;
        EXPECT_NEAR(*faces[i].score, scores[i], 1e-6) << i;
        ASSERT_TRUE(faces[i].eyes);
        EXPECT_FALSE(faces[i].landmarks);
        EXPECT_TRUE(faces[i].has_score);
    }
    EXPECT_EQ(r.track_ids, (std::set<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.shape_votes.size(), 5u);
    EXPECT_EQ(r.shape_votes.at(1), (std::pair<int, int>{0, 1}));
    EXPECT_FALSE(r.detector_fell_back);

    // Every detector at the confidence threshold; the extra ones optional.
    ASSERT_EQ(fake.engine.made().size(), 3u);
    for (const auto& m : fake.engine.made()) EXPECT_DOUBLE_EQ(m.threshold, 0.55);
    // The 640x480 frame is tripled for the small faces and taken at three quarters, 480x360, for
    // the large ones. The detectors are listed in the order they were made: normal, small, large.
    EXPECT_EQ(fake.engine.made()[1].size, cv::Size(1920, 1440));
    EXPECT_EQ(fake.engine.made()[2].size, cv::Size(480, 360));
    EXPECT_TRUE(logged(capture, "INFO analyzer: analysis done: group.png (still image 640x480, 5 faces, on cpu, "
                                "small-faces pass at 1920x1440, large-faces pass at 480x360)"));
}

TEST(ImageAnalysis, WithoutExtraPassesTheNormalFacesKeepTheirIds)
{
    QTemporaryDir dir;
    const QString path = save_picture(dir, "group.png", 640, 480);
    ThreePlusOne fake({640, 480});
    log::Capture capture;
    const AnalysisResult r = analyzer::analyze_image(path, {.extra_passes = false, .factory = fake.engine.factory()});
    ASSERT_EQ(r.frames[0].size(), 3u);
    EXPECT_FALSE(r.detection_skipped);
    EXPECT_EQ(r.frames[0][1].box, (Box{200, 10, 250, 60}));
    // The score stays at 0.8, since the 0.99 for this face comes only from the small-faces pass.
    EXPECT_NEAR(*r.frames[0][1].score, 0.8, 1e-6);
    EXPECT_EQ(fake.engine.made().size(), 1u);
    EXPECT_TRUE(logged(capture, "analysis done: group.png (still image 640x480, 3 faces, on cpu)"));
}

TEST(ImageAnalysis, LargePhotograph)
{
    QTemporaryDir dir;
    const QString path = save_picture(dir, "large.png", 4000, 3000);
    for (const bool downscale : {false, true}) {
        // The fake's frame must be the size the normal detector works at, so that its scale there
        // is 1: 960x720 with downscaling, the full 4000x3000 without.
        ThreePlusOne fake({downscale ? 960 : 4000, downscale ? 720 : 3000});
        log::Capture capture;
        const AnalysisResult r = analyzer::analyze_image(
            path, {.detection_downscale = downscale, .extra_passes = true, .factory = fake.engine.factory()});
        EXPECT_EQ(r.width, 4000);
        if (downscale) {
            EXPECT_EQ(fake.engine.made()[0].size, cv::Size(960, 720));
            // The image itself must arrive shrunk, not just the detector's size. Scaled back, the
            // corners 10 and 70 become 41.67 and 291.67, of which the box below keeps the whole
            // part, 41 and 291.
            EXPECT_EQ(fake.engine.calls()[0].image, cv::Size(960, 720));
            // 10, 10, 60, 60 at 960x720, times 4000 / 960.
            EXPECT_EQ(r.frames[0][0].box, (Box{41, 41, 291, 291}));
            EXPECT_TRUE(logged(capture, "small-faces pass at 1920x1440, large-faces pass at 480x360)"));
        } else {
            EXPECT_EQ(r.frames[0][0].box, (Box{10, 10, 70, 70}));
            // Two shrunk passes bridge the gap from 4000 to 480 in even steps: 4000 / 1386 and
            // 1386 / 480 are both about 2.89.
            EXPECT_TRUE(logged(capture, ", small-faces pass skipped (frame already large enough), "
                                        "large-faces passes at 1386x1039, 480x360)"));
        }
    }
}

TEST(ImageAnalysis, ALargePhotosCloseUpIsOneRowWithTheWholeFacesBox)
{
    // 3200x3200: passes at 1073x1073 and 360x360. The normal pass has a small face; the first
    // shrunk look finds it again and the middle of a face filling the picture (644 pixels wide
    // on its copy), which the second finds whole: the middle takes the whole face's box, one
    // row, and the small face stays beside it.
    QTemporaryDir dir;
    const QString path = save_picture(dir, "close.png", 3200, 3200);
    // In the second round only the detector of the last pass falls back, so the result must gather
    // the flag from every pass and not just from the normal one.
    for (const bool last_falls_back : {false, true}) {
        test::FakeEngine engine([](const cv::Mat& image, const test::FakeEngine::Made& made) -> std::optional<FaceRows> {
            // Boxes are given in photo pixels and scaled to the copy at hand: 1920 * 1073 / 3200
            // is the 644 mentioned above.
            const float k = static_cast<float>(image.cols) / 3200.0f;
            auto at = [k](float x, float y, float side, float s) { return face_row(x * k, y * k, side * k, side * k, s); };
            if (!made.optional) return face_rows({at(100, 100, 200, 0.9f)});
            if (made.size.width == 1073) return face_rows({at(100, 100, 200, 0.95f), at(640, 640, 1920, 0.8f)});
            return face_rows({at(0, 0, 3200, 0.85f)});
        });
        engine.state().falls_back = [last_falls_back](const test::FakeEngine::Made& m) {
            return last_falls_back && m.size.width == 360;
        };
        log::Capture capture;
        const AnalysisResult r = analyzer::analyze_image(path, {.extra_passes = std::nullopt, .factory = engine.factory()});
        const auto& faces = r.frames[0];
        ASSERT_EQ(faces.size(), 2u);
        const std::vector<Box> boxes{{100, 100, 300, 300}, {0, 0, 3200, 3200}};
        // The small face rises from 0.9 to the 0.95 of the first shrunk look; the big one ends
        // with the whole face's 0.85, not the 0.8 of its middle.
        const std::vector<double> scores{0.95, 0.85};
        for (size_t i = 0; i < faces.size(); ++i) {
            EXPECT_EQ(faces[i].id, static_cast<int>(i) + 1);
            EXPECT_EQ(faces[i].box, boxes[i]) << i;
            EXPECT_NEAR(*faces[i].score, scores[i], 1e-6) << i;
        }
        EXPECT_EQ(r.detector_fell_back, last_falls_back);

        // One shrunk copy after the other, each from the one before, each pass's detector gone
        // before the next is made.
        const auto& made = engine.made();
        ASSERT_EQ(made.size(), 3u);
        EXPECT_EQ(made[1].size, cv::Size(1073, 1073));
        EXPECT_EQ(made[2].size, cv::Size(360, 360));
        for (size_t i = 1; i < made.size(); ++i) {
            EXPECT_TRUE(made[i].optional);
            EXPECT_EQ(made[i].alive_before, 1) << "only the normal detector is left when pass " << i << " is made";
        }
        ASSERT_EQ(engine.calls().size(), 3u);
        EXPECT_EQ(engine.calls()[2].image, cv::Size(360, 360));
        EXPECT_TRUE(logged(capture, "(still image 3200x3200, 2 faces, on cpu, small-faces pass skipped (frame already "
                                    "large enough), large-faces passes at 1073x1073, 360x360)"));
    }
}

TEST(ImageAnalysis, NoFacesAndSkippedDetection)
{
    QTemporaryDir dir;
    const QString path = save_picture(dir, "empty.png", 200, 100);
    {
        test::FakeEngine engine;
        log::Capture capture;
        const AnalysisResult r = analyzer::analyze_image(path, {.factory = engine.factory()});
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_TRUE(r.frames[0].empty());
        EXPECT_TRUE(r.track_ids.empty());
        EXPECT_TRUE(logged(capture, "(still image 200x100, 0 faces, on cpu)"));
    }
    {
        // Skipped: no detector, and the model file is not needed.
        QTemporaryDir program;
        // The program directory is a setting of the whole process. Pointing it at an empty one
        // takes the model file away.
        paths::set_program_dir(program.path());
        test::FakeEngine engine;
        log::Capture capture;
        const AnalysisResult r = analyzer::analyze_image(path, {.skip_detection = true, .factory = engine.factory()});
        // Put back before the checks, because a failing ASSERT leaves the test at once and later
        // tests would look for the model in the empty directory.
        paths::set_program_dir(test::program_dir());
        EXPECT_TRUE(engine.made().empty());
        EXPECT_DOUBLE_EQ(r.fps, 0.0);
        EXPECT_EQ(r.frame_count, 1);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_TRUE(r.frames[0].empty());
        EXPECT_TRUE(r.track_ids.empty());
        EXPECT_TRUE(logged(capture, "INFO analyzer: analysis skipped (manual only): empty.png (still image 200x100)"));
    }
    {
        // Detection without the model file.
        QTemporaryDir program;
        paths::set_program_dir(program.path());
        test::FakeEngine engine;
        EXPECT_THROW(analyzer::analyze_image(path, {.factory = engine.factory()}), analyzer::ModelMissingError);
        paths::set_program_dir(test::program_dir());
        // The missing model is noticed before the factory is asked for any detector.
        EXPECT_TRUE(engine.made().empty());
    }
}

TEST(ImageAnalysis, FallBackOfAnyDetectorIsReported)
{
    QTemporaryDir dir;
    const QString path = save_picture(dir, "group.png", 640, 480);
    for (int which = 0; which < 4; ++which) {  // none, normal, small, large
        ThreePlusOne fake({640, 480});
        // The passes are told apart by their detectors: the normal one is not optional, the
        // small-faces one is wider than the 640-pixel frame (1920) and the large-faces one
        // narrower (480).
        fake.engine.state().falls_back = [&, which](const test::FakeEngine::Made& m) {
            if (which == 1) return !m.optional;
            if (which == 2) return m.optional && m.size.width > 640;
            if (which == 3) return m.optional && m.size.width < 640;
            return false;
        };
        const AnalysisResult r = analyzer::analyze_image(path, {.extra_passes = true, .factory = fake.engine.factory()});
        EXPECT_EQ(r.detector_fell_back, which != 0) << which;
    }
}

TEST(ImageAnalysis, RealEngineOnTheFixtures)
{
    const AnalysisResult plain = analyzer::analyze_image(test::fixture("astronaut.png"), {.extra_passes = false});
    ASSERT_EQ(plain.frames[0].size(), 1u);
    const TrackEntry face = plain.frames[0][0];
    EXPECT_GT(face.box.width(), 60);
    EXPECT_GT(*face.score, 0.8);
    EXPECT_EQ(plain.track_ids, std::set<int>{1});

    // The extra passes may add faces, never move the one the normal pass found.
    const AnalysisResult extra = analyzer::analyze_image(test::fixture("astronaut.png"), {.extra_passes = std::nullopt});
    ASSERT_GE(extra.frames[0].size(), 1u);
    EXPECT_EQ(extra.frames[0][0].id, 1);
    EXPECT_EQ(extra.frames[0][0].box, face.box);
    // The extra passes may find the same face with a better score, so the score may rise while the
    // id and box stay.
    EXPECT_GE(*extra.frames[0][0].score, *face.score);

    const AnalysisResult cat = analyzer::analyze_image(test::fixture("chelsea.png"));
    EXPECT_TRUE(cat.frames[0].empty());
}

TEST(ImageAnalysis, ATurnedPhotoIsAnalysedUpright)
{
    // The face stands where it stands in the upright picture, whichever way the camera stored it.
    QTemporaryDir dir;
    const cv::Mat upright = cv::imread(test::fixture("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    const QString plain = dir.filePath(QStringLiteral("o1.jpg"));
    ASSERT_TRUE(test::save_tagged_jpeg(upright, 1, plain));
    // The reference is the JPEG with tag 1 and not the PNG, so that both sides of the comparison
    // have been through JPEG compression.
    const AnalysisResult reference = analyzer::analyze_image(plain, {.extra_passes = false});
    ASSERT_EQ(reference.frames[0].size(), 1u);
    const Box face = reference.frames[0][0].box;
    for (const int orientation : {6, 8}) {
        const QString path = dir.filePath(QStringLiteral("o%1.jpg").arg(orientation));
        ASSERT_TRUE(test::save_tagged_jpeg(upright, orientation, path));
        const AnalysisResult r = analyzer::analyze_image(path, {.extra_passes = false});
        EXPECT_EQ(r.width, upright.cols);
        EXPECT_EQ(r.height, upright.rows);
        ASSERT_EQ(r.frames[0].size(), 1u) << orientation;
        const Box b = r.frames[0][0].box;
        // The differences of the four edges are added up, so 8 allows about two pixels an edge. A
        // turned picture is compressed in other blocks, and its pixels are not quite the same.
        EXPECT_LE(std::abs(b.x1 - face.x1) + std::abs(b.y1 - face.y1) + std::abs(b.x2 - face.x2) + std::abs(b.y2 - face.y2), 8)
            << orientation;
    }
}

} // namespace
} // namespace veilmark
