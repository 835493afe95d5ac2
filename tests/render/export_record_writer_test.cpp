/*
 * Checks the part of the export record that touches the disk: naming the record after the output,
 * stating file sizes, hashing files, writing the text and doing all of this for a finished export.
 * The tests work in temporary folders with real files and capture the log, since a failure shows
 * up as an empty result plus a log message. The later tests go through write_for_export, which
 * needs the output to exist already because the record states its hash and its sound. A record
 * that fails must leave the exported file unchanged.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/version.h"
#include "render/export_record.h"
#include "render/image_export.h"
#include "support/test_env.h"
#include "support/test_files.h"
#include "export_media.h"

namespace veilmark::export_record {
namespace {

using test::read_file;
using test::sha256sum;
using test::write_file;

using export_test::log_text;

TEST(ExportRecordPath, ReplacesOnlyTheLastExtensionOfTheFileName)
{
    // Both slash styles separate folders, so a dot in "v.d" is not taken for an extension. Leading
    // dots belong to the name, which keeps ".hidden" and "..." whole, while the bare dot ending
    // "a." is dropped like an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\exports\\clip_blur.mp4", "D:\\exports\\clip_blur_record.txt"},
        {"C:\\v\\a.b_blur.mp4", "C:\\v\\a.b_blur_record.txt"},
        {"/v/clip.tar.mp4", "/v/clip.tar_record.txt"},
        {"/v.d/clip", "/v.d/clip_record.txt"},
        {"C:\\v.d\\clip", "C:\\v.d\\clip_record.txt"},
        {"/v/.hidden", "/v/.hidden_record.txt"},
        {"/v/..two.mp4", "/v/..two_record.txt"},
        {"/v/...", "/v/..._record.txt"},
        {"/v/a.", "/v/a_record.txt"},
        {"clip.mp4", "clip_record.txt"},
    };
    for (const auto& [output, record] : cases)
        EXPECT_EQ(report_path(QString::fromLatin1(output)), QString::fromLatin1(record)) << output;
}

TEST(ExportRecordSize, GroupsTheBytesInThrees)
{
    QTemporaryDir dir;
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 bytes"}, {512, "512 bytes"}, {1000, "1,000 bytes"}, {1048576, "1,048,576 bytes"},
        {1234567, "1,234,567 bytes"},
    };
    for (const auto& [n, text] : cases) {
        // The byte count is part of the name, so each case gets its own file.
        const QString path = dir.filePath(QStringLiteral("f%1").arg(n));
        ASSERT_TRUE(write_file(path, QByteArray(n, 'x')));
        EXPECT_EQ(detail::size(path), QString::fromLatin1(text));
    }
    // A missing file and a folder both read "unavailable", so neither can be mistaken for an empty
    // file, which reads "0 bytes".
    EXPECT_EQ(detail::size(dir.filePath(QStringLiteral("missing"))), QStringLiteral("unavailable"));
    EXPECT_EQ(detail::size(dir.path()), QStringLiteral("unavailable"));
}

TEST(ExportRecordDigest, EqualsSha256sumOverSeveralChunks)
{
    QTemporaryDir dir;
    // Two and a half chunks of noise, a file of exactly one chunk and an empty file.
    QByteArray noise(CHUNK * 5 / 2 + 7, Qt::Uninitialized);
    // A fixed seed gives the same noise on each run, so a mismatch can be reproduced.
    QRandomGenerator rng(15);
    for (char& c : noise) c = static_cast<char>(rng.bounded(256));
    // The noise ends in a partly filled chunk, where hashing leftover buffer bytes would change
    // the digest. The other two cover a read that ends right on the chunk border and one that
    // delivers nothing.
    const std::pair<const char*, QByteArray> files[] = {
        {"noise.bin", noise}, {"one_chunk.bin", QByteArray(CHUNK, 'a')}, {"empty.bin", QByteArray()}};
    for (const auto& [name, bytes] : files) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(write_file(path, bytes));
        const QString expected = sha256sum(path);
        // The length is checked first, so an empty answer from the helper cannot pass as a match.
        ASSERT_EQ(expected.size(), 64) << name;
        EXPECT_EQ(file_digest(path), expected) << name;
    }
}

TEST(ExportRecordDigest, AFileThatCannotBeReadGivesNoneAndAWarning)
{
    QTemporaryDir dir;
    log::Capture capture(log::Level::Warning);
    EXPECT_EQ(file_digest(dir.filePath(QStringLiteral("gone.mp4"))), std::nullopt);
    // A folder exists but cannot be read as a file, and must end the same way as the missing one.
    EXPECT_EQ(file_digest(dir.path()), std::nullopt);
    const std::string logged = log_text(capture);
    // The message carries the bare file name, not its folder. The text after the bracket is left
    // open.
    EXPECT_NE(logged.find("WARNING export_log: could not hash gone.mp4 ("), std::string::npos) << logged;
    // One warning for each of the two failures.
    EXPECT_EQ(capture.messages("export_log").size(), 2u) << logged;
}

TEST(ExportRecordWrite, WritesBesideTheOutputAndReplacesAnEarlierRecord)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("clip_blur.mp4"));
    const QString record = dir.filePath(QStringLiteral("clip_blur_record.txt"));
    // A longer, older record of this same output.
    ASSERT_TRUE(write_file(record, "OUTPUT\n  File           clip_blur.mp4\n" + QByteArray(5000, 'o')));
    // Info level is needed here because the success message is below a warning.
    log::Capture capture(log::Level::Info);
    const QString text = QStringLiteral("FIRST \u00e9\nSECOND\n");
    EXPECT_EQ(write_report(output, text), record);
    // The older record is over 5000 bytes long, so any of it left behind the short new text would
    // show up in this comparison.
    EXPECT_EQ(read_file(record), text.toUtf8()); // UTF-8, no byte-order mark, nothing left over
    EXPECT_FALSE(QFile::exists(record + QStringLiteral(".part")));
    EXPECT_EQ(capture.messages("export_log"),
              std::vector<std::string>{"INFO export_log: export record written: clip_blur_record.txt"});
}

TEST(ExportRecordWrite, ARecordThatCannotBeWrittenGivesNoneAndAWarning)
{
    QTemporaryDir dir;
    // The folder is gone; the record's place is taken by a folder; its ".part" place likewise.
    const QString gone = dir.filePath(QStringLiteral("missing/clip.mp4"));
    const QString blocked = dir.filePath(QStringLiteral("blocked.mp4"));
    // The inner folder makes the blocking folder non-empty, so it cannot simply be replaced, and
    // its survival is checked below.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("blocked_record.txt/inside")));
    const QString part_blocked = dir.filePath(QStringLiteral("part.mp4"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("part_record.txt.part")));
    for (const QString& output : {gone, blocked, part_blocked}) {
        SCOPED_TRACE(output.toStdString());
        // A fresh capture for each output lets the count below hold for a single failure.
        log::Capture capture(log::Level::Info);
        EXPECT_EQ(write_report(output, QStringLiteral("text\n")), std::nullopt);
        const auto messages = capture.messages("export_log");
        ASSERT_EQ(messages.size(), 1u);
        // Searching backwards from position 0 can match at the start alone, so this is a "starts
        // with" test.
        EXPECT_EQ(messages[0].rfind("WARNING export_log: could not write the export record (", 0), 0u) << messages[0];
    }
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("blocked_record.txt/inside"))).isDir());
    // When the last step fails, the half-way ".part" file must be cleared away too.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("blocked_record.txt.part"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("part_record.txt.part"))).isDir());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("part_record.txt"))));
}

// A covered still-image export of a small picture with one face box.
struct StillExport
{
    // Must stay the first member: the two paths below are initialised from it, in order of
    // declaration.
    QTemporaryDir dir;
    QString input = dir.filePath(QStringLiteral("photo.png"));
    QString output = dir.filePath(QStringLiteral("photo_blur.png"));
    AnalysisResult analysis = make_analysis();

    static AnalysisResult make_analysis()
    {
        TrackEntry face;
        face.id = 1;
        face.box = Box{10, 10, 40, 40};
        // One 64 by 48 frame, the size of the picture that run() paints, with id 1 as the single
        // live region. A still has no frame rate, hence 0.0.
        return AnalysisResult(0.0, 64, 48, 1, FrameTracks{{face}}, {1});
    }

    // Call this before writing a record from facts(), since it creates the input and output files.
    // It returns false if the picture cannot be saved or no output appears.
    bool run()
    {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        if (!picture.save(input)) return false;
        renderer::render_image(input, output, analysis, {});
        return QFile::exists(output);
    }

    ExportFacts facts() const
    {
        ExportFacts f;
        f.input_path = input;
        f.output_path = output;
        // Selects the still-image form of the record, with an IMAGE section and no AUDIO section.
        f.still = true;
        return f;
    }
};

TEST(ExportRecordForExport, AFailedRecordLeavesTheFinishedExportAsItIs)
{
    StillExport still;
    ASSERT_TRUE(still.run());
    // Kept so the output can be compared byte for byte after the failed record.
    const QByteArray exported = read_file(still.output);

    const std::optional<QString> written = write_for_export(still.analysis, still.facts());
    ASSERT_TRUE(written);
    const QString text = QString::fromUtf8(read_file(*written));
    EXPECT_TRUE(text.contains(QStringLiteral("\nIMAGE\n  Resolution     64 x 48\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Produced by      Veilmark ") + QString::fromLatin1(APP_VERSION)));
    EXPECT_TRUE(text.contains(QStringLiteral("  SHA-256        ") + sha256sum(still.output)));
    EXPECT_FALSE(text.contains(QStringLiteral("AUDIO")));

    // The record's place is taken: no record, a warning, and the export's file is untouched.
    ASSERT_TRUE(QFile::remove(*written));
    // The earlier record had to be removed first, because a folder cannot be created where a file
    // of that name stands.
    ASSERT_TRUE(QDir().mkpath(*written));
    log::Capture capture(log::Level::Warning);
    EXPECT_EQ(write_for_export(still.analysis, still.facts()), std::nullopt);
    const std::string logged = log_text(capture);
    EXPECT_NE(logged.find("WARNING export_log: could not write the export record ("), std::string::npos) << logged;
    EXPECT_EQ(read_file(still.output), exported);
    EXPECT_TRUE(QFileInfo(*written).isDir());
}

TEST(ExportRecordForExport, AFailureWhileBuildingIsLoggedAndNoRecordIsWritten)
{
    QTemporaryDir dir;
    ExportFacts facts;
    facts.input_path = dir.filePath(QStringLiteral("clip.mp4"));
    facts.output_path = dir.filePath(QStringLiteral("clip_blur.mp4"));
    // Both files exist and are readable, so the tone wording is what stops the record, not a
    // missing file.
    ASSERT_TRUE(write_file(facts.input_path, "abc"));
    ASSERT_TRUE(write_file(facts.output_path, "abc"));
    // Stretches in two tones, one of which is no tone: their wording cannot be given.
    facts.voice_mode = QStringLiteral("bogus");
    // The second stretch names no tone of its own and so falls back to the "bogus" mode, while the
    // first has "lower".
    facts.voice_ranges = {{0, 10, QStringLiteral("lower")}, {20, 30, std::nullopt}};
    const AnalysisResult analysis(25.0, 64, 48, 100, FrameTracks(100), {});
    log::Capture capture(log::Level::Warning);
    // The failure must come back as an empty result and not escape to the caller as an exception.
    EXPECT_EQ(write_for_export(analysis, facts), std::nullopt);
    const std::string logged = log_text(capture);
    // This message is an error rather than a warning, and it gives the full output path.
    EXPECT_NE(logged.find("ERROR export_log: Could not build the export record for " + facts.output_path.toStdString()),
              std::string::npos)
        << logged;
    EXPECT_FALSE(QFile::exists(report_path(facts.output_path)));
    EXPECT_EQ(read_file(facts.output_path), QByteArray("abc"));
}

TEST(ExportRecordForExport, StatesTheSoundTheOutputReallyCarries)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.mp4"));
    // The source is no media file, so the sound stated in the record cannot have been learned from
    // it.
    ASSERT_TRUE(write_file(source, "abc"));
    const QString silent = dir.filePath(QStringLiteral("silent.mp4"));
    const QString voiced = dir.filePath(QStringLiteral("voiced.mp4"));
    const QString broken = dir.filePath(QStringLiteral("broken.mp4"));
    ASSERT_TRUE(export_test::make_clip(silent, QStringLiteral("64x48"), 10, 0.5));
    // The extra arguments add a half-second tone as an AAC track, which is what sets this clip
    // apart from the silent one.
    ASSERT_TRUE(export_test::make_clip(voiced, QStringLiteral("64x48"), 10, 0.5,
                                       {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("sine=frequency=440:duration=0.5"), QStringLiteral("-c:a"),
                                        QStringLiteral("aac"), QStringLiteral("-shortest")}));
    ASSERT_TRUE(write_file(broken, "not a video at all"));
    const std::pair<QString, const char*> cases[] = {
        {silent, "  Source audio                   not present\n"},
        {voiced, "  Source audio                   copied unchanged\n"},
        {broken, "  Source audio                   unknown - the output could not be checked for sound\n"},
    };
    const AnalysisResult analysis(10.0, 64, 48, 5, FrameTracks(5), {});
    for (const auto& [output, line] : cases) {
        ExportFacts facts;
        facts.input_path = source;
        facts.output_path = output;
        // The render result says "copied" in all three cases, so the differing lines must come
        // from looking at the output itself.
        facts.result = renderer::RenderResult{false, QStringLiteral("copied"), {0, 1}, std::nullopt};
        const std::optional<QString> written = write_for_export(analysis, facts);
        // Even the unreadable output gets a record: unknown sound is stated in the text and does
        // not count as a failure.
        ASSERT_TRUE(written);
        const QString text = QString::fromUtf8(read_file(*written));
        EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << text.toStdString();
    }
}

} // namespace
} // namespace veilmark::export_record
