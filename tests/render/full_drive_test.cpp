// Exports onto a drive that runs out of room, or cannot be written at all: the user reads why,
// and nothing is left under the target's name or beside it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>
#endif

#include "render/audio_media.h"
#include "render/audio_streams.h"
#include "render/encoder_choice.h"
#include "render/export_media.h"
#include "render/image_export.h"
#include "render/partial_files.h"
#include "render/render_error.h"
#include "render/video_export.h"
#include "render/video_writers.h"
#include "support/test_env.h"

namespace veilmark::renderer {
namespace {

// A tmpfs of `bytes` mounted on a fresh folder for the life of the object. Mounting needs the
// right to mount (root on Linux); without it mounted() is false and the test is skipped.
class SmallDrive
{
public:
    explicit SmallDrive(long long bytes, bool read_only = false)
    {
#ifdef __linux__
        const QByteArray where = QFile::encodeName(dir_.path());
        const QByteArray size = "size=" + QByteArray::number(bytes);
        mounted_ = ::mount("tmpfs", where.constData(), "tmpfs", read_only ? MS_RDONLY : 0, size.constData()) == 0;
#else
        (void)bytes;
        (void)read_only;
#endif
    }
    ~SmallDrive()
    {
#ifdef __linux__
        if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
#endif
    }
    SmallDrive(const SmallDrive&) = delete;
    SmallDrive& operator=(const SmallDrive&) = delete;

    bool mounted() const { return mounted_; }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QStringList files() const
    {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

#define REQUIRE_MOUNTED(drive) \
    if (!(drive).mounted()) GTEST_SKIP() << "no right to mount a small drive here"

// The sentence a RenderError of `run` carries, or "no error".
template <class F> QString render_error_of(F&& run)
{
    try {
        run();
    } catch (const RenderError& e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

// A clip with detail in every frame and a tone, picture and sound both in MP4.
bool make_clip_with_sound(const QString& path, double seconds)
{
    return test::ffmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=320x240:rate=25:duration=%1").arg(seconds), "-f",
                         "lavfi", "-i", audio_test::lavfi_sine(440, seconds), "-c:v", "libx264", "-preset", "ultrafast",
                         "-pix_fmt", "yuv420p", "-c:a", "aac", "-t", QString::number(seconds), path});
}

AnalysisResult plain_analysis(int frames) { return AnalysisResult(25.0, 320, 240, frames, FrameTracks(frames), {}); }

class FullDrive : public testing::Test
{
protected:
    void SetUp() override
    {
        detail::reset_encoder_state();
        detail::clear_track_cache();
    }
    void TearDown() override
    {
        renderer::detail::set_free_space_probe({});
        detail::reset_encoder_state();
    }
    QTemporaryDir dir;
};

TEST_F(FullDrive, VideoLargerThanTheDriveSaysSoAndLeavesNothing)
{
    SmallDrive drive(4096);
    REQUIRE_MOUNTED(drive);
    const QString source = dir.filePath("source.mp4");
    ASSERT_TRUE(export_test::make_checker_clip(source, 320, 240, 25, 2.0));
    AnalysisResult analysis = plain_analysis(50);
    EXPECT_EQ(render_error_of([&] { render_video(source, drive.path("covered.mp4"), analysis, {}); }),
              out_of_space_message());
    EXPECT_EQ(drive.files(), QStringList());
}

// What this process still holds open of removed files under `folder`, as /proc lists them.
QStringList removed_files_held(const QString& folder)
{
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(folder) && target.endsWith(QLatin1String(" (deleted)"))) held << target;
    }
    return held;
}

qint64 free_bytes_of(const QString& folder)
{
    QStorageInfo info(folder);
    info.refresh();
    return info.bytesAvailable();
}

// An export that ran out of room, or was stopped, lets go of every file it made: none stays open
// after it was removed, and the drive has its room back for the next try.
TEST_F(FullDrive, AFailedOrStoppedExportHoldsNoRemovedFile)
{
    const QString source = dir.filePath("source.mp4");
    ASSERT_TRUE(export_test::make_checker_clip(source, 320, 240, 25, 2.0));
    SmallDrive drive(4096);
    REQUIRE_MOUNTED(drive);
    const QString folder = drive.path(QString());
    const qint64 empty = free_bytes_of(folder);
    AnalysisResult analysis = plain_analysis(50);

    EXPECT_EQ(render_error_of([&] { render_video(source, drive.path("covered.mp4"), analysis, {}); }),
              out_of_space_message());
    EXPECT_EQ(drive.files(), QStringList());
    EXPECT_EQ(removed_files_held(folder), QStringList()) << "after the full drive";
    EXPECT_EQ(free_bytes_of(folder), empty);

    SmallDrive roomy(64 * 1024 * 1024);
    REQUIRE_MOUNTED(roomy);
    const QString roomy_folder = roomy.path(QString());
    const qint64 roomy_empty = free_bytes_of(roomy_folder);
    RenderVideoOptions stopping;
    stopping.stop_event = std::make_shared<Event>();
    stopping.progress_callback = [&](int percent) {
        if (percent >= 40) stopping.stop_event->set();
    };
    render_video(source, roomy.path("covered.mp4"), analysis, {}, stopping);
    EXPECT_EQ(roomy.files(), QStringList());
    EXPECT_EQ(removed_files_held(roomy_folder), QStringList()) << "after the stop";
    EXPECT_EQ(free_bytes_of(roomy_folder), roomy_empty);
}

TEST_F(FullDrive, SoundThatNoLongerFitsFailsTheExportInsteadOfLeavingItSilent)
{
    const QString source = dir.filePath("with_sound.mp4");
    ASSERT_TRUE(make_clip_with_sound(source, 2.0));
    AnalysisResult analysis = plain_analysis(50);
    // Sound laid on in a pass of its own (a silenced stretch needs a filter) and sound written
    // by the encode itself: the same export on a roomy drive tells how large it is; the small
    // drive holds the picture with its sound once, or the picture and its muxed copy not at once.
    struct Case
    {
        const char* name;
        std::optional<std::vector<MuteRange>> mute;
        const char* method;
        int tenths; // the small drive's size, in tenths of the export's
    };
    const Case cases[] = {
        {"separate pass", std::vector<MuteRange>{{10, 20}}, "re-encoded", 14},
        {"in the encode", std::nullopt, "copied", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString roomy = dir.filePath(QStringLiteral("roomy/%1.mp4").arg(c.name));
        const RenderResult fine = render_video(source, roomy, analysis, {}, {.mute_ranges = c.mute});
        ASSERT_EQ(fine.audio_method, QString(c.method));
        const qint64 size = QFileInfo(roomy).size();

        SmallDrive drive(size * c.tenths / 10);
        REQUIRE_MOUNTED(drive);
        EXPECT_EQ(render_error_of([&] {
                      render_video(source, drive.path("covered.mp4"), analysis, {}, {.mute_ranges = c.mute});
                  }),
                  out_of_space_message());
        EXPECT_EQ(drive.files(), QStringList());
    }
}

TEST_F(FullDrive, StillIntoAFullOrReadOnlyDriveNamesTheCause)
{
    const QString picture = test::fixture("astronaut.png");
    AnalysisResult analysis(0.0, 512, 512, 1, FrameTracks(1), {});
    {
        SmallDrive drive(4096);
        REQUIRE_MOUNTED(drive);
        EXPECT_EQ(render_error_of([&] { render_image(picture, drive.path("covered.png"), analysis, {}); }),
                  out_of_space_message());
        EXPECT_EQ(drive.files(), QStringList());
    }
    SmallDrive read_only(1024 * 1024, true);
    ASSERT_TRUE(read_only.mounted());
    const QString read_only_text = folder_write_problem(read_only.path(QString())).value_or(QString());
    EXPECT_TRUE(read_only_text.contains(QLatin1String("read-only"))) << read_only_text.toStdString();
    EXPECT_EQ(render_error_of([&] { render_image(picture, read_only.path("covered.png"), analysis, {}); }),
              read_only_text);
    EXPECT_EQ(render_error_of([&] { render_image(picture, read_only.path("sub/covered.png"), analysis, {}); }),
              read_only_text);
    EXPECT_EQ(read_only.files(), QStringList());
}

// Where no small drive can be mounted, ffmpeg's own failure is played by a fake that exits 0
// after writing a file without its index, the way ffmpeg 5.1 ends when the trailer does not fit.
TEST_F(FullDrive, BrokenFileFromAnEncoderThatExitedZeroIsNotTakenForAnExport)
{
    const QString source = dir.filePath("source.mp4");
    ASSERT_TRUE(export_test::make_checker_clip(source, 320, 240, 25, 1.0));
    QTemporaryDir program;
    export_test::write_fake_ffmpeg(program.path(),
                                   "for last; do :; done\n"
                                   "case \"$last\" in *.partial-*) cat >/dev/null; head -c 3000 /dev/zero > \"$last\";"
                                   " exit 0;; esac\n"
                                   "exec /usr/bin/ffmpeg \"$@\"\n");
    const export_test::ProgramDirOverride fake(program.path());
    long long free = 0;
    renderer::detail::set_free_space_probe([&](const QString&) { return free; });

    AnalysisResult analysis = plain_analysis(25);
    const QString target = dir.filePath("out/covered.mp4");
    EXPECT_EQ(render_error_of([&] { render_video(source, target, analysis, {}); }), out_of_space_message());
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList());

    // With room on the drive the broken file is the encoder's fault: each is tried in turn and
    // the last resort's whole file is the export.
    free = 1LL << 40;
    int restarts = 0;
    EXPECT_NO_THROW(render_video(source, target, analysis, {}, {.restart_callback = [&] { ++restarts; }}));
    EXPECT_EQ(frames_in_file(target, 25), 25);
    EXPECT_GE(restarts, 1) << "each encoder tried again is told";
}

TEST_F(FullDrive, CauseOfAFailedWrite)
{
    struct Case
    {
        long long free;
        const char* error;
        bool full;
    };
    const Case cases[] = {
        {0, "", true},
        {LOW_SPACE_BYTES - 1, "", true},
        {LOW_SPACE_BYTES, "", false},
        {1LL << 40, "Error writing trailer of /x/a.mp4: No space left on device", true},
        {1LL << 40, "av_interleaved_write_frame(): Disk quota exceeded", true},
        {1LL << 40, "Unknown encoder 'h264_mf'", false},
        {-1, "", false}, // the free space cannot be read
    };
    for (const Case& c : cases) {
        renderer::detail::set_free_space_probe([&](const QString&) -> long long {
            if (c.free < 0) throw std::runtime_error("unreadable");
            return c.free;
        });
        EXPECT_EQ(out_of_space(dir.path(), QString::fromLatin1(c.error)), c.full) << c.free << " " << c.error;
    }
}

} // namespace
} // namespace veilmark::renderer
