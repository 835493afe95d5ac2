/*
 * Runs the HDR code from reading ffmpeg's listing, through the command line and the conversion
 * itself, to the working copies kept in the cache folder. Most tests draw on three short clips
 * that are encoded once and then shared, so no test may change or delete them. Conversions run a
 * real child process, except where a fake ffmpeg stands in for one that hangs. The free-space
 * probe, the encoder state and the work folder outlast a single test, so whoever changes them must
 * put them back before the next test runs.
 */
#include "render/hdr.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

#include "render/export_media.h"
#include "render/encoder_choice.h"
#include "core/paths.h"
#include "media/ffmpeg_run.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A one-second clip tagged with the given transfer (empty: standard range).
bool make_tagged_clip(const QString& path, const QString& trc, double seconds = 1.0)
{
    QStringList extra;
    // These go after the input in the final list, because ffmpeg applies options to the file named
    // next: here they tag the output and do not describe the test picture.
    if (!trc.isEmpty())
        extra = {"-color_trc", trc, "-color_primaries", "bt2020", "-colorspace", "bt2020nc"};
    QStringList args{"-f", "lavfi", "-i", QString("testsrc2=size=320x240:rate=10:duration=%1").arg(seconds)};
    args += extra;
    // The tagged clips get ten bits a sample and the plain one eight, so the standard-range clip
    // carries neither an HDR tag nor an HDR pixel format.
    args += {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", trc.isEmpty() ? "yuv420p" : "yuv420p10le", path};
    return test::ffmpeg(args);
}

struct Clips
{
    // Owns the files the three paths point to: QTemporaryDir deletes its folder when destroyed, so
    // the paths are good only as long as this object lives.
    QTemporaryDir dir;
    QString pq, hlg, sdr;
};

const Clips& clips()
{
    // The static's initialiser runs on the first call only, so the clips are encoded once however
    // many tests ask. The object is not deleted, which keeps the files there for whichever test
    // runs last.
    static Clips* c = [] {
        auto* made = new Clips;
        made->pq = made->dir.filePath("pq clip.mp4");
        made->hlg = made->dir.filePath("hlg.mp4");
        made->sdr = made->dir.filePath("sdr.mp4");
        // Two seconds, unlike the others, so that the tests can ask for 0.5, 1.0 and 1.5 seconds
        // of it and still have more left. The checks are EXPECT because ASSERT cannot be used in a
        // lambda that returns a value.
        EXPECT_TRUE(make_tagged_clip(made->pq, "smpte2084", 2.0));
        EXPECT_TRUE(make_tagged_clip(made->hlg, "arib-std-b67"));
        EXPECT_TRUE(make_tagged_clip(made->sdr, ""));
        return made;
    }();
    return *c;
}

TEST(HdrDetection, TellsTransferFromTheFirstVideoStream)
{
    EXPECT_EQ(hdr::transfer(clips().pq), QString("pq"));
    EXPECT_EQ(hdr::transfer(clips().hlg), QString("hlg"));
    EXPECT_EQ(hdr::transfer(clips().sdr), std::nullopt);
    // A missing file gives the same empty answer as a standard-range one, without throwing, so an
    // empty transfer does not prove that the file can be read.
    EXPECT_EQ(hdr::transfer(clips().dir.filePath("missing.mp4")), std::nullopt);

    const auto facts = hdr::detail::probe(clips().pq);
    EXPECT_EQ(facts.kind, QString("pq"));
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 240);
    EXPECT_DOUBLE_EQ(facts.fps, 10.0);
    EXPECT_NEAR(facts.duration, 2.0, 0.05);
    EXPECT_EQ(hdr::label("pq"), "HDR10 (PQ)");
    EXPECT_EQ(hdr::label("hlg"), "HDR (HLG)");
}

TEST(HdrDetection, ListingCases)
{
    struct Case
    {
        const char* listing;
        hdr::detail::HeaderFacts facts;
    };
    // The duration is hours, minutes and seconds added up: 01:02:03.50 is 3600 + 120 + 3.5 =
    // 3723.5. What the listing lacks stays at zero. The last three cases bracket what is believed:
    // 27777 hours is 99997200 seconds and is kept, as are 10000 fps, while the far larger numbers
    // count as unknown.
    const Case cases[] = {
        {"  Duration: 01:02:03.50, start: 0.0\n"
         "  Stream #0:0: Video: hevc, yuv420p10le(tv, bt2020nc/bt2020/smpte2084), 3840x2160, 59.94 fps\n"
         "  Stream #0:1: Video: png, rgb24, 640x480, 1 fps\n",
         {QString("pq"), 3723.5, 3840, 2160, 59.94}},
        {"  Duration: N/A, bitrate: N/A\n  Stream #0:0: Video: hevc, yuv420p10le(arib-std-b67), 1920x1080\n",
         {QString("hlg"), 0.0, 1920, 1080, 0.0}},
        // Only the first video stream decides.
        {"  Stream #0:0: Video: h264, yuv420p, 640x360, 25 fps\n  Stream #0:1: Video: hevc (smpte2084), 64x64\n",
         {std::nullopt, 0.0, 640, 360, 25.0}},
        // A title cannot pose as a stream or a duration.
        {"    title           : Video: smpte2084, 9999x9999, 99 fps Duration: 09:00:00.00\n"
         "  Duration: 00:00:02.00, start: 0.0\n  Stream #0:0: Video: h264, yuv420p, 320x240, 10 fps\n",
         {std::nullopt, 2.0, 320, 240, 10.0}},
        {"  Duration: 00:00:05.00\n  Stream #0:0: Audio: aac, 48000 Hz\n", {std::nullopt, 5.0, 0, 0, 0.0}},
        {"", {}},
        // Durations and rates no file has are not read.
        {"  Duration: 9223372036854775807:00:00.00, start: 0.0\n"
         "  Stream #0:0: Video: h264, yuv420p, 320x240, 1e299 fps\n",
         {std::nullopt, 0.0, 320, 240, 0.0}},
        {"  Duration: 99999999999999999999:00:00.00\n  Stream #0:0: Video: h264, 320x240, 99999999999 fps\n",
         {std::nullopt, 0.0, 320, 240, 0.0}},
        {"  Duration: 27777:00:00.00\n  Stream #0:0: Video: h264, 320x240, 10000 fps\n",
         {std::nullopt, 99997200.0, 320, 240, 10000.0}},
    };
    for (const Case& c : cases) EXPECT_EQ(hdr::detail::parse_listing(c.listing), c.facts) << c.listing;

    // The space asked for stays a number whatever duration it is given.
    const long long most = hdr::detail::space_needed(3840, 2160, 60, 1e300);
    // A duration of 1e300 seconds must cost more than an hour, and infinity must cost exactly the
    // same, so the estimate levels off at a cap. Without one, turning so large a double into a
    // long long would be undefined.
    EXPECT_GT(most, hdr::detail::space_needed(3840, 2160, 60, 3600));
    EXPECT_EQ(hdr::detail::space_needed(3840, 2160, 60, std::numeric_limits<double>::infinity()), most);
    // NaN fails every ordering comparison, so a simple upper limit could let it through; the
    // result must still be a positive number of bytes.
    EXPECT_GT(hdr::detail::space_needed(3840, 2160, 1e299, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(HdrConversion, CommandLine)
{
    const QStringList with_until =
        hdr::detail::convert_args("/v/a.mov", "/w/a_sdr.mp4", "hlg", "libx264", 1920, 1080, 25.0, 12.5);
    // Positions are counted from the input, so options placed before it can change without
    // touching the checks below.
    const qsizetype input = with_until.indexOf("-i");
    ASSERT_GE(input, 0);
    // After the input, the limit applies to what is written, and it is given with three decimals:
    // 12.5 becomes 12.500.
    EXPECT_EQ(with_until.mid(input, 4), (QStringList{"-i", "/v/a.mov", "-t", "12.500"}));
    // Only the first video stream is taken, the one detection judges, without sound, subtitles or
    // metadata. Passthrough hands each frame on with its own timestamp, so none is repeated or
    // dropped to reach an even rate.
    EXPECT_EQ(with_until.mid(input + 4, 8),
              (QStringList{"-map", "0:v:0", "-an", "-sn", "-map_metadata", "-1", "-fps_mode", "passthrough"}));
    // The list is searched for a whole argument, so the filter chain has to match to the letter,
    // including the final step down to eight bits.
    EXPECT_TRUE(with_until.contains("zscale=t=bt709:m=bt709:p=bt709:r=tv:npl=203,format=yuv420p"));
    // The output has to come last, since the options before it apply to it. Progress goes to
    // standard output as lines a program can read, and the usual statistics are turned off.
    EXPECT_EQ(with_until.mid(with_until.size() - 10),
              (QStringList{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-progress",
                           "pipe:1", "-nostats", "/w/a_sdr.mp4"}));

    // No limit and a limit of zero both mean the whole source; passing the zero on would ask
    // ffmpeg for an empty file.
    for (std::optional<double> none : {std::optional<double>(), std::optional<double>(0.0)})
        EXPECT_FALSE(hdr::detail::convert_args("/v/a.mov", "/w/b.mp4", "pq", "libx264", 64, 64, 0, none).contains("-t"));
    // A relative name is handed over absolute, so "x:y" is never read as a protocol.
    EXPECT_EQ(hdr::detail::convert_args("x:y.mov", "/w/b.mp4", "pq", "libx264", 64, 64, 0, {}).at(5),
              QDir::current().absoluteFilePath("x:y.mov"));
}

TEST(HdrConversion, NotEnoughSpaceBeforeAnythingStarts)
{
    QTemporaryDir dir;
    const QString dst = dir.filePath("copy.mp4");
    const long long need = hdr::detail::space_needed(320, 240, 10.0, 2.0);
    // One byte short of the need is the tightest refusal. The lambda refers to a local variable,
    // so the probe has to be taken out again before this test ends.
    hdr::detail::set_free_space_probe([&](const QString&) { return need - 1; });
    try {
        hdr::convert(clips().pq, dst, "pq", 320, 240, 10.0, 2.0);
        ADD_FAILURE() << "no error";
    } catch (const hdr::NotEnoughSpace& e) {
        // The need is rounded up and the free room down, so a shortage of a single byte still
        // reads as one: a need of 300000000 bytes gives "about 1 GB" against "0 GB are free".
        EXPECT_EQ(e.message(), QString("Converting this HDR video needs about %1 GB free on the drive of the "
                                       "program's cache folder; %2 GB are free.")
                                   .arg(need / 1000000000 + 1)
                                   .arg((need - 1) / 1000000000));
    }
    hdr::detail::set_free_space_probe({});
    EXPECT_FALSE(QFileInfo::exists(dst));
    // A length under a second counts as a second; no frame rate counts as 30.
    EXPECT_EQ(hdr::detail::space_needed(320, 240, 0, 0.2), hdr::detail::space_needed(320, 240, 30, 1.0));
    // Whole gigabytes are cut off, not rounded: 1999999999 / 1000000000 is 1. The size, rate and
    // length passed below are far beyond the real clip's, so the refusal comes from the arguments
    // and not from the file.
    hdr::detail::set_free_space_probe([](const QString&) { return 1999999999LL; });
    try {
        hdr::convert(clips().pq, dst, "pq", 7680, 4320, 60.0, 36000.0);
        ADD_FAILURE() << "no error";
    } catch (const hdr::NotEnoughSpace& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("; 1 GB are free."));
    }
    hdr::detail::set_free_space_probe({});
}

TEST(HdrConversion, ConvertsWithProgressToStandardRange)
{
    QTemporaryDir dir;
    const QString dst = dir.filePath("copy.mp4");
    std::vector<int> reports;
    ASSERT_TRUE(hdr::convert(clips().pq, dst, "pq", 320, 240, 10.0, 2.0, [&](int p) { reports.push_back(p); }));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    // 100 may come only once, as the last report; anything before it stays at 99 or less, so a
    // caller can take 100 as finished. Writing i + 1 on the left avoids subtracting from an
    // unsigned size.
    for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_LE(reports[i], 99);
    const auto facts = hdr::detail::probe(dst);
    // No transfer is found in the copy any more, so it would not be taken for HDR and converted
    // again.
    EXPECT_EQ(facts.kind, std::nullopt);
    EXPECT_EQ(facts.width, 320);
    EXPECT_NEAR(facts.duration, 2.0, 0.15);
    const auto listing = media::listing(dst);
    ASSERT_TRUE(listing);
    EXPECT_THAT(listing->toStdString(), HasSubstr("bt709"));
}

TEST(HdrConversion, FailureRemovesThePartialFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString not_video = dir.filePath("not a video.mp4");
    QFile f(not_video);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text, no video");
    f.close();
    const QString dst = dir.filePath("copy.mp4");
    // Has to exist before the conversion, as the log line checked at the end is written while that
    // fails.
    log::Capture capture;
    try {
        hdr::convert(not_video, dst, "hlg", 320, 240, 10.0, 1.0);
        ADD_FAILURE() << "no error";
    } catch (const hdr::ConversionError& e) {
        EXPECT_THAT(e.message().toStdString(), StartsWith("Could not convert the HDR colours of this video. "));
        // Longer than the fixed sentence alone means that a reason follows it.
        EXPECT_GT(e.message().size(), QString("Could not convert the HDR colours of this video. ").size());
    }
    EXPECT_FALSE(QFileInfo::exists(dst));
    EXPECT_THAT(export_test::log_text(capture), HasSubstr("ERROR hdr: HDR conversion failed for not a video.mp4: "));
}

TEST(HdrConversion, StopEndsASilentChildWithinASecond)
{
    // The fake takes its last argument as the output, as ffmpeg does, and leaves a partial file
    // there to be cleaned up. With exec, the sleep replaces the shell, so ending the child ends
    // the sleeper too.
    QTemporaryDir program;
    // Answers the encoder listing at once, then hangs without a word when asked to convert.
    export_test::write_fake_ffmpeg(program.path(),
                                   "case \"$*\" in *-encoders*) exit 0;; esac\n"
                                   "for a in \"$@\"; do last=\"$a\"; done\n"
                                   "echo partial > \"$last\"\nexec sleep 30\n");
    export_test::ProgramDirOverride override(program.path());
    QTemporaryDir dir;
    const QString dst = dir.filePath("copy.mp4");
    const QString source = clips().pq; // made before the clock starts
    auto stop = std::make_shared<Event>();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop->set();
    });
    const auto started = std::chrono::steady_clock::now();
    // A stop is reported by returning false, not by an exception.
    const bool done = hdr::convert(source, dst, "pq", 320, 240, 10.0, 2.0, {}, stop, false);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stopper.join();
    // The fake's empty encoder listing must not outlive this test.
    renderer::detail::reset_encoder_state();
    EXPECT_FALSE(done);
    // The stop comes 0.3 seconds in and the child has one second to go, which makes 1.3; waiting
    // for the fake to finish would take 30.
    EXPECT_LT(elapsed, 1.3);
    EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST(HdrConversion, ProgressCallbackThatRaisesEndsTheChildAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString dst = dir.filePath("copy.mp4");
    int calls = 0;
    EXPECT_THROW(hdr::convert(clips().pq, dst, "pq", 320, 240, 10.0, 2.0,
                              [&](int) {
                                  ++calls;
                                  throw std::runtime_error("progress sink gone");
                              }),
                 std::runtime_error);
    // After the callback has thrown it is not called again, not even for a closing report.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST(HdrWorkingCopies, NamesDependOnTheSourceKeyAlone)
{
    const QString a = hdr::detail::copy_name("/v/clip.hdr.mov", 1700000000.0, 1234);
    EXPECT_THAT(a.toStdString(), StartsWith("clip.hdr_"));
    EXPECT_THAT(a.toStdString(), ::testing::EndsWith("_sdr.mp4"));
    // The name is the file name up to its last dot, an underscore, ten characters made from the
    // key, and the ending: 9 + 10 + 8 = 27 characters here.
    EXPECT_EQ(a.size(), QString("clip.hdr_").size() + 10 + QString("_sdr.mp4").size());
    EXPECT_EQ(a, hdr::detail::copy_name("/v/clip.hdr.mov", 1700000000.0, 1234));
    // Half a second in the one number or a single unit in the other is enough for a new name, so a
    // changed source does not meet the copy of its former self.
    EXPECT_NE(a, hdr::detail::copy_name("/v/clip.hdr.mov", 1700000000.5, 1234));
    EXPECT_NE(a, hdr::detail::copy_name("/v/clip.hdr.mov", 1700000000.0, 1235));
    const QString long_name = QString(60, 'x') + ".mp4";
    // The readable part is cut to 40 characters, so a long source name cannot make the copy's name
    // too long.
    EXPECT_THAT(hdr::detail::copy_name("/v/" + long_name, 1.0, 1).toStdString(), StartsWith(std::string(40, 'x') + "_"));
}

TEST(HdrWorkingCopies, PrepareConvertsOnceAndReusesWhatTheCopyHolds)
{
    EXPECT_EQ(hdr::prepare(clips().sdr).kind, std::nullopt);

    int calls = 0;
    auto count = [&](int) { ++calls; };
    // The room is looked for on the drive the copy goes to: the cache's.
    QStringList asked;
    // Notes which folder is asked about and reports endless room, so the conversion goes ahead.
    hdr::detail::set_free_space_probe([&](const QString& dir) {
        asked << dir;
        return std::numeric_limits<long long>::max();
    });
    const auto first = hdr::prepare(clips().pq, 1.0, count);
    hdr::detail::set_free_space_probe({});
    ASSERT_TRUE(first.path);
    EXPECT_EQ(first.kind, QString("pq"));
    EXPECT_EQ(QFileInfo(*first.path).absolutePath(), hdr::work_dir());
    // Exactly one question, and about the work folder, not the folder of the source.
    EXPECT_THAT(asked, ::testing::ElementsAre(hdr::work_dir()));
    EXPECT_NEAR(hdr::detail::probe(*first.path).duration, 1.0, 0.15);
    EXPECT_GT(calls, 0);

    calls = 0;
    // The copy holds one second, so half a second is served from it; the untouched counter shows
    // that nothing was converted.
    EXPECT_EQ(hdr::prepare(clips().pq, 0.5, count).path, first.path);
    EXPECT_EQ(calls, 0);

    // The whole source is more than the copy holds: converted again under the same name.
    const auto whole = hdr::prepare(clips().pq, std::nullopt, count);
    // The length asked for is not part of the name, so the longer copy takes the place of the
    // shorter one.
    EXPECT_EQ(whole.path, first.path);
    EXPECT_GT(calls, 0);
    EXPECT_NEAR(hdr::detail::probe(*whole.path).duration, 2.0, 0.15);
    calls = 0;
    EXPECT_EQ(hdr::prepare(clips().pq, 1.5, count).path, first.path);
    EXPECT_EQ(calls, 0);

    // A stop leaves nothing and caches nothing.
    auto stop = std::make_shared<Event>();
    stop->set();
    const auto stopped = hdr::prepare(clips().hlg, std::nullopt, {}, stop);
    // The kind is known even though the conversion was stopped, so callers have to look at the
    // path to learn whether there is a copy.
    EXPECT_EQ(stopped.kind, QString("hlg"));
    EXPECT_EQ(stopped.path, std::nullopt);
    EXPECT_EQ(QDir(hdr::work_dir()).entryList(QDir::Files), QStringList{QFileInfo(*first.path).fileName()});

    // The end of a session takes this process's copies and leaves another instance's.
    const QString foreign = QDir(hdr::work_dir()).filePath("other_sdr.mp4");
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    hdr::clean_session();
    EXPECT_FALSE(QFileInfo::exists(*first.path));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    QFile::remove(foreign);
    hdr::clean_session();
    // Preparing works again after a clean-up, and the earlier stopped attempt on this clip does
    // not stand in the way.
    const auto again = hdr::prepare(clips().hlg, std::nullopt, count);
    ASSERT_TRUE(again.path);
    hdr::clean_session();
    // With the foreign file gone, the last clean-up takes the folder along as well.
    EXPECT_FALSE(QFileInfo::exists(QDir(paths::cache_dir()).filePath(hdr::WORK_DIR_NAME)));
}

TEST(HdrWorkingCopies, TheWorkFolderIsTheOwnersAlone)
{
    const QString work = hdr::work_dir();
    EXPECT_TRUE(work.startsWith(paths::cache_dir() + "/"));
    // Masks out the owner's bits and expects nothing to remain, so a single right for the group or
    // for others fails the test.
    EXPECT_EQ(QFileInfo(work).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                 QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFileDevice::Permissions());
    QDir().rmdir(work);
}

// At start the cache's work folder loses what is older than a day; the hidden folder an earlier
// version kept inside an output folder used goes with everything in it, whatever its age, and a
// link in its place is left alone.
TEST(HdrWorkingCopies, StartUpCleansTheCacheByAgeAndRemovesTheOutputFoldersHiddenOnes)
{
    QTemporaryDir out, linked, target;
    // An empty list and an empty folder name must both be accepted.
    hdr::clean_stale({});
    hdr::clean_stale({"", out.path()});
    const QDir work(hdr::work_dir());
    // Makes an empty file and sets its modification time back by the given hours, so age can be
    // tested without waiting.
    auto touch = [&](const QString& path, double hours_ago) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(static_cast<qint64>(-hours_ago * 3600)),
                                  QFileDevice::FileModificationTime));
    };
    // 25 and 23 hours lie on either side of the one-day limit.
    touch(work.filePath("old_sdr.mp4"), 25);
    touch(work.filePath("recent_sdr.mp4"), 23);
    const QString hidden = QDir(out.path()).filePath(hdr::LEGACY_DIR_NAME);
    ASSERT_TRUE(QDir().mkpath(hidden));
    // A file made just now and one whose name starts with a dot: neither a recent date nor being
    // hidden may save them.
    touch(QDir(hidden).filePath("walk_sdr.mp4"), 0);
    touch(QDir(hidden).filePath(".talk_sdr.mp4"), 30);
    touch(target.filePath("kept_sdr.mp4"), 30);
    ASSERT_TRUE(QFile::link(target.path(), QDir(linked.path()).filePath(hdr::LEGACY_DIR_NAME)));

    // The same folder is named twice, once with a trailing slash, so the second pass finds the
    // hidden folder already gone and must cope.
    hdr::clean_stale({out.path(), out.path() + "/", linked.path()});
    EXPECT_FALSE(work.exists("old_sdr.mp4"));
    EXPECT_TRUE(work.exists("recent_sdr.mp4"));
    EXPECT_FALSE(QFileInfo::exists(hidden));
    // The file is 30 hours old and would have been lost had the link been followed.
    EXPECT_TRUE(QFileInfo::exists(target.filePath("kept_sdr.mp4")));
    QFile::remove(work.filePath("recent_sdr.mp4"));
    // rmdir removes only an empty folder, so the recent file has to go first.
    QDir().rmdir(work.path());
}

} // namespace
} // namespace veilmark
