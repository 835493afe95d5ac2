/*
 * Exercises the covered export of still pictures by writing small inputs into a temporary
 * directory, rendering them and reading the results back from disk. The tests hand render_image an
 * analysis, mostly built by hand, so the covered places are known in advance and pixels inside and
 * outside them can be compared with the source. Exact comparisons use lossless output, while JPEG
 * is judged by its quantisation tables and by PSNR outside the face. Log text, thrown errors and
 * leftover files are checked too, so a refused export must leave nothing behind.
 */
#include "render/image_export.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/image_analysis.h"
#include "render/encoder_choice.h"
#include "render/export_media.h"
#include "render/render_error.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_photos.h"

using namespace veilmark;
using namespace veilmark::renderer;
using namespace veilmark::export_test;
using testing::HasSubstr;

namespace {

// Low byte first, matching the "II" byte order that exif_block declares. The JPEG segment length
// around that block is big-endian and is therefore written by hand there.
void put16(QByteArray& b, int v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); }
void put32(QByteArray& b, int v) { put16(b, v & 0xffff); put16(b, (v >> 16) & 0xffff); }
// One 12-byte directory entry: tag and type take two bytes each, count and value four each. A
// value of up to four bytes sits in the last field itself; a longer one is replaced by its offset
// from the start of the TIFF data.
void entry(QByteArray& b, int tag, int type, int count, int value)
{
    put16(b, tag);
    put16(b, type);
    put32(b, count);
    put32(b, value);
}

// An EXIF block with a camera make, an orientation (1: shown as stored) and a GPS latitude
// reference.
QByteArray exif_block()
{
    // The offsets below follow from the sizes. The first directory starts at 8 and takes 2 + 3 *
    // 12 + 4 = 42 bytes, so the GPS directory is at 50; that one takes 2 + 12 + 4 = 18, so the
    // string is at 68. Adding an entry moves everything behind it, and 50 and 68 must then change
    // as well.
    QByteArray tiff("II*\0", 4);
    put32(tiff, 8);
    put16(tiff, 3);
    entry(tiff, 0x010F, 2, 16, 68);      // Make -> string at 68
    // A 16-bit value in a 32-bit field: the low byte comes first, so the 1 lands in the two bytes
    // a reader looks at.
    entry(tiff, 0x0112, 3, 1, 1);        // Orientation
    entry(tiff, 0x8825, 4, 1, 50);       // GPS IFD at 50
    put32(tiff, 0);
    put16(tiff, 1);
    // Count 2 covers the letter and its terminating zero, which the upper bytes of the value
    // supply.
    entry(tiff, 0x0001, 2, 2, 'N');      // GPSLatitudeRef "N"
    put32(tiff, 0);
    tiff.append("VeilmarkTestCam", 16);  // with its terminating zero
    QByteArray app1("\xFF\xE1", 2);
    // The segment length counts its own two bytes and the six of the "Exif" header but not the FF
    // E1 marker: 2 + 6 + 84 = 92 here.
    const int length = 2 + 6 + tiff.size();
    app1.append(char(length >> 8)).append(char(length & 0xff));
    app1.append("Exif\0\0", 6);
    return app1 + tiff;
}

// A 512x384 JPEG of the astronaut fixture carrying the EXIF block above.
QString photo_with_exif(const QTemporaryDir& dir)
{
    // The fixture is cropped to the size photo_analysis declares, because render_image refuses a
    // picture whose size differs from its analysis.
    cv::Mat picture = cv::imread(test::fixture("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    picture = picture(cv::Rect(0, 0, 512, 384)).clone();
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg);
    QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
    bytes.insert(2, exif_block()); // right after the start-of-image marker
    const QString path = dir.filePath("PHOTO.JPG");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

cv::Rect rect_of(const Box& b) { return cv::Rect(b.x1, b.y1, b.width(), b.height()); }

// Six boxes of 100x100 in two rows of three, 80 pixels apart, so that one cover's margin does not
// reach the next face. The rows below y = 300 stay free for the check that the background is
// untouched.
const Box RECT_BOX{20, 20, 120, 120};
const Box OVAL_BOX{200, 20, 300, 120};
const Box EYES_BOX{380, 20, 480, 120};
const Box STICKER_BOX{20, 200, 120, 300};
const Box DISABLED_BOX{200, 200, 300, 300};
const Box UNDECIDED_BOX{380, 200, 480, 300};

// One frame whose track ids are the list positions plus one, so frames[0][3] is track 4, the
// sticker. Each call builds a new result, which matters because render_image writes smoothed boxes
// into the one it is given.
AnalysisResult photo_analysis()
{
    FrameTracks frames(1);
    frames[0] = {
        TrackEntry{1, RECT_BOX},
        TrackEntry{2, OVAL_BOX},
        TrackEntry{3, EYES_BOX, Eyes{405, 60, 455, 60}},
        TrackEntry{4, STICKER_BOX},
        TrackEntry{5, DISABLED_BOX},
        TrackEntry{6, UNDECIDED_BOX},
    };
    return AnalysisResult(0.0, 512, 384, 1, std::move(frames), {1, 2, 3, 4, 5, 6});
}

// Track 6 has no entry on purpose: a face nobody decided on must still be covered. Only track 5 is
// switched off, which leaves five covered regions out of six.
const TrackSettingsMap PHOTO_SETTINGS{
    {1, TrackSettings{true, "rect", std::nullopt}},
    {2, TrackSettings{true, "ellipse", std::nullopt}},
    {3, TrackSettings{true, "eyes", std::nullopt}},
    {4, TrackSettings{true, "sticker", QString()}}, // empty own cover: the export's default
    {5, TrackSettings{false, "rect", std::nullopt}},
};

} // namespace

// Renders the same photo to JPEG and PNG, checks log, progress and metadata for both, then
// compares pixels on the PNG alone, since JPEG coding would change pixels outside the covers too.
TEST(ImageExport, EveryShapeCoveredAndNoMetadataLeft)
{
    QTemporaryDir dir;
    const QString input = photo_with_exif(dir);
    ASSERT_TRUE(QFile(input).open(QIODevice::ReadOnly));
    // The reference is the decoded JPEG, not the fixture it was made from, so the loss of that
    // first encoding does not count as a change and untouched areas can be required to match
    // exactly.
    const cv::Mat stored = *analyzer::load_image(input);
    ASSERT_EQ(stored.size(), cv::Size(512, 384));

    // Nothing here creates the "out" directory, so the export has to make it.
    for (const QString& name : {QString("out/photo_blur.jpg"), QString("out/photo_blur.png")}) {
        AnalysisResult analysis = photo_analysis();
        const QString output = dir.filePath(name);
        std::vector<int> progress;
        log::Capture capture;
        render_image(input, output, analysis, PHOTO_SETTINGS,
                     {.cover = QStringLiteral("emoji:\U0001F642"), .progress_callback = [&](int v) { progress.push_back(v); }});
        EXPECT_THAT(log_text(capture),
                    HasSubstr("image render done: PHOTO.JPG -> " + QFileInfo(name).fileName().toStdString() +
                              " (512x384, 5 regions)"));
        // A still picture reports its progress once, at the end.
        EXPECT_EQ(progress, std::vector<int>{100});
        EXPECT_TRUE(analysis.frames[0][3].sbox.has_value()); // the cover picture's box was smoothed
        EXPECT_FALSE(analysis.frames[0][0].sbox.has_value());

        QFile f(output);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains("Exif"));
        EXPECT_FALSE(bytes.contains("VeilmarkTestCam"));
        QImageReader reader(output);
        EXPECT_EQ(reader.size(), QSize(512, 384));
        EXPECT_TRUE(reader.textKeys().isEmpty());
        // Hidden files are listed as well, so a work-in-progress file with a leading dot would be
        // noticed.
        EXPECT_EQ(QDir(dir.filePath("out")).entryList({"*.partial-*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // Read unchanged so that an alpha channel would show in the type; a colour read would drop it
    // silently.
    const cv::Mat out = cv::imread(dir.filePath("out/photo_blur.png").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(out.type(), CV_8UC3);
    // The maximum norm asks for at least one channel of one pixel to differ by more than 20. It
    // shows that a cover was drawn there, not that every pixel changed.
    for (const Box& covered : {RECT_BOX, OVAL_BOX, STICKER_BOX, UNDECIDED_BOX})
        EXPECT_GT(cv::norm(stored(rect_of(covered)), out(rect_of(covered)), cv::NORM_INF), 20.0);
    // The eye strip covers the eyes' row and leaves the chin.
    EXPECT_GT(cv::norm(stored(cv::Rect(400, 55, 60, 10)), out(cv::Rect(400, 55, 60, 10)), cv::NORM_INF), 10.0);
    // The bottom ten rows of the eyes box, y 110 to 120, well below the eyes at y = 60.
    EXPECT_EQ(cv::norm(stored(cv::Rect(380, 110, 100, 10)), out(cv::Rect(380, 110, 100, 10)), cv::NORM_INF), 0.0);
    // A disabled face and the space between faces are untouched.
    EXPECT_EQ(cv::norm(stored(rect_of(DISABLED_BOX)), out(rect_of(DISABLED_BOX)), cv::NORM_INF), 0.0);
    // Starts 40 pixels below the lower row of boxes, leaving room for the covers' margins.
    EXPECT_EQ(cv::norm(stored(cv::Rect(0, 340, 512, 44)), out(cv::Rect(0, 340, 512, 44)), cv::NORM_INF), 0.0);
}

// The analysis has no frames at all, not even an empty one, and there are no settings; the export
// must still write the picture, pixel for pixel.
TEST(ImageExport, NoFacesWritesThePictureUncovered)
{
    QTemporaryDir dir;
    const QString input = test::fixture("chelsea.png");
    const QSize size = QImageReader(input).size();
    AnalysisResult analysis(0.0, size.width(), size.height(), 1, FrameTracks{}, {});
    log::Capture capture;
    render_image(input, dir.filePath("cat_blur.png"), analysis, {});
    EXPECT_THAT(log_text(capture), HasSubstr(" regions)"));
    // The comma and space before the zero matter: without them "10 regions" would match too.
    EXPECT_THAT(log_text(capture), HasSubstr(", 0 regions)"));
    const cv::Mat src = cv::imread(input.toStdString(), cv::IMREAD_COLOR);
    const cv::Mat out = cv::imread(dir.filePath("cat_blur.png").toStdString(), cv::IMREAD_COLOR);
    EXPECT_EQ(cv::norm(src, out, cv::NORM_INF), 0.0);
    QFile f(dir.filePath("cat_blur.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("iCCP")); // the source's colour profile is not carried
}

// First the mapping from extension to format name, where an unknown extension gives an empty
// string, then real exports whose format is read back from the file.
TEST(ImageExport, FormatsByExtension)
{
    EXPECT_EQ(detail::image_format_for("a.jpg"), "jpeg");
    EXPECT_EQ(detail::image_format_for("a.jpeg"), "jpeg");
    EXPECT_EQ(detail::image_format_for("a.png"), "png");
    EXPECT_EQ(detail::image_format_for("a.webp"), "webp");
    EXPECT_EQ(detail::image_format_for("a.bmp"), "bmp");
    EXPECT_EQ(detail::image_format_for("a.tif"), "tiff");
    EXPECT_EQ(detail::image_format_for("a.tiff"), "tiff");
    EXPECT_EQ(detail::image_format_for("a.gif"), "");

    QTemporaryDir dir;
    AnalysisResult analysis = photo_analysis();
    // Without this the declared 512x384 would not match the picture and the export would be
    // refused.
    analysis.height = 512; // the boxes lie on the 512x512 portrait as well
    for (const char* ext : {"webp", "bmp", "tif"}) {
        const QString out = dir.filePath(QString("grace_blur.") + ext);
        render_image(test::fixture("grace_hopper_512x512.jpg"), out, analysis, PHOTO_SETTINGS);
        EXPECT_EQ(QImageReader(out).format(), ext == QString("tif") ? QByteArray("tiff") : QByteArray(ext));
    }
    // A format that cannot be written is an error, and no file may appear under the requested
    // name.
    EXPECT_THROW(render_image(test::fixture("grace_hopper_512x512.jpg"), dir.filePath("x.gif"), analysis, {}),
                 std::runtime_error);
    EXPECT_FALSE(QFile::exists(dir.filePath("x.gif")));
}

TEST(ImageExport, NamesNearTheFileSystemLimitAreWritten)
{
    // The work-in-progress name is longer than the target's; it is shortened, not refused.
    QTemporaryDir dir;
    AnalysisResult analysis = photo_analysis();
    analysis.height = 512; // the boxes lie on the 512x512 portrait as well
    // The limit is in UTF-8 bytes, not characters, so the names use characters of one, two and
    // four bytes: 247 + 4 = 251, 125 * 2 + 4 = 254 and 62 * 4 + 4 = 252 bytes.
    for (const QString& name : {QString(247, QLatin1Char('a')) + ".png", QString(125, QChar(0xE9)) + ".png",
                                QString::fromUtf8("\U0001F600").repeated(62) + ".png"}) {
        ASSERT_LE(name.toUtf8().size(), 255);
        const QString out = dir.filePath(name);
        render_image(test::fixture("grace_hopper_512x512.jpg"), out, analysis, PHOTO_SETTINGS);
        EXPECT_TRUE(QFile::exists(out)) << name.toUtf8().size();
        // The whole directory is compared, so the file must have its full name and no temporary
        // one may remain. Removing it afterwards keeps the list at one name for the next round.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QFile::remove(out);
    }
}

TEST(ImageExport, APictureOfAnotherSizeThanItsAnalysisMakesNothing)
{
    // The file was replaced since it was analysed, or an older build read it turned: the boxes
    // would miss the faces, so nothing is written.
    QTemporaryDir dir;
    const QString input = test::fixture("grace_hopper_512x512.jpg");
    // The picture is 512x512, so these give a wrong height, a wrong width and both wrong.
    for (const auto& [w, h] : {std::pair{512, 384}, std::pair{384, 512}, std::pair{1024, 1024}}) {
        AnalysisResult analysis = photo_analysis();
        analysis.width = w;
        analysis.height = h;
        log::Capture capture;
        try {
            render_image(input, dir.filePath("grace_blur.png"), analysis, PHOTO_SETTINGS);
            // Reached only if nothing was thrown. An exception of another type is not caught below
            // and fails the test as well.
            FAIL() << w << "x" << h << ": no error";
        } catch (const RenderError& e) {
            EXPECT_THAT(e.message().toStdString(), HasSubstr("no longer matches its analysis"));
        }
        EXPECT_THAT(log_text(capture), HasSubstr("is 512x512, the analysis expects"));
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << w << "x" << h;
    }
}

// The output directory must not exist afterwards, so the input has to be read before anything is
// created for the output.
TEST(ImageExport, UnreadableInputMakesNothing)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath("broken.jpg");
    QFile f(junk);
    f.open(QIODevice::WriteOnly);
    f.write("not a picture");
    // Closing flushes the buffered text, so the export sees the junk and not an empty file.
    f.close();
    AnalysisResult analysis = photo_analysis();
    log::Capture capture;
    try {
        render_image(junk, dir.filePath("never/broken_blur.jpg"), analysis, PHOTO_SETTINGS);
        FAIL() << "no error";
    } catch (const RenderError& e) {
        EXPECT_EQ(e.message(), "Unable to open the input image.");
    }
    EXPECT_THAT(log_text(capture), HasSubstr("could not read the image broken.jpg"));
    EXPECT_FALSE(QDir(dir.filePath("never")).exists());
}

namespace {

// The quantisation tables (DQT segments) of a JPEG, in file order.
QByteArray quantisation_tables(const QByteArray& jpeg)
{
    // Walks the segments from behind the two-byte start marker. Each has FF, a marker byte and a
    // big-endian length that counts itself but not the marker: with length 67 the payload is 65
    // bytes and the next segment starts 69 bytes on. Payloads are joined, so it does not matter
    // whether the tables share a segment or have one each.
    QByteArray tables;
    for (qsizetype at = 2; at + 4 <= jpeg.size();) {
        // The casts to uchar are needed because char may be signed, and 0xFF would then compare as
        // -1.
        if (uchar(jpeg[at]) != 0xFF) break;
        const int marker = uchar(jpeg[at + 1]);
        const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
        if (marker == 0xDB) tables += jpeg.mid(at + 4, length - 2);
        if (marker == 0xDA) break; // the picture data follows
        at += 2 + length;
    }
    return tables;
}

QByteArray tables_at(const cv::Mat& picture, int quality)
{
    // The tables depend on the quality and not on the picture's content, so a plain encoding
    // serves as the reference for a covered one.
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
    return quantisation_tables(QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size())));
}

// The face's box with the cover's margin and the blur's reach around it.
cv::Rect covered_area(const cv::Rect& face, const cv::Size& picture)
{
    // Half the face's size is added on every side, then cut to the picture, since OpenCV rejects a
    // region that reaches outside. A 120x140 face at (180, 60) in a 512x512 picture gives (120,
    // -10, 240, 280), cut to (120, 0, 240, 270).
    const int dx = face.width / 2, dy = face.height / 2;
    return cv::Rect(face.x - dx, face.y - dy, face.width + 2 * dx, face.height + 2 * dy) & cv::Rect(cv::Point(), picture);
}

// PSNR of `a` against `b` outside the area a cover of `face` can touch.
double psnr_outside(const cv::Mat& a, const cv::Mat& b, const cv::Rect& face)
{
    cv::Mat mask(a.size(), CV_8U, cv::Scalar(255));
    mask(covered_area(face, a.size())).setTo(0);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    // Converted before squaring: in 8 bits a difference of 20 would saturate at 255 instead of
    // giving 400.
    diff.convertTo(diff, CV_32F);
    diff = diff.mul(diff);
    // The mean comes per channel; the dot product adds the three colour channels and the division
    // averages them. Pixels where the mask is zero are left out.
    const double mse = cv::mean(diff, mask).dot(cv::Scalar(1, 1, 1, 0)) / 3.0;
    // Equal pictures would divide by zero, so they get a fixed high value. For scale, a mean
    // squared error of 1 gives about 48 dB, and 35 dB corresponds to about 20.6.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

// Runs detection and export together on photos tagged with a quarter turn either way. The detected
// box is used directly on the upright picture, so analysis and export must agree on upright
// coordinates.
TEST(ImageExport, ATurnedPhotoIsCoveredAndWrittenUpright)
{
    QTemporaryDir dir;
    const cv::Mat upright = cv::imread(test::fixture("astronaut.png").toStdString(), cv::IMREAD_COLOR);
    for (const int orientation : {6, 8}) {
        const QString input = dir.filePath(QStringLiteral("turned%1.jpg").arg(orientation));
        ASSERT_TRUE(test::save_tagged_jpeg(upright, orientation, input));
        AnalysisResult analysis = analyzer::analyze_image(input, {.extra_passes = false});
        ASSERT_EQ(analysis.frames[0].size(), 1u) << orientation;
        const Box face = analysis.frames[0][0].box;
        const QString output = dir.filePath(QStringLiteral("turned%1_blur.png").arg(orientation));
        render_image(input, output, analysis, {{1, TrackSettings{true, "rect", std::nullopt}}});

        // The copy carries no orientation, so its pixels are upright; it differs from the
        // upright picture on the face alone.
        const cv::Mat out = cv::imread(output.toStdString(), cv::IMREAD_COLOR);
        ASSERT_EQ(out.size(), upright.size()) << orientation;
        // A threshold and not equality, because the input went through JPEG once; the PNG output
        // adds no loss.
        EXPECT_GT(psnr_outside(out, upright, rect_of(face)), 35.0) << orientation;
        // The L1 norm sums all three channels, so 20 per pixel is an average change of nearly 7
        // per channel.
        EXPECT_GT(cv::norm(out(rect_of(face)), upright(rect_of(face)), cv::NORM_L1) / rect_of(face).area(), 20.0)
            << orientation << ": the face is covered";
        veilmark::test::save_shot(QImage(output), QStringLiteral("still_turned%1_covered").arg(orientation));
    }
}

TEST(ImageExport, NothingButTheFacesChangesVisibly)
{
    QTemporaryDir dir;
    const cv::Mat source = *analyzer::load_image(test::fixture("astronaut.png"));
    const QString input = dir.filePath(QStringLiteral("source.png"));
    // The input is written from the decoded source as PNG, so what the export reads equals the
    // reference exactly.
    ASSERT_TRUE(cv::imwrite(input.toStdString(), source));
    const cv::Rect face(180, 60, 120, 140);
    // The output name differs only by extension, so each format has its own file; the last check
    // of this test reads the WebP left by the loop.
    const auto export_as = [&](const QString& ext) {
        FrameTracks frames(1);
        frames[0] = {TrackEntry{1, Box{face.x, face.y, face.x + face.width, face.y + face.height}}};
        AnalysisResult analysis(0.0, source.cols, source.rows, 1, std::move(frames), {1});
        const QString output = dir.filePath("source_blur." + ext);
        render_image(input, output, analysis, {{1, TrackSettings{true, "rect", std::nullopt}}});
        return output;
    };

    // JPEG: libjpeg's quantisation tables for quality 95, and the picture outside the face as
    // close to its source as that quality gives.
    const QString jpeg = export_as(QStringLiteral("jpg"));
    const QByteArray tables = quantisation_tables(test::read_file(jpeg));
    ASSERT_FALSE(tables.isEmpty());
    EXPECT_EQ(tables, tables_at(source, detail::JPEG_QUALITY));
    EXPECT_NE(tables, tables_at(source, 75));
    // The yardstick is the uncovered source encoded at a given quality and measured over the same
    // area, so the limits below follow the picture instead of being fixed numbers.
    const auto encoded_at = [&](int quality) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", source, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
        return psnr_outside(cv::imdecode(bytes, cv::IMREAD_COLOR), source, face);
    };
    const double psnr = psnr_outside(cv::imread(jpeg.toStdString(), cv::IMREAD_COLOR), source, face);
    EXPECT_GT(psnr, encoded_at(95) - 1.0);
    EXPECT_GT(psnr, encoded_at(75) + 4.0) << encoded_at(75);

    // PNG and WebP (written losslessly) keep every pixel outside the face.
    for (const QString& ext : {QStringLiteral("png"), QStringLiteral("webp")}) {
        const QString output = export_as(ext);
        const cv::Mat out = *analyzer::load_image(output);
        // Copies are blanked, because the check of the face further down still needs the original
        // pixels.
        cv::Mat outside = out.clone(), expected = source.clone();
        outside(covered_area(face, out.size())).setTo(0);
        expected(covered_area(face, out.size())).setTo(0);
        EXPECT_EQ(cv::norm(outside, expected, cv::NORM_INF), 0.0) << ext.toStdString();
        EXPECT_GT(cv::norm(out(face), source(face), cv::NORM_INF), 20.0) << ext.toStdString();
    }
    EXPECT_TRUE(test::read_file(dir.filePath(QStringLiteral("source_blur.webp"))).contains("VP8L")); // lossless coding
}

namespace veilmark::renderer {
namespace {

// First checks that the coding of a WebP can be read back from its bytes, then relies on that to
// compare exported files with their sources.
TEST(ImageExport, AWebpIsWrittenBackCodedAsItsSourceWas)
{
    QTemporaryDir dir;
    const QImage picture(test::fixture("astronaut.png"));
    ASSERT_FALSE(picture.isNull());
    const auto webp_at = [&](int quality, const QString& name) {
        const QString path = dir.filePath(name);
        QImageWriter writer(path, "webp");
        writer.setQuality(quality);
        EXPECT_TRUE(writer.write(picture.convertToFormat(QImage::Format_RGB888))) << writer.errorString().toStdString();
        return path;
    };
    // The quality a lossy file was coded at is read back from its quantiser, near enough.
    for (const int quality : {30, 60, 75, 90}) {
        const auto coding = detail::webp_coding(test::read_file(webp_at(quality, "q.webp")));
        ASSERT_TRUE(coding) << quality;
        EXPECT_FALSE(coding->lossless);
        EXPECT_NEAR(coding->quality, quality, 6) << quality;
    }
    // Quality 100 makes Qt's writer code losslessly. The file stays in the directory and is
    // exported at the end of the test.
    const auto lossless = detail::webp_coding(test::read_file(webp_at(100, "lossless.webp")));
    ASSERT_TRUE(lossless);
    EXPECT_TRUE(lossless->lossless);
    // No input, a header that ends right after the chunk name, and bytes that are not WebP: each
    // must give no result. The explicit length of 16 is needed because the header contains zeros.
    for (const QByteArray& junk : {QByteArray(), QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), QByteArray(64, 'x')})
        EXPECT_FALSE(detail::webp_coding(junk)) << junk.toHex().toStdString();

    // Exported, a lossy source stays lossy at about its size; a lossless one stays lossless.
    const QSize size = picture.size();
    const auto exported = [&](const QString& input) {
        // One frame without faces, so nothing is covered and any difference in coding comes from
        // the export. The "out_" prefix keeps the source from being overwritten.
        AnalysisResult analysis(0.0, size.width(), size.height(), 1, FrameTracks(1), {});
        const QString output = dir.filePath("out_" + QFileInfo(input).fileName());
        render_image(input, output, analysis, {});
        return output;
    };
    const QString lossy = webp_at(75, "lossy.webp");
    const QString lossy_out = exported(lossy);
    const auto out_coding = detail::webp_coding(test::read_file(lossy_out));
    ASSERT_TRUE(out_coding);
    EXPECT_FALSE(out_coding->lossless);
    EXPECT_NEAR(out_coding->quality, 75, 6);
    // At most 30 percent larger: a source of 50000 bytes may become just under 65000. Lossless
    // coding of the decoded picture would be expected to exceed that.
    EXPECT_LT(QFileInfo(lossy_out).size(), QFileInfo(lossy).size() * 13 / 10)
        << QFileInfo(lossy_out).size() << " from " << QFileInfo(lossy).size();
    const auto kept = detail::webp_coding(test::read_file(exported(dir.filePath("lossless.webp"))));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->lossless);
}

} // namespace
} // namespace veilmark::renderer
