/*
 * Tests how a cover key, either an emoji with the "emoji:" prefix or the path of a picture file,
 * becomes pixels on a video frame. A key is loaded into a four-channel BGRA picture, scaled to fit
 * a face box, and blended onto a BGR frame by composite(). Loaded pictures and scaled copies sit
 * in two caches that are shared by threads, so the fixture empties them around each test and the
 * tests can check exact entry counts. Picture files are written by the tests into a temporary
 * folder, and log lines are caught to check when a warning is given.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <set>
#include <thread>
#include <vector>

#include "render/stickers.h"
#include "core/log.h"
#include "support/test_env.h"

namespace veilmark::stickers {
namespace {

// The messages of the "stickers" logger that begin with a text.
std::vector<std::string> starting_with(const log::Capture& capture, const std::string& start)
{
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test
    // that does not search the rest of the message.
    std::vector<std::string> out;
    for (const std::string& m : capture.messages("stickers"))
        if (m.rfind(start, 0) == 0) out.push_back(m);
    return out;
}

// Size and type are compared first because cv::norm throws on matrices that differ in either; the
// && stops before it is reached. The maximum norm is 0 only if no channel of any pixel differs.
bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A folder of small picture files for the tests, with a non-ASCII name as users' folders have.
class PictureFolder
{
public:
    PictureFolder() : root_(QDir::tempPath() + QStringLiteral("/covers-XXXXXX"))
    {
        // The pictures go into a subfolder of the temporary one, so removing root_ at the end of
        // the test removes them too.
        dir_ = root_.path() + QStringLiteral("/Bilder \u00e4\u00e8");
        QDir().mkpath(dir_);
    }
    // An opaque (or see-through) picture of one colour, given as RGBA.
    QString solid(const QString& name, int w, int h, QColor colour)
    {
        QImage image(w, h, QImage::Format_RGBA8888);
        image.fill(colour);
        return save(name, image);
    }
    QString save(const QString& name, const QImage& image)
    {
        const QString path = dir_ + QLatin1Char('/') + name;
        // A failed save is reported but does not end the helper: the ASSERT macros return without
        // a value, which a function returning a QString cannot do.
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return path;
    }

private:
    QTemporaryDir root_;
    QString dir_;

public:
    QString path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }
};

// The cache-count checks below are absolute numbers, such as 97 or 1, so an entry left by an
// earlier test would break them.
class StickersTest : public ::testing::Test
{
protected:
    void SetUp() override { detail::clear_caches(); }
    void TearDown() override { detail::clear_caches(); }
};

TEST_F(StickersTest, LabelsAndRecordLines)
{
    struct Case
    {
        std::optional<CoverKey> key;
        const char* label;
    };
    // The colon cases differ: after a single drive letter it ends the drive part ("C:fox.png"
    // gives "fox.png"), while inside a file name it stays ("a:b.png"). An emoji that is not in the
    // built-in table is labelled with its whole key.
    const std::vector<Case> labels = {
        {DEFAULT_COVER, "Smiley"},
        {QStringLiteral("emoji:\U0001F600"), "Grin"},
        {QStringLiteral("emoji:\U0001F3AD"), "Masks"},
        {QStringLiteral("C:/Pictures/fox.png"), "fox.png"},
        {QStringLiteral("C:\\Pictures\\fox.png"), "fox.png"},
        {QStringLiteral("C:fox.png"), "fox.png"},
        {QStringLiteral("/home/ada/a:b.png"), "a:b.png"},
        {QStringLiteral("fox.png"), "fox.png"},
        {QStringLiteral("emoji:\u2605"), "emoji:\u2605"},
        {QString(), "-"},
        {std::nullopt, "-"},
    };
    for (const Case& c : labels)
        EXPECT_EQ(label_for(c.key), QString::fromUtf8(c.label)) << c.key.value_or(QStringLiteral("<none>")).toStdString();

    for (const BuiltinCover& row : BUILTIN_COVERS) EXPECT_EQ(label_for(row.key), QString::fromUtf8(row.label));
    EXPECT_EQ(BUILTIN_COVERS.front().key, DEFAULT_COVER);

    EXPECT_EQ(describe(std::nullopt), QStringLiteral("none"));
    EXPECT_EQ(describe(QString()), QStringLiteral("none"));
    // The description keeps the file name and drops the folder, as the missing-picture warning
    // does.
    EXPECT_EQ(describe(QStringLiteral("C:\\Pictures\\fox.png")), QStringLiteral("custom image, fox.png"));
    EXPECT_EQ(describe(DEFAULT_COVER),
              QStringLiteral("built-in emoji '\U0001F642' (Smiley), drawn from the system emoji font"));
    // With no table row for this emoji, the label in brackets falls back to the key, prefix
    // included.
    EXPECT_EQ(describe(QStringLiteral("emoji:\u2605")),
              QStringLiteral("built-in emoji '\u2605' (emoji:\u2605), drawn from the system emoji font"));
}

TEST_F(StickersTest, FallbackDiscIsAnOpaqueDiscOnTransparency)
{
    const cv::Mat disc = detail::fallback_disc();
    ASSERT_EQ(disc.type(), CV_8UC4);
    ASSERT_EQ(disc.size(), cv::Size(256, 256));
    // Channels are in BGRA order: blue 70, green 190, red 250, fully opaque.
    EXPECT_EQ(disc.at<cv::Vec4b>(128, 128), cv::Vec4b(70, 190, 250, 255));
    EXPECT_EQ(disc.at<cv::Vec4b>(2, 128), cv::Vec4b(70, 190, 250, 255)); // radius 126 reaches row 2
    EXPECT_EQ(disc.at<cv::Vec4b>(1, 128), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(disc.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    // Hard edge: only the two values occur.
    std::set<int> alphas;
    // Every pixel is visited because a smoothed edge would show up as a few alpha values between 0
    // and 255 along the rim.
    for (int y = 0; y < disc.rows; ++y)
        for (int x = 0; x < disc.cols; ++x) alphas.insert(disc.at<cv::Vec4b>(y, x)[3]);
    EXPECT_EQ(alphas, (std::set<int>{0, 255}));
}

TEST_F(StickersTest, EmptyKeysAndEmptyEmoji)
{
    // No key and an empty key both give an empty picture and leave no entry in the cache, unlike a
    // path that cannot be read, which does take one.
    EXPECT_TRUE(load(std::nullopt).empty());
    EXPECT_TRUE(load(QString()).empty());
    EXPECT_EQ(detail::loaded_cache_size(), 0u);

    // Nothing drawn for an empty text: the disc, with no message.
    log::Capture capture;
    // The prefix alone is not an empty key: it goes the way of an emoji with nothing to draw, so a
    // disc comes back instead of an empty picture.
    const cv::Mat nothing = load(QStringLiteral("emoji:"));
    EXPECT_TRUE(same_pixels(nothing, detail::fallback_disc()));
    EXPECT_TRUE(has_alpha(QStringLiteral("emoji:")));
    EXPECT_TRUE(capture.messages("stickers").empty());
}

TEST_F(StickersTest, BuiltInCoversAreDrawnInColourFromTheSystemFontOnWorkerThreads)
{
    // The export and the preview renderers draw on their own threads, at the same time: the first
    // draw of each emoji happens there.
    std::vector<cv::Mat> pictures(BUILTIN_COVERS.size());
    // The vector already has its full size and each worker writes its own element, so no lock is
    // needed here. The index is captured by value because the loop goes on changing it, and the
    // pictures are read only after all joins.
    std::vector<std::thread> workers;
    for (size_t i = 0; i < BUILTIN_COVERS.size(); ++i)
        workers.emplace_back([&pictures, i] { pictures[i] = load(BUILTIN_COVERS[i].key); });
    for (auto& w : workers) w.join();

    const cv::Mat disc = detail::fallback_disc();
    for (size_t i = 0; i < pictures.size(); ++i) {
        const cv::Mat& p = pictures[i];
        SCOPED_TRACE(BUILTIN_COVERS[i].label);
        ASSERT_EQ(p.type(), CV_8UC4);
        // This needs an emoji font on the system; without one each cover would be the disc and the
        // test fails here.
        EXPECT_FALSE(same_pixels(p, disc));
        // Cropped to the glyph, about the font size, and drawn in several colours.
        EXPECT_GT(p.cols, 150);
        EXPECT_GT(p.rows, 150);
        EXPECT_LE(p.cols, 512);
        EXPECT_LE(p.rows, 512);
        cv::Mat alpha;
        cv::extractChannel(p, alpha, 3);
        // The box around all pixels with some alpha must be the whole picture, so no fully
        // transparent row or column is left at an edge.
        EXPECT_EQ(cv::boundingRect(alpha), cv::Rect(0, 0, p.cols, p.rows));
        // The disc has one opaque colour; an emoji has its outline, face and features.
        std::set<int> colours;
        for (int y = 0; y < p.rows; y += 2)
            for (int x = 0; x < p.cols; x += 2) {
                const cv::Vec4b px = p.at<cv::Vec4b>(y, x);
                // Each channel is cut to 8 steps and the three are packed into one number from 0
                // to 511, so near shades count as one colour. The disc's (70, 190, 250) gives 2 *
                // 64 + 5 * 8 + 7 = 175. Partly transparent edge pixels are left out, as they could
                // pass for extra colours.
                if (px[3] == 255) colours.insert((px[0] / 32) * 64 + (px[1] / 32) * 8 + px[2] / 32);
            }
        EXPECT_GE(colours.size(), 4u);
        EXPECT_TRUE(has_alpha(BUILTIN_COVERS[i].key));
    }
    // Each picture is made once: a later load hands out the cached one.
    EXPECT_EQ(load(DEFAULT_COVER).data, pictures[0].data);
}

TEST_F(StickersTest, WithoutAnEmojiFontEveryEmojiIsTheDisc)
{
    log::Capture capture;
    // The font list is passed in, so the outcome does not depend on the fonts installed; both a
    // full path and a bare file name are tried.
    const cv::Mat smiley = detail::render_emoji(QStringLiteral("\U0001F642"),
                                                {QStringLiteral("/nonexistent/emoji.ttf"), QStringLiteral("no-such-font.ttf")});
    const cv::Mat cat = detail::render_emoji(QStringLiteral("\U0001F431"), {QStringLiteral("/nonexistent/emoji.ttf")});
    EXPECT_TRUE(same_pixels(smiley, detail::fallback_disc()));
    EXPECT_TRUE(same_pixels(cat, detail::fallback_disc()));
    // One message for each of the two draws: at this level the notice is not held back after the
    // first time.
    EXPECT_EQ(capture.messages("stickers"),
              std::vector<std::string>(2, "INFO stickers: no emoji font available; falling back to a plain disc"));
}

TEST_F(StickersTest, MissingPictureWarnsOnceAndDrawsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.png"));
    cv::Mat frame(40, 40, CV_8UC3, cv::Scalar(9, 8, 7));
    const cv::Mat before = frame.clone();

    log::Capture capture;
    EXPECT_TRUE(load(path).empty());
    EXPECT_TRUE(load(path).empty());
    EXPECT_FALSE(composite(frame, path, 0, 0, 40, 40));
    EXPECT_FALSE(has_alpha(path));
    const auto warnings = starting_with(capture, "WARNING stickers: could not read the cover image gone.png (");
    EXPECT_EQ(warnings.size(), 1u);
    // Counts all messages of the logger, so none of the four calls above may add a second line of
    // any wording.
    EXPECT_EQ(capture.messages("stickers").size(), 1u);
    for (const std::string& w : warnings)
        EXPECT_EQ(w.find(dir.path().toStdString()), std::string::npos) << "the warning names the file, not its folder";
    EXPECT_TRUE(same_pixels(frame, before));
    // The failed load is kept as an entry of its own, which is how later calls for the same path
    // stay quiet.
    EXPECT_EQ(detail::loaded_cache_size(), 1u);
}

TEST_F(StickersTest, PictureFilesLoadAsBgraFromUnicodePaths)
{
    PictureFolder folder;
    const QString png = folder.solid(QStringLiteral("fuchs \u00fc.png"), 3, 2, QColor(10, 20, 30, 40));
    const cv::Mat picture = load(png);
    ASSERT_EQ(picture.type(), CV_8UC4);
    ASSERT_EQ(picture.size(), cv::Size(3, 2));
    // Row 1, column 2 is the last pixel of the 3 x 2 picture. RGBA (10, 20, 30, 40) comes back as
    // BGRA with its colours not multiplied by alpha; multiplied, blue would be about 5 instead of
    // 30.
    EXPECT_EQ(picture.at<cv::Vec4b>(1, 2), cv::Vec4b(30, 20, 10, 40));
    EXPECT_TRUE(has_alpha(png));

    const QString opaque = folder.solid(QStringLiteral("opaque.png"), 3, 2, QColor(10, 20, 30, 255));
    // The saved image has an alpha channel, but all its values are 255: the answer depends on the
    // pixels, not on the format.
    EXPECT_FALSE(has_alpha(opaque));
    EXPECT_FALSE(has_alpha(test::fixture(QStringLiteral("grace_hopper_512x512.jpg"))));
    const cv::Mat jpeg = load(test::fixture(QStringLiteral("grace_hopper_512x512.jpg")));
    EXPECT_EQ(jpeg.size(), cv::Size(512, 512));
}

// The drawn area of a single-colour picture composited on a black frame.
cv::Rect drawn_area(const cv::Mat& frame)
{
    // boundingRect needs a single channel and counts non-zero pixels, so the picture must be
    // bright enough not to turn into grey 0; the callers use white.
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    return cv::boundingRect(grey);
}

TEST_F(StickersTest, CompositePlacementAndRounding)
{
    PictureFolder folder;
    struct Case
    {
        int src_w, src_h;
        cv::Rect box;
        cv::Rect drawn;
    };
    // The picture keeps its proportions and is centred in the box; halves round to the even
    // number. For 10 x 7 in a 5 x 100 box the scale is 0.5, the height 3.5 becomes 4, and the top
    // is (100 - 4) / 2 = 48. For 50 x 50 in 11 x 8 the side is 8, and of the 3 spare columns one
    // goes left, so x is 3 + 1 = 4.
    const std::vector<Case> cases = {
        {100, 50, {10, 10, 40, 40}, {10, 20, 40, 20}}, // 40 x 20, ten rows below the top
        {10, 5, {20, 0, 5, 100}, {20, 49, 5, 2}},     // 2.5 rounds to 2, odd row to the bottom
        {10, 7, {20, 0, 5, 100}, {20, 48, 5, 4}},     // 3.5 rounds to 4
        {50, 50, {3, 4, 11, 8}, {4, 4, 8, 8}},        // square in a wide box, odd leftover to the right
    };
    for (const Case& c : cases) {
        const QString key = folder.solid(QStringLiteral("p%1x%2.png").arg(c.src_w).arg(c.src_h), c.src_w, c.src_h,
                                         QColor(255, 255, 255, 255));
        cv::Mat frame(120, 120, CV_8UC3, cv::Scalar::all(0));
        // composite() takes two corners, the second one exclusive, hence x + width and y + height.
        EXPECT_TRUE(composite(frame, key, c.box.x, c.box.y, c.box.x + c.box.width, c.box.y + c.box.height));
        EXPECT_EQ(drawn_area(frame), c.drawn) << c.src_w << "x" << c.src_h;
    }
}

TEST_F(StickersTest, CompositeBlendsAndTruncates)
{
    PictureFolder folder;
    // Half opaque (128 / 255) colour (B 3, G 255, R 100) over a frame of (0, 0, 200).
    const QString key = folder.solid(QStringLiteral("half.png"), 4, 4, QColor(100, 255, 3, 128));
    cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(0, 0, 200));
    ASSERT_TRUE(composite(frame, key, 0, 0, 4, 4));
    const float a = 128.0f / 255.0f;
    // Red gives 200 * 0.498 + 100 * 0.502 = 149.8, stored as 149. The formula uses floats in the
    // same way as the expected blend, since a slightly different rounding could move a value
    // across a whole number.
    const auto expect = [&](float f, float p) { return static_cast<int>(f * (1.0f - a) + p * a); };
    const cv::Vec3b got = frame.at<cv::Vec3b>(2, 2);
    EXPECT_EQ(got[0], expect(0, 3));   // 1.506 truncates to 1
    EXPECT_EQ(got[1], expect(0, 255));
    EXPECT_EQ(got[2], expect(200, 100));
    // A fixed number beside the computed one: rounding to nearest would give 2 here.
    EXPECT_EQ(got[0], 1);

    // Fully opaque gives the picture exactly; fully transparent the frame exactly.
    const QString solid = folder.solid(QStringLiteral("solid.png"), 4, 4, QColor(7, 8, 9, 255));
    const QString clear = folder.solid(QStringLiteral("clear.png"), 4, 4, QColor(7, 8, 9, 0));
    cv::Mat f2(4, 4, CV_8UC3, cv::Scalar(50, 60, 70));
    ASSERT_TRUE(composite(f2, solid, 0, 0, 4, 4));
    EXPECT_EQ(f2.at<cv::Vec3b>(1, 1), cv::Vec3b(9, 8, 7));
    cv::Mat f3(4, 4, CV_8UC3, cv::Scalar(50, 60, 70));
    ASSERT_TRUE(composite(f3, clear, 0, 0, 4, 4));
    EXPECT_EQ(f3.at<cv::Vec3b>(1, 1), cv::Vec3b(50, 60, 70));
}

TEST_F(StickersTest, CompositeClipsAtTheFrameEdgeWithoutMovingThePicture)
{
    // A picture with a different colour in every quarter shows where it lands.
    PictureFolder folder;
    QImage image(20, 20, QImage::Format_RGBA8888);
    // Red grows with x and green with y, up to 19 * 12 = 228, so no two pixels share a colour and
    // a shift of one pixel shows.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) image.setPixelColor(x, y, QColor(x * 12, y * 12, 100, 255));
    const QString key = folder.save(QStringLiteral("quarters.png"), image);

    // Half outside on the left: the same pixels as the right half of a drawing on a wider frame.
    cv::Mat wide(40, 80, CV_8UC3, cv::Scalar::all(0));
    // The box is 40 x 30, so the square picture is drawn 30 x 30 at columns 15 to 44. The second
    // box lies 30 columns further left, which puts column 0 of the cut frame at column 30 of the
    // wide one. Scaling to the visible part of the box instead would change these pixels.
    ASSERT_TRUE(composite(wide, key, 10, 5, 50, 35));
    cv::Mat cut(40, 50, CV_8UC3, cv::Scalar::all(0));
    ASSERT_TRUE(composite(cut, key, -20, 5, 20, 35));
    EXPECT_TRUE(same_pixels(cut(cv::Rect(0, 0, 20, 40)), wide(cv::Rect(30, 0, 20, 40))));
    EXPECT_TRUE(same_pixels(cut(cv::Rect(20, 0, 30, 40)), cv::Mat(40, 30, CV_8UC3, cv::Scalar::all(0))));

    // Wholly outside, and empty boxes: false and untouched.
    cv::Mat frame(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat before = frame.clone();
    // The first two boxes only touch the frame, at column 40 and at 0, and count as outside
    // because the far edge is exclusive. The next has no width, and the one after has its bottom
    // above its top.
    EXPECT_FALSE(composite(frame, key, 40, 0, 80, 40));
    EXPECT_FALSE(composite(frame, key, -30, -30, 0, 0));
    EXPECT_FALSE(composite(frame, key, 10, 10, 10, 30));
    EXPECT_FALSE(composite(frame, key, 10, 30, 30, 10));
    EXPECT_FALSE(composite(frame, std::nullopt, 0, 0, 40, 40));
    EXPECT_TRUE(same_pixels(frame, before));
}

TEST_F(StickersTest, ScaledCacheIsEmptiedWholeOnceOverItsBound)
{
    PictureFolder folder;
    const QString key = folder.solid(QStringLiteral("c.png"), 8, 8, QColor(1, 2, 3, 255));
    std::shared_ptr<const detail::ScaledCover> first;
    // Each width is a new key, so this stores one entry more than the bound. Nothing is dropped
    // yet: the bound is checked before an entry is added, and 97 entries are still kept.
    for (int w = 1; w <= detail::SCALED_CACHE_MAX + 1; ++w) {
        auto entry = detail::scaled_for(key, w, 3);
        ASSERT_TRUE(entry);
        if (w == 1) first = entry;
    }
    EXPECT_EQ(detail::scaled_cache_size(), 97u);
    // Compares the shared pointers, so a rebuilt entry with equal pixels would fail. A hit must
    // not empty the cache either, although it is over its bound.
    EXPECT_EQ(detail::scaled_for(key, 1, 3), first) << "a hit is handed out as stored";
    EXPECT_EQ(detail::scaled_cache_size(), 97u);

    // Width 200 was not asked for before, so this is a miss: the cache is emptied first and then
    // holds this entry alone.
    ASSERT_TRUE(detail::scaled_for(key, 200, 3));
    EXPECT_EQ(detail::scaled_cache_size(), 1u);
    // An entry held by a caller stays usable after the cache let go of it.
    EXPECT_EQ(first->alpha.size(), cv::Size(1, 3));
    // Alpha is stored as 0 to 1, while the colours keep their 0 to 255 scale.
    EXPECT_FLOAT_EQ(first->alpha.at<float>(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(first->red.at<float>(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(first->blue.at<float>(0, 0), 3.0f);

    // No picture, nothing stored; the loaded cache keeps one entry per key.
    const QString text = folder.path(QStringLiteral("notes.png"));
    {
        // The inner block closes the file, and so writes out its buffer, before the picture is
        // asked for.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    log::Capture capture;
    EXPECT_FALSE(detail::scaled_for(text, 4, 4));
    EXPECT_EQ(starting_with(capture, "WARNING stickers: could not read the cover image notes.png").size(), 1u);
    // Still the one entry of width 200: the unreadable file gave a null pointer and took no place
    // among the scaled covers.
    EXPECT_EQ(detail::scaled_cache_size(), 1u);
}

TEST_F(StickersTest, ScaledCacheIsAlsoBoundedInBytes)
{
    // Large boxes: 16 MB an entry. The cache empties once it holds more than its byte bound.
    PictureFolder folder;
    const QString key = folder.solid(QStringLiteral("big.png"), 8, 8, QColor(1, 2, 3, 255));
    std::size_t stored = 0;
    int i = 0;
    // Every height is new, so each call adds an entry of 16 bytes a pixel: 16,000,000 for the
    // first, 16,016,000 for the second. The loop ends with the total just past the bound and
    // everything still held, since the check comes before the adding.
    for (; stored <= detail::SCALED_CACHE_MAX_BYTES; ++i) {
        ASSERT_TRUE(detail::scaled_for(key, 1000, 1000 + i));
        stored += std::size_t{16} * 1000 * (1000 + i);
        ASSERT_EQ(detail::scaled_cache_size(), static_cast<std::size_t>(i + 1));
        ASSERT_EQ(detail::scaled_cache_bytes(), stored);
    }
    // i is now the first unused height, so this call is a miss that finds the cache over its byte
    // bound and empties it.
    ASSERT_TRUE(detail::scaled_for(key, 1000, 1000 + i));
    EXPECT_EQ(detail::scaled_cache_size(), 1u);
    EXPECT_EQ(detail::scaled_cache_bytes(), std::size_t{16} * 1000 * (1000 + i));
}

TEST_F(StickersTest, ThreadsShareTheCachesSafely)
{
    PictureFolder folder;
    const QString key = folder.solid(QStringLiteral("t.png"), 16, 16, QColor(0, 0, 255, 255));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Sides run from 4 to 63, so the box fits the 64 x 64 frame. A square picture
                // fills a square box, so pixel (1, 1) is covered at every size.
                const int side = 4 + (i * 7 + t * 13) % 60; // more sizes than the cache holds
                cv::Mat frame(64, 64, CV_8UC3, cv::Scalar::all(0));
                // Opaque blue must come out exactly as BGR (255, 0, 0). Workers only count
                // failures in an atomic, and the check is made once they have all joined.
                if (!composite(frame, key, 0, 0, side, side) || frame.at<cv::Vec3b>(1, 1) != cv::Vec3b(255, 0, 0))
                    ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Whatever the order of the threads, the cache may pass its bound by one entry at most, as in
    // the single-threaded test.
    EXPECT_LE(detail::scaled_cache_size(), 97u);
}

} // namespace
} // namespace veilmark::stickers
