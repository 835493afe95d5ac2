/*
 * Checks the figures and ffmpeg arguments an export is encoded with, and the probes that read a
 * source's bitrate and field order. The bitrate model and the two text parsers are driven by
 * tables of input and expected answer, and a failing row prints its input. The parsers take
 * ffmpeg's listing as plain text, so their rows need no media file. The last two tests run ffmpeg
 * on small generated clips, to show that the arguments really encode and that the probes agree
 * with real files.
 */
#include "render/encoder_args.h"

#include <QFile>
#include <QTemporaryDir>
#include <limits>
#include <gtest/gtest.h>

#include "render/export_media.h"
#include "support/test_env.h"

using namespace veilmark;
using namespace veilmark::renderer;

// The standard values fit 0.12 bits per pixel and frame: 1920 * 1080 * 30 * 0.12 = 7464960. High
// quality fits 0.30, which gives 18662400. A known source bitrate limits the result to 1.4 times
// itself, so 4000000 gives 5600000. The outcome stays between 1200000 and a ceiling of 24000000,
// or 80000000 for high.
TEST(BitrateModel, TargetBitrateCases)
{
    struct Case { int w, h; double fps; std::optional<double> src; std::optional<QString> quality; long long want; };
    // The floor is applied after the source limit: 500000 * 1.4 = 700000 still ends at 1200000.
    // The extreme rows matter because converting an infinite, not-a-number or out-of-range double
    // to an integer is undefined in C++, so the bounds must hold before the conversion. An
    // infinite rate ends at the ceiling, a not-a-number rate at the floor.
    const Case cases[] = {
        {1920, 1080, 30, std::nullopt, std::nullopt, 7464960},
        {1920, 1080, 30, 4000000, std::nullopt, 5600000},
        {1920, 1080, 30, std::nullopt, QString("high"), 18662400},
        {1920, 1080, 30, 8202000, QString("high"), 11482800},
        {3840, 2160, 60, std::nullopt, QString("standard"), 24000000},
        {3840, 2160, 60, std::nullopt, QString("high"), 80000000},
        {640, 360, 25, std::nullopt, std::nullopt, 1200000},
        {1920, 1080, 29.97, std::nullopt, std::nullopt, 7457495},
        {1920, 1080, 30, 500000, std::nullopt, 1200000},  // floored even below the source
        {1920, 1080, 30, 0, QString("nonsense"), 7464960}, // 0 source ignored, unknown quality = standard
        // Rates and bitrates no file has stay within the model's bounds.
        {1920, 1080, 1e299, std::nullopt, std::nullopt, 24000000},
        {1920, 1080, std::numeric_limits<double>::infinity(), std::nullopt, QString("high"), 80000000},
        {1920, 1080, std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt, 1200000},
        {1920, 1080, 30, 1e300, std::nullopt, 7464960},
        {1920, 1080, 30, -1e300, std::nullopt, 1200000},
        {99999, 99999, 1e9, 1e18, QString("high"), 80000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(target_bitrate(c.w, c.h, c.fps, c.src, c.quality), c.want)
            << c.w << "x" << c.h << "@" << c.fps;
}

TEST(BitrateModel, HeaderBitrateParsing)
{
    struct Case { const char* text; std::optional<long long> want; };
    const Case cases[] = {
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: 8202 kb/s\n", 8202000},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: 1205.5 kb/s\n", 1205500},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: 8202 mb/s\n", std::nullopt},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: N/A\n", std::nullopt},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate:\n", std::nullopt},
        {"  Duration: N/A, bitrate: abc kb/s\n", std::nullopt},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: 1e300 kb/s\n", std::nullopt},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: 100000001 kb/s\n", std::nullopt},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: -5 kb/s\n", std::nullopt},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: inf kb/s\n", std::nullopt},
        {"  Duration: 00:01:00.00, start: 0.000000, bitrate: 99999999 kb/s\n", 99999999000},
        {"no listing at all\n", std::nullopt},
        // A title that reads like a duration line is not a duration line.
        {"    title           : Duration: 1, bitrate: 99999 kb/s\n"
         "  Duration: 00:00:01.00, start: 0.000000, bitrate: 700 kb/s\n", 700000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::parse_header_bitrate(QString::fromUtf8(c.text)), c.want) << c.text;
}

// Both the "first" and the "coded first (swapped)" wordings map to the same answer, tff for top
// and bff for bottom. Progressive video and audio lines give no value.
TEST(BitrateModel, FieldOrderParsing)
{
    struct Case { const char* text; std::optional<QString> want; };
    const Case cases[] = {
        {"  Stream #0:0: Video: h264, yuv420p(tv, bt709, top first), 1920x1080\n", QString("tff")},
        {"  Stream #0:0: Video: h264, yuv420p(tv, top coded first (swapped)), 1920x1080\n", QString("tff")},
        {"  Stream #0:0: Video: h264, yuv420p(tv, bottom coded first (swapped))\n", QString("bff")},
        {"  Stream #0:0: Video: h264, yuv420p(tv, bottom first)\n", QString("bff")},
        {"  Stream #0:0: Video: h264, yuv420p(progressive)\n", std::nullopt},
        {"  Stream #0:0: Audio: aac, top first\n", std::nullopt},
        // The first video line decides.
        {"  Stream #0:0: Video: h264, yuv420p(progressive)\n  Stream #0:1: Video: mjpeg, top first\n", std::nullopt},
        // A title line is no stream line.
        {"    title           : Stream #0:0: Video: top first\n  Stream #0:0: Video: h264, yuv420p\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::parse_field_order(QString::fromUtf8(c.text)), c.want) << c.text;
}

TEST(BitrateModel, EncoderArguments)
{
    // Comparing the whole list also fixes the order of the arguments, which the lookups by index
    // below depend on.
    EXPECT_EQ(detail::encoder_args("libx264", 1920, 1080, 30),
              QStringList({"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"}));
    // Index 5 is the value after -crf. High quality lowers it to 16, and an unknown quality name
    // keeps the standard 20.
    EXPECT_EQ(detail::encoder_args("libx264", 1920, 1080, 30, 4000000, QString("high"))[5], "16");
    EXPECT_EQ(detail::encoder_args("libx264", 1920, 1080, 30, std::nullopt, QString("other"))[5], "20");
    // This encoder is driven by bitrate, so the model's 7464960 for 1080p at 30 fps shows up after
    // -b:v.
    EXPECT_EQ(detail::encoder_args("h264_mf", 1920, 1080, 30),
              QStringList({"-c:v", "h264_mf", "-hw_encoding", "1", "-profile:v", "100", "-b:v", "7464960",
                           "-pix_fmt", "nv12"}));
    // The bitrate-driven software encoder; this build's ffmpeg has libx264 in its place.
    const QStringList openh264 = detail::encoder_args("libopenh264", 640, 360, 25);
    // 640 * 360 * 25 * 0.12 = 691200 lies under the floor, hence 1200000.
    EXPECT_EQ(openh264, QStringList({"-c:v", "libx264", "-profile", "high", "-coder", "cabac", "-b:v", "1200000",
                                     "-pix_fmt", "yuv420p"}));
    // An unknown encoder name gets these same arguments and no error.
    EXPECT_EQ(detail::encoder_args("something_else", 640, 360, 25), openh264);
}

// Comparing argument lists cannot show that ffmpeg accepts them together, so this runs a real
// encode of five frames (0.2 s at 25 fps).
TEST(BitrateModel, ArgumentsOfEveryEncoderThisFfmpegHasEncode)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("bitrate.mp4");
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.2"};
    args += detail::encoder_args("libopenh264", 320, 240, 25);
    args << out;
    EXPECT_TRUE(test::ffmpeg(args));
}

// The two interlaced clips differ only in their field order flags, so a probe that ignored the
// order would fail on one of them.
TEST(BitrateModel, ProbesOfRealFiles)
{
    QTemporaryDir dir;
    const QString tff = dir.filePath("tff.ts");
    const QString bff = dir.filePath("bff.ts");
    const QString prog = dir.filePath("progressive.mp4");
    const QStringList src{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v", "mpeg2video",
                          "-flags", "+ilme+ildct"};
    ASSERT_TRUE(test::ffmpeg(src + QStringList{"-top", "1", "-field_order", "tt", tff}));
    ASSERT_TRUE(test::ffmpeg(src + QStringList{"-top", "0", "-field_order", "bb", bff}));
    ASSERT_TRUE(export_test::make_clip(prog, "320x240", 25, 1.0));
    EXPECT_EQ(field_order(tff), QString("tff"));
    EXPECT_EQ(field_order(bff), QString("bff"));
    EXPECT_EQ(field_order(prog), std::nullopt);
    // A file that cannot be read gives the same empty answer as a progressive one.
    EXPECT_EQ(field_order(dir.filePath("missing.mp4")), std::nullopt);

    // The value is dereferenced below, so the test has to stop here if the header gave none.
    const auto header = detail::header_bitrate(prog);
    ASSERT_TRUE(header);
    EXPECT_GT(*header, 0);
    EXPECT_EQ(source_bitrate(prog, 100.0), static_cast<double>(*header)); // header first, whatever the duration

    // No header bitrate: the size estimate, and none without a duration.
    const QString junk = dir.filePath("junk.bin");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100000, 'x'));
    // QFile buffers its writes; closing it puts all 100000 bytes on disk before the size is read.
    f.close();
    // The estimate is size in bits over duration: 100000 * 8 / 100 = 8000. A duration of 0 would
    // mean dividing by zero, so it gives no value.
    EXPECT_EQ(source_bitrate(junk, 100.0), 8000.0);
    EXPECT_EQ(source_bitrate(junk, 0.0), std::nullopt);
    EXPECT_EQ(source_bitrate(dir.filePath("missing.mp4"), 10.0), std::nullopt);
}
