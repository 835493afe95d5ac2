/*
 * Builds a table of small fixtures and checks that build_report returns the exact expected text
 * for each, so a changed word, space or line order fails a case. cases() pairs an analysis, track
 * settings and options with the body text expected from them; head() supplies the part before the
 * body, which differs only in the two file names. The main test writes the input files first,
 * because their sizes and digests are printed, and sets a fixed time stamp on each case before
 * building its record. Expected bodies are joined from shared section constants, so rewording a
 * section in the renderer means editing one constant plus the cases that spell that section out. A
 * second test covers what the table leaves out: a negative UTC offset, unreadable files and the
 * default date.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

#include "render/export_record.h"
#include "render/export_media.h"
#include "support/test_env.h"
#include "support/test_files.h"

// Whole record texts, line for line, from a table of small fixtures. The two files are a few
// bytes of known content, so their sizes and digests are fixed.
namespace veilmark::export_record {
namespace {

using export_test::settings;
using test::write_file;
using renderer::TrackSettingsMap;
using renderer::VoiceRange;

// The "emoji:" prefix separates a built-in emoji from a picture path. The record resolves it to
// the character and its name, as in "built-in emoji '\U0001F916' (Robot)", while a value without
// the prefix is reported as a custom image.
const QString ROBOT = QStringLiteral("emoji:\U0001F916");
const QString CAT = QStringLiteral("emoji:\U0001F431");

// "abc" and the empty file.
const char* const ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char* const EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The zone is given as 3600 seconds east of UTC, which prints as "+0100". A fixed offset keeps the
// expected Date line independent of the time zone and daylight saving rules of the machine running
// the test.
QDateTime fixed_stamp()
{
    return QDateTime(QDate(2025, 3, 14), QTime(15, 9, 26), QTimeZone(3600));
}

// Gives the expected text from the title down to the blank line after OUTPUT. The sizes are
// written out as 3 and 0 bytes, so it fits only a source holding "abc" and an empty output. The
// version and date are fixed too and must agree with the "2.9.1" and fixed_stamp() that the main
// test passes in.
QString head(const char* source, const char* output)
{
    // The placeholders are numbered by argument, not by position: %3 and %4 are the digests, so %3
    // stands before %2 in the text. The multi-argument arg() fills them all in one pass, so a
    // percent sign in a file name could not be taken for a later placeholder.
    return QStringLiteral(
               "VEILMARK ANONYMISATION RECORD\n"
               "============================================================\n"
               "\n"
               "This is a record of what the software did. It is NOT a signed\n"
               "certificate: this file can be edited by anyone. What it does allow is\n"
               "verification - the SHA-256 digests below identify the exact files\n"
               "involved, so anyone holding them can recompute the digests and confirm\n"
               "this record describes those files.\n"
               "\n"
               "Produced by      Veilmark 2.9.1\n"
               "Date             2025-03-14 15:09:26 +0100\n"
               "\n"
               "SOURCE\n"
               "  File           %1\n"
               "  Size           3 bytes\n"
               "  SHA-256        %3\n"
               "\n"
               "OUTPUT\n"
               "  File           %2\n"
               "  Size           0 bytes\n"
               "  SHA-256        %4\n"
               "\n")
        .arg(QString::fromUtf8(source), QString::fromUtf8(output), QString::fromLatin1(ABC_SHA256),
             QString::fromLatin1(EMPTY_SHA256));
}

// Matches the defaults of video(): 250 frames at 25 fps give 10.0 s. It starts without a blank
// line because head() already ends with one, and it ends inside the VIDEO section, so a case can
// append a Trimmed or Colour line directly. The constants are plain char pointers, which cannot be
// added to each other; that is why the cases wrap the first piece in QString::fromUtf8.
const char* const VIDEO_25 =
    "VIDEO\n"
    "  Resolution     320 x 240\n"
    "  Frame rate     25.000 fps (measured from the source)\n"
    "  Frames         250\n"
    "  Duration       10.0 s\n";

// Fits one detected track with id 1 and no settings of its own, which counts as blurred with a
// rectangle, at strength 35 and margin 0.20. A case that changes any of these has to spell the
// section out. The leading blank line closes the section before it, a pattern the later section
// constants share.
const char* const ONE_FACE =
    "\n"
    "WHAT WAS ANONYMISED\n"
    "  Faces detected automatically   1\n"
    "  Faces added by hand            0\n"
    "  Objects tracked by hand        0\n"
    "  Blurred                        1\n"
    "  Left visible on purpose        0\n"
    "  Blur                           Gaussian, intensity 35/201, margin 0.20\n"
    "  Shapes used                    rectangle (1)\n";

// Video wording only. The still image case writes its own METADATA section, which speaks of EXIF
// and other tags instead of container metadata.
const char* const VIDEO_METADATA =
    "\n"
    "METADATA\n"
    "  Container metadata             removed (location/GPS, creation time,\n"
    "                                 device make and model, author, comments)\n";

// The two notes expected in still and video records alike. Further bullets are appended straight
// after them, so this text must end with a single newline and no blank line.
const char* const NOTES =
    "\n"
    "NOTES\n"
    "  - The blur is burnt into the pixels; it cannot be undone from the\n"
    "    output file.\n"
    "  - Which regions were left visible is deliberately not listed here:\n"
    "    that would document precisely what was chosen not to hide.\n";

// Closing note for sound that was neither disguised nor silenced, including sound that was only
// re-encoded or mixed down. It is left out when the output has no audio, and partly silenced audio
// gets a different wording.
const char* const UNALTERED_NOTE =
    "  - The audio is unaltered. A voice can identify a person as surely\n"
    "    as a face: consider whether this file can be published as is.\n";

// Takes the place of UNALTERED_NOTE once any stretch is disguised, whether that is part of the
// track or all of it.
const char* const DISGUISED_NOTE =
    "  - The disguised voice cannot be restored from this file: the phase\n"
    "    was randomised, not merely shifted. This does NOT guarantee that\n"
    "    an automatic speaker-recognition system is unable to match the\n"
    "    speaker, and inside a disguised stretch every voice was\n"
    "    processed, not one.\n";

// What default ReportOptions give for a video: sound present, copied, with no voice or mute
// ranges. The track and channel lines are absent because no such values are set.
const char* const COPIED_AUDIO =
    "\n"
    "AUDIO\n"
    "  Source audio                   copied unchanged\n"
    "  Voice anonymisation            not applied\n"
    "  Audio silenced                 none\n";

// Builds a 320 x 240 analysis whose defaults match VIDEO_25 and ONE_FACE. Only the id set says how
// many tracks there are; no boxes are put into the per-frame tracks, so the expected counts rest
// on the ids, the settings and the manual tracks.
AnalysisResult video(std::set<int> ids = {1}, AnalysisResultArgs args = {}, double fps = 25.0, int frames = 250)
{
    // The per-frame container is sized from the same number as the frame count, so a case that
    // passes another length keeps the two in step.
    return AnalysisResult(fps, 320, 240, frames, FrameTracks(frames), std::move(ids), std::move(args));
}

// A join with only its bridge filled in. The range excludes its end: {100, 101} counts as one
// frame in between.
JoinRecord bridge(int start, int end)
{
    JoinRecord j;
    j.bridge = {start, end};
    return j;
}

// One row of the table. The rows are brace-initialised by position, so a new field has to go at
// the end or be added to each row at the matching place.
struct Case
{
    const char* name;
    // Selects the photo or the clip file names in the test. The IMAGE or VIDEO wording is up to
    // build_report, which is not passed this flag.
    bool still;
    // A function rather than a value, so a row can adjust an analysis in several steps, such as
    // adding manual tracks or joins, and the result is built only when its row runs.
    std::function<AnalysisResult()> analysis;
    // Settings by track id. An id missing here is still counted as blurred, with a rectangle, so
    // an empty map means defaults and not "nothing anonymised".
    TrackSettingsMap tracks;
    int blur_strength;
    // Either one number, printed as "margin 0.20", or margins per shape, printed as a list by
    // cover type.
    blur::Margin margin;
    // The stamp stays unset in the table; the test fills it in before the record is built.
    ReportOptions options;
    QString body; // everything after the head
};

// Lets a row state just the options that differ from the defaults, inside the brace-initialised
// list. The edit runs on a fresh object, so nothing carries over from one row to the next.
ReportOptions with(std::function<void(ReportOptions&)> edit)
{
    ReportOptions o;
    edit(o);
    return o;
}

// Each row isolates a few branches of the record. Bodies list their sections in the order of the
// record: VIDEO or IMAGE, what was anonymised, METADATA, AUDIO, NOTES. A still image has no AUDIO
// section.
std::vector<Case> cases()
{
    std::vector<Case> out;
    out.push_back({"still image", true,
                   [] {
                       AnalysisResultArgs args;
                       args.trimmed = true; // never stated for a picture
                       // A picture has no frame rate, hence 0.0 with a single frame, and the
                       // record must print the resolution alone. Two ids with one switched off
                       // give 1 blurred and 1 left visible; the shape count covers the blurred one
                       // only, so it is rectangle (1) and not (2).
                       return AnalysisResult(0.0, 640, 480, 1, FrameTracks(1), {1, 2}, std::move(args));
                   },
                   {{1, settings("rect")}, {2, settings("rect", false)}}, 35, 0.2,
                   with([](ReportOptions& o) { o.audio_muxed = false; }),
                   QStringLiteral("IMAGE\n"
                                  "  Resolution     640 x 480\n"
                                  "\n"
                                  "WHAT WAS ANONYMISED\n"
                                  "  Faces detected automatically   2\n"
                                  "  Faces added by hand            0\n"
                                  "  Objects tracked by hand        0\n"
                                  "  Blurred                        1\n"
                                  "  Left visible on purpose        1\n"
                                  "  Blur                           Gaussian, intensity 35/201, margin 0.20\n"
                                  "  Shapes used                    rectangle (1)\n"
                                  "\n"
                                  "METADATA\n"
                                  "  EXIF and other tags            removed (location/GPS, creation time,\n"
                                  "                                 device make and model, author, comments)\n")
                       + NOTES});

    // Track 2 has no settings (a rectangle), 4 is a cover image without any picture: a blur, drawn
    // with the cover image's margin.
    ShapeMargins margins{
        {QStringLiteral("rect"), 0.2}, {QStringLiteral("ellipse"), 0.35}, {QStringLiteral("sticker"), 0.5}};
    // Of four detected ids, track 3 is switched off, leaving 3 blurred: one oval, plus rectangles
    // for tracks 2 and 4. The margin list still names the cover image, although that shape is
    // missing under "Shapes used", because track 4 is drawn with its margin.
    out.push_back({"silent video", false, [] { return video({1, 2, 3, 4}); },
                   {{1, settings("ellipse")}, {3, settings("rect", false)}, {4, settings("sticker")}}, 51, margins,
                   with([](ReportOptions& o) {
                       // With no sound in the output, the voice and mute settings below must not
                       // surface: both lines read "not applicable" and no note about the voice
                       // follows. The ranges are set on purpose, to show that this option outranks
                       // them.
                       o.audio_muxed = false;
                       o.voice_mode = QStringLiteral("lower");
                       o.mute_ranges = {{25, 50}};
                       o.voice_ranges = {{0, 25, std::nullopt}};
                   }),
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("\n"
                                        "WHAT WAS ANONYMISED\n"
                                        "  Faces detected automatically   4\n"
                                        "  Faces added by hand            0\n"
                                        "  Objects tracked by hand        0\n"
                                        "  Blurred                        3\n"
                                        "  Left visible on purpose        1\n"
                                        "  Blur                           Gaussian, intensity 51/201, margin per cover "
                                        "type: rectangle 0.20, oval 0.35, cover image 0.50\n"
                                        "  Shapes used                    oval (1), rectangle (2)\n")
                       + VIDEO_METADATA
                       + QStringLiteral("\n"
                                        "AUDIO\n"
                                        "  Source audio                   not present\n"
                                        "  Voice anonymisation            not applicable (no audio in the output)\n"
                                        "  Audio silenced                 not applicable (no audio in the output)\n")
                       + NOTES});

    out.push_back({"copied sound, one cover, boxes by hand", false,
                   [] {
                       // Hand-made tracks use negative ids and are also in the id set. The
                       // detected count is therefore what remains, 3 ids minus 2 manual ones, or
                       // 1.
                       AnalysisResult a = video({1, -1, -2});
                       // This track and the next differ, apart from their ids, in the last flag
                       // alone, which separates faces from objects: the record expects one of
                       // each. Neither has settings, so both count as rectangles.
                       a.manual_tracks.insert_or_assign(ManualTrack(-1, 0, Box{0, 0, 9, 9}, true));
                       a.manual_tracks.insert_or_assign(ManualTrack(-2, 0, Box{0, 0, 9, 9}, false));
                       // Index 0 of 1 track: with nothing left out there is no choice to report,
                       // so the "Source audio tracks" line must be missing.
                       return a;
                   },
                   {{1, settings("sticker", true, ROBOT)}}, 35, 0.2,
                   with([](ReportOptions& o) { o.audio_track = std::pair(0, 1); }),
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("\n"
                                        "WHAT WAS ANONYMISED\n"
                                        "  Faces detected automatically   1\n"
                                        "  Faces added by hand            1\n"
                                        "  Objects tracked by hand        1\n"
                                        "  Blurred                        3\n"
                                        "  Left visible on purpose        0\n"
                                        "  Blur                           Gaussian, intensity 35/201, margin 0.20\n"
                                        "  Shapes used                    cover image (1), rectangle (2)\n"
                                        "  Cover image                    built-in emoji '\U0001F916' (Robot), drawn "
                                        "from the system emoji font\n")
                       + VIDEO_METADATA + COPIED_AUDIO + NOTES
                       + QStringLiteral("  - 1 region carries a cover image. The pixels\n"
                                        "    under it are blurred as well, so the image is decoration over an\n"
                                        "    anonymised area, not a sticker hiding an intact face.\n")
                       + UNALTERED_NOTE});

    // Only the file name, Alpha.png, may appear in the record; the folder is dropped.
    const QString alpha = QStringLiteral("/pictures/Alpha.png");
    // Tracks 1, 3 and 4 share one picture and track 2 has none of its own, so it takes the
    // file-wide cover set in the options. That makes 2 different pictures, used 3 times and once,
    // and switches the line from "Cover image" to the plural list.
    out.push_back({"re-encoded sound, second of three tracks, mixed down, several covers", false,
                   [] { return video({1, 2, 3, 4}); },
                   {{1, settings("sticker", true, alpha)},
                    {2, settings("sticker")},
                    {3, settings("sticker", true, alpha)},
                    {4, settings("sticker", true, alpha)}},
                   35, 0.2,
                   with([](ReportOptions& o) {
                       o.cover = CAT;
                       // Re-encoding without any silenced or disguised stretch reads "re-encoded
                       // to AAC, sound unaltered". Once a stretch is changed, as in the rows
                       // below, the line must shrink to "re-encoded".
                       o.audio_reencoded = true;
                       // Zero-based index and total: (1, 3) is printed as "3; track 2 exported".
                       o.audio_track = std::pair(1, 3);
                       // Source and output channel counts. An output of 6 is written as 5.1,
                       // whereas an output of 2, or a source of 6, stays a plain number, as the
                       // next row shows.
                       o.audio_channels = std::pair(8, 6);
                   }),
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("\n"
                                        "WHAT WAS ANONYMISED\n"
                                        "  Faces detected automatically   4\n"
                                        "  Faces added by hand            0\n"
                                        "  Objects tracked by hand        0\n"
                                        "  Blurred                        4\n"
                                        "  Left visible on purpose        0\n"
                                        "  Blur                           Gaussian, intensity 35/201, margin 0.20\n"
                                        "  Shapes used                    cover image (4)\n"
                                        "  Cover images                   2 different pictures:\n"
                                        "                                 3 x custom image, Alpha.png\n"
                                        "                                 1 x built-in emoji '\U0001F431' (Cat), "
                                        "drawn from the system emoji font\n")
                       + VIDEO_METADATA
                       + QStringLiteral("\n"
                                        "AUDIO\n"
                                        "  Source audio                   re-encoded to AAC, sound unaltered\n"
                                        "  Source audio tracks            3; track 2 exported, the others left out\n"
                                        "  Source audio channels          8; mixed down to 5.1 in the export\n"
                                        "  Voice anonymisation            not applied\n"
                                        "  Audio silenced                 none\n")
                       + NOTES
                       + QStringLiteral("  - 4 regions carry a cover image. The pixels\n"
                                        "    under it are blurred as well, so the image is decoration over an\n"
                                        "    anonymised area, not a sticker hiding an intact face.\n")
                       + UNALTERED_NOTE});

    out.push_back({"silenced stretches", false, [] { return video(); }, {}, 35, 0.2,
                   with([](ReportOptions& o) {
                       // Out of order and overlapping on purpose. {25, 50} and {40, 75} merge into
                       // 25 to 75, so the total is 50 + 10 = 60 frames, or 2.4 s at 25 fps. Adding
                       // the three lengths separately would give 70 frames and 2.8 s.
                       o.mute_ranges = {{25, 50}, {200, 210}, {40, 75}};
                       o.audio_reencoded = true;
                       o.audio_channels = std::pair(6, 2);
                   }),
                   QString::fromUtf8(VIDEO_25) + ONE_FACE + VIDEO_METADATA
                       + QStringLiteral("\n"
                                        "AUDIO\n"
                                        "  Source audio                   re-encoded\n"
                                        "  Source audio channels          6; mixed down to 2 in the export\n"
                                        "  Voice anonymisation            not applied\n"
                                        "  Audio silenced                 2 stretches, 2.4s total "
                                        "(0:01.00-0:03.00, 0:08.00-0:08.40)\n")
                       + NOTES
                       + QStringLiteral("  - The voice is not disguised: apart from the silenced stretches\n"
                                        "    listed above, the audio is the original. A voice can identify a\n"
                                        "    person as surely as a face: consider whether this file can be\n"
                                        "    published as is.\n")});

    // No ids at all: each count is 0 and the shape list is a dash, yet the blur settings are still
    // stated. The length is 2880 frames at 24 fps, or 120 s, so frame numbers divide by 24 here
    // and not by 25.
    out.push_back({"disguised stretches", false, [] { return video({}, {}, 24.0, 2880); }, {}, 35, 0.2,
                   with([](ReportOptions& o) {
                       o.voice_mode = QStringLiteral("lower");
                       // Listed by start time in the record, not in the order given. 120 to 300 is
                       // 5.00 to 12.50 s and 1440 to 2160 is 60 to 90 s; together 180 + 720 = 900
                       // of 2880 frames, 31.25 %, printed as 31%. The second range has no tone and
                       // takes the file's "lower", so a single tone describes both.
                       o.voice_ranges = {{1440, 2160, QStringLiteral("lower")}, {120, 300, std::nullopt}};
                       o.audio_reencoded = true;
                   }),
                   QStringLiteral("VIDEO\n"
                                  "  Resolution     320 x 240\n"
                                  "  Frame rate     24.000 fps (measured from the source)\n"
                                  "  Frames         2880\n"
                                  "  Duration       120.0 s\n"
                                  "\n"
                                  "WHAT WAS ANONYMISED\n"
                                  "  Faces detected automatically   0\n"
                                  "  Faces added by hand            0\n"
                                  "  Objects tracked by hand        0\n"
                                  "  Blurred                        0\n"
                                  "  Left visible on purpose        0\n"
                                  "  Blur                           Gaussian, intensity 35/201, margin 0.20\n"
                                  "  Shapes used                    -\n")
                       + VIDEO_METADATA
                       + QStringLiteral("\n"
                                        "AUDIO\n"
                                        "  Source audio                   re-encoded\n"
                                        "  Voice anonymisation            applied (lower pitch, formants shifted, "
                                        "band-limited, phase randomised - not reversible) - only 2 stretches "
                                        "(0:05.00-0:12.50, 1:00.00-1:30.00), 31% of the audio; the rest of the "
                                        "track is the original voice\n"
                                        "  Audio silenced                 none\n")
                       + NOTES + DISGUISED_NOTE});

    // The review normally names the first stretch's tone as the file's; without it the stretch
    // is still disguised by the export, so the record must not call the sound unaltered.
    out.push_back({"a stretch's own tone without a file tone", false, [] { return video(); }, {}, 35, 0.2,
                   with([](ReportOptions& o) {
                       // Frames 0 to 250 cover the complete clip, so the record says "the whole
                       // track" instead of listing a stretch and a percentage.
                       o.voice_ranges = {{0, 250, QStringLiteral("higher")}};
                       o.audio_reencoded = true;
                   }),
                   QString::fromUtf8(VIDEO_25) + ONE_FACE + VIDEO_METADATA
                       + QStringLiteral("\n"
                                        "AUDIO\n"
                                        "  Source audio                   re-encoded\n"
                                        "  Voice anonymisation            applied (higher pitch, formants shifted, "
                                        "band-limited, phase randomised - not reversible) - the whole track\n"
                                        "  Audio silenced                 none\n")
                       + NOTES + DISGUISED_NOTE});

    // A source one frame short of its analysis is still exported; the record gives the frames the
    // output holds, not the analysis' count.
    out.push_back({"a source one frame short", false, [] { return video(); }, {}, 35, 0.2,
                   with([](ReportOptions& o) {
                       // The range still ends at 250, one past the 249 frames written. It must be
                       // measured against the shorter output and count as the whole track.
                       o.voice_ranges = {{0, 250, QStringLiteral("higher")}};
                       o.audio_reencoded = true;
                       // Only the Frames line changes. 249 / 25 is 9.96 s, which rounds to the
                       // same "10.0 s", and "250" occurs just once in VIDEO_25, so the replace
                       // below leaves the other lines alone.
                       o.frames_written = 249;
                   }),
                   QString::fromUtf8(VIDEO_25).replace(QStringLiteral("250"), QStringLiteral("249")) + ONE_FACE
                       + VIDEO_METADATA
                       + QStringLiteral("\n"
                                        "AUDIO\n"
                                        "  Source audio                   re-encoded\n"
                                        "  Voice anonymisation            applied (higher pitch, formants shifted, "
                                        "band-limited, phase randomised - not reversible) - the whole track\n"
                                        "  Audio silenced                 none\n")
                       + NOTES + DISGUISED_NOTE});

    // Shared by both trim rows. It comes after the general notes and before the one on unaltered
    // sound.
    const QString trimmed_note = QStringLiteral(
        "  - The video was trimmed before processing: only the stretch given\n"
        "    under VIDEO was analysed and is in the output. The rest of the\n"
        "    source was not processed and is not in the output. The source\n"
        "    SHA-256 is of the whole, uncut file.\n");
    // Has a start but no end time, so the end is worked out from the length: 10.0 s plus 250
    // frames at 25 fps gives 0:20.00.
    out.push_back({"trim to the end", false,
                   [] {
                       AnalysisResultArgs args;
                       args.start_frame = 250;
                       args.trimmed = true;
                       args.start_seconds = 10.0;
                       return video({1}, std::move(args));
                   },
                   {}, 35, 0.2, {},
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("  Trimmed        yes - the output is 0:10.00 to 0:20.00 of the source\n")
                       + ONE_FACE + VIDEO_METADATA + COPIED_AUDIO + NOTES + trimmed_note + UNALTERED_NOTE});

    // Guards the rounding of times. 59.996 rounds to 60.00, which has to carry over into the
    // minutes as 1:00.00; splitting off the minutes before rounding would print 0:60.00.
    out.push_back({"trim ending a hair before a minute", false,
                   [] {
                       AnalysisResultArgs args;
                       args.start_frame = 1250;
                       args.trimmed = true;
                       args.start_seconds = 49.996;
                       args.end_seconds = 59.996;
                       return video({1}, std::move(args));
                   },
                   {}, 35, 0.2, {},
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("  Trimmed        yes - the output is 0:50.00 to 1:00.00 of the source\n")
                       + ONE_FACE + VIDEO_METADATA + COPIED_AUDIO + NOTES + trimmed_note + UNALTERED_NOTE});

    // Checks the singular wording, "1 join, 1 frame", and the place of the two extra lines: Colour
    // ends the VIDEO section, while "Joined by hand" sits between the object count and the blurred
    // count.
    out.push_back({"PQ source with one join", false,
                   [] {
                       AnalysisResult a = video();
                       a.hdr = QStringLiteral("pq");
                       a.joins = {bridge(100, 101)};
                       return a;
                   },
                   {}, 35, 0.2, {},
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("  Colour         HDR10 (PQ, tone-mapped) source, converted to SDR (BT.709)\n"
                                        "\n"
                                        "WHAT WAS ANONYMISED\n"
                                        "  Faces detected automatically   1\n"
                                        "  Faces added by hand            0\n"
                                        "  Objects tracked by hand        0\n"
                                        "  Joined by hand                 1 join, 1 frame in between covered by a "
                                        "box moved in a straight line\n"
                                        "  Blurred                        1\n"
                                        "  Left visible on purpose        0\n"
                                        "  Blur                           Gaussian, intensity 35/201, margin 0.20\n"
                                        "  Shapes used                    rectangle (1)\n")
                       + VIDEO_METADATA + COPIED_AUDIO + NOTES + UNALTERED_NOTE});

    // The second bridge counts only up to the last frame, the third (inverted) counts 0.
    out.push_back({"HLG source with several joins", false,
                   [] {
                       AnalysisResult a = video();
                       a.hdr = QStringLiteral("hlg");
                       // With 250 frames, 240 to 260 is cut at the end and gives 10, so the sum is
                       // 1 + 10 + 0 = 11 frames. The inverted bridge adds no frames but still
                       // counts among the 3 joins; without a floor at 0 it would take 10 off the
                       // total.
                       a.joins = {bridge(100, 101), bridge(240, 260), bridge(50, 40)};
                       return a;
                   },
                   {}, 35, 0.2, {},
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("  Colour         HDR (HLG) source, converted to SDR (BT.709)\n"
                                        "\n"
                                        "WHAT WAS ANONYMISED\n"
                                        "  Faces detected automatically   1\n"
                                        "  Faces added by hand            0\n"
                                        "  Objects tracked by hand        0\n"
                                        "  Joined by hand                 3 joins, 11 frames in between covered by a "
                                        "box moved in a straight line\n"
                                        "  Blurred                        1\n"
                                        "  Left visible on purpose        0\n"
                                        "  Blur                           Gaussian, intensity 35/201, margin 0.20\n"
                                        "  Shapes used                    rectangle (1)\n")
                       + VIDEO_METADATA + COPIED_AUDIO + NOTES + UNALTERED_NOTE});

    // A kind other than "pq" or "hlg" falls back to plain "HDR source". The conversion to SDR is
    // still reported and the unknown name is not copied into the record.
    out.push_back({"other HDR kind", false,
                   [] {
                       AnalysisResult a = video();
                       a.hdr = QStringLiteral("dolby-vision");
                       return a;
                   },
                   {}, 35, 0.2, {},
                   QString::fromUtf8(VIDEO_25)
                       + QStringLiteral("  Colour         HDR source, converted to SDR (BT.709)\n") + ONE_FACE
                       + VIDEO_METADATA + COPIED_AUDIO + NOTES + UNALTERED_NOTE});

    // The output could not be asked whether it has sound: nothing is said to be copied.
    out.push_back({"sound of the output unknown", false, [] { return video(); }, {}, 35, 0.2,
                   with([](ReportOptions& o) {
                       // The third state beside true and false. Unlike false, it keeps the track
                       // line, the voice line and the note on unaltered sound, since the output
                       // may well carry audio.
                       o.audio_muxed = std::nullopt;
                       o.audio_track = std::pair(1, 2);
                   }),
                   QString::fromUtf8(VIDEO_25) + ONE_FACE + VIDEO_METADATA
                       + QStringLiteral("\n"
                                        "AUDIO\n"
                                        "  Source audio                   unknown - the output could not be checked "
                                        "for sound\n"
                                        "  Source audio tracks            2; track 2 exported, the others left out\n"
                                        "  Voice anonymisation            not applied\n"
                                        "  Audio silenced                 none\n")
                       + NOTES + UNALTERED_NOTE});
    return out;
}

// Runs the table against real files, because build_report reads them for size and SHA-256. The
// records are compared as whole strings; a mismatch does not stop the loop, so one run shows each
// failing row.
TEST(ExportRecordGolden, WholeRecordTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    // Sources hold exactly "abc" with no newline, and the outputs below are empty. Any other
    // content would break the sizes and digests fixed in head().
    for (const char* name : {"clip.mp4", "photo.jpg"}) write_file(d.filePath(QString::fromLatin1(name)), "abc");
    for (const char* name : {"clip_blur.mp4", "photo_blur.jpg"}) write_file(d.filePath(QString::fromLatin1(name)), "");

    for (Case& c : cases()) {
        // Adds the row's name to a failure message, which would otherwise show two long texts
        // without saying which fixture they belong to.
        SCOPED_TRACE(c.name);
        const char* source = c.still ? "photo.jpg" : "clip.mp4";
        const char* output = c.still ? "photo_blur.jpg" : "clip_blur.mp4";
        // Must be set before the record is built: a record without a stamp is dated with the
        // current time and could not match head().
        c.options.stamp = fixed_stamp();
        const AnalysisResult analysis = c.analysis();
        // Full paths go in, since the files have to be found, but head() expects bare file names
        // in the SOURCE and OUTPUT sections.
        const QString text =
            build_report(d.filePath(QString::fromLatin1(source)), d.filePath(QString::fromLatin1(output)), analysis,
                         c.tracks, c.blur_strength, c.margin, QStringLiteral("2.9.1"), c.options);
        EXPECT_EQ(text, head(source, output) + c.body);
        // Holds for the expected bodies as well: a new row whose text ends with no newline, or
        // with a blank line, fails here even when it equals the output.
        EXPECT_TRUE(text.endsWith(QLatin1Char('\n')) && !text.endsWith(QStringLiteral("\n\n")));
    }
}

// Checks the date on its own with contains() and not with head(), because neither file exists here
// and the size and digest lines therefore differ.
TEST(ExportRecordGolden, DateCarriesTheOffsetFromUtc)
{
    QTemporaryDir dir;
    const AnalysisResult analysis = video();
    ReportOptions options;
    // Three and a half hours west of UTC must print as "-0330". The half hour shows that minutes
    // are kept, and the negative value that the sign applies to the offset as a whole; the clock
    // time itself is printed without conversion.
    options.stamp = QDateTime(QDate(2024, 12, 31), QTime(23, 5, 9), QTimeZone(-(3 * 3600 + 30 * 60)));
    const QString text = build_report(dir.filePath(QStringLiteral("a.mp4")), dir.filePath(QStringLiteral("b.mp4")),
                                      analysis, {}, 35, 0.2, QStringLiteral("2.9.1"), options);
    EXPECT_TRUE(text.contains(QStringLiteral("\nDate             2024-12-31 23:05:09 -0330\n"))) << text.toStdString();
    // Files that cannot be read are stated so, and the record is still built.
    EXPECT_TRUE(text.contains(QStringLiteral("SOURCE\n  File           a.mp4\n  Size           unavailable\n"
                                             "  SHA-256        unavailable\n")));

    // Without a stamp the record is dated now, in local time.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The options argument is left out altogether, so this also covers its default.
    const QString now = build_report(QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), analysis, {}, 35, 0.2,
                                     QStringLiteral("2.9.1"));
    // 18 is the length of the search text: the newline, "Date" and 13 spaces. The value starts
    // there, and its first 19 characters are date and time without the offset, which fromString
    // then reads as local time.
    const qsizetype at = now.indexOf(QStringLiteral("\nDate             ")) + 18;
    const QDateTime dated = QDateTime::fromString(now.mid(at, 19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The record holds whole seconds, so the lower bound is cut to whole seconds too. Together
    // with the one second taken off above, this keeps a record built within the same second from
    // appearing older than the start of the check.
    EXPECT_GE(dated, before.addMSecs(-before.time().msec()));
    EXPECT_LE(dated, QDateTime::currentDateTime());
}

} // namespace
} // namespace veilmark::export_record
