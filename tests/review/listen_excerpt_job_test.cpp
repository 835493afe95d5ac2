/*
 * Checks how a stretch of a reviewed clip becomes a short sound file to listen to. One test covers
 * the pure step that turns frame numbers, mute stretches and voice stretches into a request in
 * seconds. The others hand such requests to a job that works in the background and reports through
 * its ready signal, so they wait on a signal spy or an event before looking at results. The first
 * job test cuts real sound with ffmpeg, while the later ones swap in their own extract function to
 * control when the work ends and whether it succeeds.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "core/event.h"
#include "review/listen_excerpt_job.h"
#include "support/event_loop.h"
#include "support/test_env.h"

namespace veilmark::review {
namespace {

AudioStretch s(int start, int end, const char* tone = nullptr)
{
    // A missing tone must stay nullopt, because a QString made from a null pointer would be an
    // engaged optional holding a null string.
    return {start, end, tone ? std::optional<QString>(QString::fromLatin1(tone)) : std::nullopt};
}

TEST(ListenRequest, SoundsAsTheExportWill)
{
    // At 25 fps frame 50 is 2.0 s. The mutes 0-25 and 25-50 touch, so they come out as one range
    // 0.0-2.0, while voice frames 10-20 become 0.4-0.8.
    const ListenRequest r = listen_request(50, 25.0, 1.5, {s(0, 25), s(25, 50)},
                                           {s(10, 20), s(30, 40, "higher")}, 2);
    EXPECT_DOUBLE_EQ(r.start, 2.0);
    EXPECT_EQ(r.options.voice_mode, QString("lower")) << "the first stretch has no tone";
    EXPECT_EQ(r.options.mute_ranges, (std::vector<voice::Stretch>{{0.0, 2.0}}));
    EXPECT_EQ(r.options.voice_ranges,
              (std::vector<voice::ToneStretch>{{0.4, 0.8, std::nullopt}, {1.2, 1.6, QString("higher")}}));
    EXPECT_DOUBLE_EQ(r.options.source_offset, 1.5);
    EXPECT_EQ(r.track, 2);

    // The mode is the tone of the first voice stretch, and with no voice stretch at all there is
    // none, even if something is muted.
    EXPECT_EQ(listen_request(0, 25.0, 0, {}, {s(0, 5, "much_higher"), s(9, 12)}, 0).options.voice_mode,
              QString("much_higher"));
    EXPECT_EQ(listen_request(0, 25.0, 0, {s(0, 5)}, {}, 0).options.voice_mode, std::nullopt);

    // A frame rate of 0 gives no way to turn frames into seconds, so the start is 0 and both range
    // lists stay empty.
    const ListenRequest still = listen_request(7, 0.0, 0, {s(0, 5)}, {s(0, 5, "lower")}, std::nullopt);
    EXPECT_DOUBLE_EQ(still.start, 0.0);
    EXPECT_TRUE(still.options.mute_ranges.empty());
    EXPECT_TRUE(still.options.voice_ranges.empty());
    EXPECT_FALSE(still.track);
}

// Reads the channel count, sample rate and length in seconds of a 16-bit PCM WAV file.
struct WavFacts
{
    int channels = 0;
    int rate = 0;
    double seconds = 0;
};
WavFacts wav_facts(const QString& path)
{
    const QByteArray b = veilmark::test::read_file(path);
    WavFacts f;
    // A file too short for the usual 44-byte header gives all zeros, which also avoids reading
    // past its end.
    if (b.size() < 44 || !b.startsWith("RIFF")) return f;
    // WAV numbers are little-endian. The uchar cast keeps bytes of 0x80 and above from turning
    // negative before they are combined.
    const auto u16 = [&](int at) { return int(uchar(b[at])) | int(uchar(b[at + 1])) << 8; };
    const auto u32 = [&](int at) { return qint64(u16(at)) | qint64(u16(at + 2)) << 16; };
    f.channels = u16(22);
    f.rate = int(u32(24));
    // The data chunk: walk the chunks after "WAVE".
    for (int at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(at, 4);
        const qint64 size = u32(at + 4);
        if (id == "data") {
            // The declared size is capped at the bytes really there. With 2 bytes a sample, mono
            // at 44100 Hz takes 88200 bytes a second.
            f.seconds = double(std::min<qint64>(size, b.size() - at - 8)) / (f.rate * f.channels * 2);
            break;
        }
        // Steps over the 8-byte chunk header and the chunk's contents.
        at += 8 + int(size);
    }
    return f;
}

TEST(ListenExcerptJob, OneFileIsCutReusedAndDeletedOnRelease)
{
    QTemporaryDir dir;
    const QString clip = QDir(dir.path()).filePath("clip.mp4");
    ASSERT_TRUE(veilmark::test::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=10", "-f", "lavfi", "-i",
                                        "sine=f=440:d=10:r=48000", "-ac", "2", "-c:v", "libx264", "-c:a", "aac",
                                        "-shortest", clip}));
    ListenExcerptJob job(clip);
    QSignalSpy ready(&job, &ListenExcerptJob::ready);
    // Starts at 1 s of a 10 s clip, so the whole excerpt of up to 6 s fits.
    ASSERT_TRUE(job.start(listen_request(25, 25.0, 0.0, {}, {s(0, 50, "lower")}, 0)));
    EXPECT_TRUE(job.busy());
    EXPECT_FALSE(job.start(listen_request(0, 25.0, 0.0, {}, {}, 0))) << "one at a time";
    ASSERT_TRUE(ready.wait(30000));
    EXPECT_TRUE(ready.at(0).at(0).toBool());
    const QString path = job.path();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("veilmark_listen_"));
    EXPECT_TRUE(path.endsWith(".wav"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(QDir::tempPath()).absolutePath());
    const WavFacts facts = wav_facts(path);
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.rate, 44100);
    EXPECT_GT(facts.seconds, 5.0);
    EXPECT_LE(facts.seconds, 6.0 + 1e-6);

    // Near the end: a shorter excerpt, into the same file.
    ASSERT_TRUE(job.start(listen_request(225, 25.0, 0.0, {}, {}, 0)));
    ASSERT_TRUE(ready.wait(30000));
    EXPECT_EQ(job.path(), path);
    // Frame 225 is at 9 s, which leaves about 1 s of the clip.
    EXPECT_LE(wav_facts(path).seconds, 1.1);

    job.release();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(job.path(), QString());
    // Release is final: a released job refuses new work, and releasing it again must do no harm.
    EXPECT_FALSE(job.start(listen_request(0, 25.0, 0.0, {}, {}, 0)));
    job.release();
}

TEST(ListenExcerptJob, AnExcerptFinishedAfterTheReleaseLeavesNoFile)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "job destroyed" : "job released");
        // Shared and captured by value, so both events outlive the job in the round that destroys
        // it while the extraction still waits.
        auto gate = std::make_shared<Event>();
        auto done = std::make_shared<Event>();
        auto job = std::make_unique<ListenExcerptJob>("/source.mp4");
        job->set_extract([gate, done](const QString&, const QString& output, double, double,
                                      const renderer::ListenOptions&) {
            gate->wait();
            QFile f(output);
            f.open(QIODevice::WriteOnly);
            f.write("RIFF....WAVE");
            f.close();
            done->set();
            return true;
        });
        QSignalSpy ready(job.get(), &ListenExcerptJob::ready);
        ASSERT_TRUE(job->start(listen_request(0, 25.0, 0.0, {}, {}, 0)));
        const QString path = job->path();
        ASSERT_TRUE(QFile::exists(path));
        if (destroy)
            job.reset();
        else
            job->release();
        // Opened only after the release, so the extraction writes its output once nobody wants it.
        gate->set();
        ASSERT_TRUE(done->wait_for(10.0));
        // The extraction sets done before it returns, so the file may still exist here. The wait
        // polls while running the event loop, and the check below decides the result.
        QTest::qWaitFor([&] { return !QFile::exists(path); }, 10000);
        veilmark::test::settle_events();
        EXPECT_FALSE(QFile::exists(path));
        if (!destroy) { EXPECT_EQ(ready.count(), 0); }
    }
}

TEST(ListenExcerptJob, BeforeTheSoundProbeAnsweredTheCarriedStreamIsAskedFor)
{
    ListenExcerptJob job("/source.mkv");
    int asked_track = -1;
    QString probed;
    job.set_track_of([&](const QString& input) {
        probed = input;
        return 2;
    });
    job.set_extract([&](const QString&, const QString&, double, double, const renderer::ListenOptions& o) {
        asked_track = o.track;
        return false;
    });
    QSignalSpy ready(&job, &ListenExcerptJob::ready);
    // The request carries no track, so the job has to ask the track function, whose answer of 2
    // must reach the extraction.
    ASSERT_TRUE(job.start(listen_request(0, 25.0, 0.0, {}, {}, std::nullopt)));
    ASSERT_TRUE(ready.wait(10000));
    EXPECT_FALSE(ready.at(0).at(0).toBool());
    EXPECT_EQ(probed, QStringLiteral("/source.mkv"));
    EXPECT_EQ(asked_track, 2);
    EXPECT_FALSE(job.busy());
    job.release();
}

} // namespace
} // namespace veilmark::review
