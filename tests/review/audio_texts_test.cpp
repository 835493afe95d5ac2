/*
 * Checks the sentences that say what the export will do with a file's sound, and how much of the
 * original voice is left in it. The sound line is tested from made-up probe answers and again from
 * small files made with ffmpeg, which pass through the real probe. Both routes meet in line_of, so
 * a wrong sentence in the second test alone points at the probe. The voice warning is tested
 * apart, on lists of stretches and a frame count.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "render/audio_streams.h"
#include "review/audio_texts.h"
#include "support/test_env.h"

namespace veilmark::review {
namespace {

// What the sound probe found: the carried stream's codec (none: unreadable), its index, the count.
struct Probed
{
    // An empty optional and an empty name differ: the first means that reading failed, the second,
    // with zero tracks, that the file has no sound.
    std::optional<std::pair<QString, int>> codec;
    // Counted from 0, while the sentence counts from 1: track 1 of 3 reads "Track 2 of 3".
    int track = 0;
    int tracks = 1;
};

Probed sound(const QString& codec, int channels, int track = 0, int tracks = 1)
{
    return Probed{std::pair<QString, int>{codec, channels}, track, tracks};
}

SoundLine line_of(const Probed& p, bool stretches) { return source_sound_line(p.codec, p.track, p.tracks, stretches); }

// The probe's own steps on a real file: the carried stream, then its codec.
Probed probe(const QString& path)
{
    // The stream has to be chosen first, because the codec is read for that stream and not simply
    // for the file's first one.
    const auto [track, tracks] = renderer::audio_track(path);
    return Probed{renderer::audio_codec(path, track), track, tracks};
}

TEST(SourceSoundLine, FollowsTheExportsRulesForTheSound)
{
    struct Case
    {
        const char* name;
        Probed answer;
        bool stretches;
        SoundLine line;
    };
    // Several rules can apply at once, and these cases fix which one wins. A stretch forces a new
    // encoding even for AAC, which is otherwise copied, and with eight channels both reasons
    // appear in the tooltip. A file without sound gets the silent line even when stretches exist,
    // and it is the one case with the warning set. A failed reading says nothing about tracks,
    // although two were counted.
    const Case cases[] = {
        {"AAC stereo is kept", sound("aac", 2), false,
         {"Sound: AAC, stereo. The export keeps it as it is.", "The sound is copied into the export unchanged.",
          false}},
        {"with a stretch it is encoded again", sound("aac", 2), true,
         {"Sound: AAC, stereo. The export encodes it again, with your stretches.",
          "Disguising or silencing part of the sound means encoding it again, as AAC.", false}},
        {"MP3 mono is kept", sound("mp3", 1), false,
         {"Sound: MP3, mono. The export keeps it as it is.", "The sound is copied into the export unchanged.",
          false}},
        {"PCM is converted", sound("pcm_s16le", 2), false,
         {"Sound: PCM, stereo. The export converts it to AAC.",
          "Not every player can play PCM inside an MP4, so the export converts it.", false}},
        {"six Dolby Digital channels are converted", sound("ac3", 6), false,
         {"Sound: Dolby Digital, 6 channels. The export converts it to AAC.",
          "Not every player can play Dolby Digital inside an MP4, so the export converts it.", false}},
        {"eight channels are mixed down", sound("eac3", 8), false,
         {"Sound: Dolby Digital Plus, 8 channels. The export mixes it down to 5.1 AAC.",
          "Not every player can play more than six channels, so the export mixes them down to 5.1, every one "
          "still in the mix.",
          false}},
        {"eight channels with a stretch", sound("eac3", 8), true,
         {"Sound: Dolby Digital Plus, 8 channels. The export encodes it again as 5.1, with your stretches.",
          "Disguising or silencing part of the sound means encoding it again, as AAC. Not every player can play "
          "more than six channels, so they are mixed down to 5.1, every one still in the mix.",
          false}},
        {"an unlisted codec in upper case", sound("speex", 1), false,
         {"Sound: SPEEX, mono. The export converts it to AAC.",
          "Not every player can play SPEEX inside an MP4, so the export converts it.", false}},
        {"the second of three streams", sound("aac", 2, 1, 3), false,
         {"Sound: AAC, stereo. The export keeps it as it is. Track 2 of 3.",
          "The sound is copied into the export unchanged. This file has 3 sound tracks. The export carries the "
          "first one with sound and leaves the others out.",
          false}},
        {"no sound, in the warning colour", sound("", 0, 0, 0), true,
         {"No sound in this file: the export will be silent.",
          "The file has no sound track, so there is nothing to carry over.", true}},
        {"unreadable", Probed{std::nullopt, 0, 2}, false,
         {"The sound could not be read. Use Listen to check it.",
          "Veilmark could not tell whether this file has sound. Listen plays a few seconds of it.", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SoundLine line = line_of(c.answer, c.stretches);
        // The fields are compared one by one so that a failure shows which of them is wrong.
        EXPECT_EQ(line.text, c.line.text);
        EXPECT_EQ(line.tooltip, c.line.tooltip);
        EXPECT_EQ(line.warning, c.line.warning);
    }
}

TEST(SourceSoundLine, TheProbeReadsTheCarriedStreamOfRealFiles)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return QDir(dir.path()).filePath(QString::fromLatin1(name)); };
    // Half a second at 10 frames a second makes five tiny grey frames, which keeps encoding quick.
    const QStringList picture{"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=0.5"};
    // ffmpeg's sine source is mono, so the -ac option in each command decides the channel count
    // the sentence reports.
    const QStringList sine{"-f", "lavfi", "-i", "sine=f=440:d=0.5:r=44100"};

    // ASSERT stops the test here, because without the file the sentence checked later would say
    // nothing about the probe.
    ASSERT_TRUE(veilmark::test::ffmpeg(picture + sine + QStringList{"-ac", "2", "-c:v", "libx264", "-c:a", "aac", "-shortest",
                                                          path("aac.mp4")}));
    // PCM goes into a MOV and eight-channel FLAC into a Matroska file, as these containers can
    // hold them.
    ASSERT_TRUE(veilmark::test::ffmpeg(picture + sine + QStringList{"-ac", "2", "-c:v", "libx264", "-c:a", "pcm_s16le",
                                                          "-shortest", path("pcm.mov")}));
    ASSERT_TRUE(veilmark::test::ffmpeg(picture + sine + QStringList{"-ac", "8", "-c:v", "libx264", "-c:a", "flac",
                                                          "-shortest", path("flac8.mkv")}));
    // There is no audio input here, so the file gets a video stream and nothing else.
    ASSERT_TRUE(veilmark::test::ffmpeg(picture + QStringList{"-c:v", "libx264", path("silent.mp4")}));
    // Three sound streams, the first one silent: the export carries the second.
    ASSERT_TRUE(veilmark::test::ffmpeg(picture + QStringList{"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=0.5"} + sine +
                             sine +
                             QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a", "-ac", "2",
                                         "-c:v", "libx264", "-c:a", "aac", "-t", "0.5", path("three.mkv")}));
    QFile junk(path("junk.mp4"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a video at all");
    // QFile buffers what is written, so the file is closed before the probe opens it by path.
    junk.close();

    struct Case
    {
        const char* file;
        bool stretches;
        QString text;
    };
    // In three.mkv input 0 is the picture, 1 the silence and 2 and 3 the sines, mapped in that
    // order. The first audible stream therefore has index 1 among the sounds and reads "Track 2 of
    // 3". aac.mp4 comes twice to show that the stretches flag changes the sentence while the file
    // stays the same.
    const Case cases[] = {
        {"aac.mp4", false, "Sound: AAC, stereo. The export keeps it as it is."},
        {"aac.mp4", true, "Sound: AAC, stereo. The export encodes it again, with your stretches."},
        {"pcm.mov", false, "Sound: PCM, stereo. The export converts it to AAC."},
        {"flac8.mkv", false, "Sound: FLAC, 8 channels. The export mixes it down to 5.1 AAC."},
        {"silent.mp4", false, "No sound in this file: the export will be silent."},
        {"three.mkv", false, "Sound: AAC, stereo. The export keeps it as it is. Track 2 of 3."},
        {"junk.mp4", false, "The sound could not be read. Use Listen to check it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Only the text is compared here; the tooltip and the warning flag are checked on the
        // made-up answers above.
        EXPECT_EQ(line_of(probe(path(c.file)), c.stretches).text, c.text);
    }
}

// The tone may be left out, since the warning depends on which frames are covered and not on how
// they sound.
AudioStretch voice(int start, int end, const char* tone = nullptr)
{
    return {start, end, tone ? std::optional<QString>(QString::fromLatin1(tone)) : std::nullopt};
}

TEST(VoiceWarning, NamesTheRiskStillOpen)
{
    struct Case
    {
        const char* name;
        std::vector<AudioStretch> stretches;
        int frames;
        QString text;
    };
    // QString reads a narrow literal as UTF-8, so the dash arrives whole. fromLatin1, used above
    // for plain ASCII, would break it into several characters.
    const QString untouched = "Untouched — a voice identifies too.";
    const QString whole = "Irreversible. Whole track, every voice.";
    const QString marked = "Irreversible where marked. The rest is the original voice.";
    // What counts is the set of frames covered, not the sum of the lengths. 0 to 200 and 0 to 100
    // add up to 300 but cover 200 of 250, so part of the original voice remains, while 0 to 200
    // with 150 to 250 covers everything. Ends are exclusive, so 0 to 249 misses the last frame. A
    // frame count of 0 is raised to 1, which 0 to 1 then covers.
    const Case cases[] = {
        {"nothing disguised", {}, 250, untouched},
        {"two stretches end to end over every frame", {voice(0, 100), voice(100, 250)}, 250, whole},
        {"one frame short", {voice(0, 249)}, 250, marked},
        {"overlapping tones count once", {voice(0, 200, "lower"), voice(0, 100, "higher")}, 250, marked},
        {"overlapping and covering", {voice(0, 200, "lower"), voice(150, 250, "higher")}, 250, whole},
        {"a video without frames counts as one", {voice(0, 1)}, 0, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(voice_warning_text(c.stretches, c.frames), c.text);
    }
}

} // namespace
} // namespace veilmark::review
