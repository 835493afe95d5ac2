/*
 * Checks the way back from a written export record to its files: parse_report reads the claimed
 * names and digests out of the text, verify_report compares them with files on disk, and summarize
 * turns the rows into one outcome. Most tests start from Written, which puts a small source and
 * output in a temporary folder and reads back their record, then edit that text or those files and
 * compare the rows. The last tests cover line breaks carried into the record by names and shapes,
 * and what counts as a digest.
 */
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "core/log.h"
#include "render/export_record.h"
#include "render/export_record_check.h"
#include "support/test_env.h"
#include "support/test_files.h"

namespace veilmark::export_record {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to stand in the namespace of RecordCheck and not in the unnamed one below.
void PrintTo(const RecordCheck& c, std::ostream* os)
{
    *os << "(" << c.role.toStdString() << ", " << c.expected.toStdString() << ", " << c.verdict.toStdString() << ", "
        << c.detail.toStdString() << ")";
}

namespace {

using test::sha256sum;
using test::write_file;

// A source and an output on disk with the record written beside them, read back from its file.
struct Written
{
    // Must stay the first member: members are initialised in the order they are declared, and the
    // two paths below are made from it. The folder and its files go when the object does.
    QTemporaryDir dir;
    QString source = dir.filePath(QStringLiteral("clip.mp4"));
    QString output = dir.filePath(QStringLiteral("clip_blur.mp4"));
    QString text;
    QString source_sha;
    QString output_sha;

    Written()
    {
        // Eleven bytes beyond CHUNK, so a digest read in pieces of CHUNK must take in a short last
        // piece too.
        EXPECT_TRUE(write_file(source, QByteArray(CHUNK + 11, 's')));
        EXPECT_TRUE(write_file(output, "covered pictures"));
        // Fifty frames without a single box are enough, since these tests look at the file claims
        // and not at the covers.
        const AnalysisResult analysis(25.0, 320, 240, 50, FrameTracks(50), {1, 2});
        const std::optional<QString> path =
            write_report(output, build_report(source, output, analysis, {}, 35, 0.2, QStringLiteral("2.9.1")));
        EXPECT_TRUE(path);
        // ASSERT macros return from the function and cannot be used in a constructor, so a missing
        // path becomes an empty name here and the open below fails as a second expectation,
        // instead of an empty optional being read.
        QFile f(path.value_or(QString()));
        // Text mode turns CR LF into "\n", so the edits in the tests can search for "\n" alone.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        text = QString::fromUtf8(f.readAll());
        // Worked out from the files by the test helper, not copied from the record, so a wrong
        // digest in the record shows up.
        source_sha = sha256sum(source);
        output_sha = sha256sum(output);
    }
};

// Builds an expected row. The detail is the digest of the file on disk for "match" and "mismatch",
// and a sentence giving the reason for the other verdicts.
RecordCheck row(const char* role, const char* name, const char* verdict, const QString& detail)
{
    return {QString::fromLatin1(role), QString::fromLatin1(name), QString::fromLatin1(verdict), detail};
}

TEST(ExportRecordCheck, WrittenThenParsedThenVerifiedGivesTwoMatches)
{
    Written w;
    const RecordClaims claims = parse_report(w.text);
    EXPECT_EQ(claims.source, (FileClaim{QStringLiteral("clip.mp4"), w.source_sha}));
    EXPECT_EQ(claims.output, (FileClaim{QStringLiteral("clip_blur.mp4"), w.output_sha}));
    EXPECT_EQ(verify_report(w.text, w.source, w.output),
              (std::vector<RecordCheck>{row("source", "clip.mp4", "match", w.source_sha),
                                        row("output", "clip_blur.mp4", "match", w.output_sha)}));

    // Only the content counts: a copy under another name matches, other content under the
    // claimed name does not.
    const QString copy = w.dir.filePath(QStringLiteral("renamed.bin"));
    // The row still says clip.mp4, since it names what the record claims and not the file that was
    // chosen.
    ASSERT_TRUE(QFile::copy(w.source, copy));
    ASSERT_TRUE(write_file(w.output, "other pictures"));
    // A mismatch reports the digest of the file as it is now, so it has to be taken after the
    // rewrite.
    const QString other_sha = sha256sum(w.output);
    EXPECT_EQ(verify_report(w.text, copy, w.output),
              (std::vector<RecordCheck>{row("source", "clip.mp4", "match", w.source_sha),
                                        row("output", "clip_blur.mp4", "mismatch", other_sha)}));
}

// Each case edits a copy of the same record and checks it against the same untouched files, so a
// difference in the rows can only come from the edit.
TEST(ExportRecordCheck, ChangedAndDamagedRecords)
{
    Written w;
    const QString src_line = QStringLiteral("  SHA-256        ") + w.source_sha;
    // The inner lambda holds copies of both strings because it runs long after this call has
    // returned, and it takes the text by value because QString::replace changes it in place.
    auto replace = [](QString from, QString to) {
        return [from, to](QString t) { return t.replace(from, to); };
    };
    QString tampered = w.output_sha;
    // Swaps one character for another hexadecimal digit, "0" for "1" and anything else for "0".
    // The digest stays well formed, so the case tests a mismatch and not an unreadable digest.
    tampered[10] = tampered[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const QString upper_src = w.source_sha.toUpper();
    QString mixed_out = w.output_sha;
    // Raises every second character; the decimal digits among them stay as they are.
    for (qsizetype i = 0; i < mixed_out.size(); i += 2) mixed_out[i] = mixed_out[i].toUpper();

    const RecordCheck src_match = row("source", "clip.mp4", "match", w.source_sha);
    const RecordCheck out_match = row("output", "clip_blur.mp4", "match", w.output_sha);
    // The block was found and its name read, but no usable digest. The rows with "-" below stand
    // for a block that was not found at all.
    const RecordCheck src_unrecorded = row("source", "clip.mp4", "unrecorded", QStringLiteral("no digest in this record"));
    const RecordCheck out_unrecorded =
        row("output", "clip_blur.mp4", "unrecorded", QStringLiteral("no digest in this record"));
    const RecordCheck src_none = row("source", "-", "unrecorded", QStringLiteral("no digest in this record"));
    const RecordCheck out_none = row("output", "-", "unrecorded", QStringLiteral("no digest in this record"));

    struct Case
    {
        const char* name;
        std::function<QString(QString)> change;
        RecordCheck source;
        RecordCheck output;
    };
    // The cases fix these rules. Hexadecimal case and the kind of line break do not matter, but
    // the case of a heading does. A digest of 63 or 65 characters, or with a "g" in it, counts as
    // not recorded and is never compared, so it gives no mismatch. Lines of a later block of the
    // same role replace what the earlier one said: a new File line changes the name and leaves the
    // digest, while a SHA-256 line that cannot be read takes the earlier digest away.
    const Case cases[] = {
        {"unchanged", [](QString t) { return t; }, src_match, out_match},
        {"upper-case digests",
         [&](QString t) { return t.replace(w.source_sha, upper_src).replace(w.output_sha, w.output_sha.toUpper()); },
         src_match, out_match},
        {"mixed-case digest", replace(w.output_sha, mixed_out), src_match, out_match},
        {"CR LF line ends", replace(QStringLiteral("\n"), QStringLiteral("\r\n")), src_match, out_match},
        {"Unicode line separators", replace(QStringLiteral("\n"), QStringLiteral("\u2028")), src_match, out_match},
        {"next-line characters", replace(QStringLiteral("\n"), QStringLiteral("\u0085")), src_match, out_match},
        {"tampered output digest", replace(w.output_sha, tampered), src_match,
         row("output", "clip_blur.mp4", "mismatch", w.output_sha)},
        {"digest unavailable", replace(src_line, QStringLiteral("  SHA-256        unavailable")), src_unrecorded,
         out_match},
        {"63 characters", replace(w.source_sha, w.source_sha.left(63)), src_unrecorded, out_match},
        {"65 characters", replace(w.source_sha, w.source_sha + QLatin1Char('a')), src_unrecorded, out_match},
        {"not hexadecimal", replace(w.source_sha, w.source_sha.left(63) + QLatin1Char('g')), src_unrecorded,
         out_match},
        {"output block removed",
         [](QString t) { return t.left(t.indexOf(QStringLiteral("OUTPUT\n"))); }, src_match, out_none},
        {"heading in mixed case", replace(QStringLiteral("SOURCE\n"), QStringLiteral("Source\n")), src_none,
         out_match},
        // Pasted without its indentation: the unindented "Size" line ends the block.
        {"unindented", [](QString t) { return t.replace(QRegularExpression(QStringLiteral("(?m)^  ")), QString()); },
         src_unrecorded, out_unrecorded},
        {"indented File line without a name", replace(QStringLiteral("  File           clip.mp4\n"),
                                                      QStringLiteral("  File\n")),
         row("source", "-", "match", w.source_sha), out_match},
        {"pasted into a message, title changed, a line added",
         [](QString t) {
             // The added line and the blank one fall inside both blocks, ahead of the digest, so
             // neither an unknown label nor an empty line may end a block.
             return QStringLiteral("Hi, the record is below.\n\n")
                 + t.replace(QStringLiteral("VEILMARK ANONYMISATION RECORD"), QStringLiteral("A RECORD"))
                       .replace(QStringLiteral("  Size "), QStringLiteral("  Checked by   me\n\n  Size "))
                 + QStringLiteral("\nRegards\n");
         },
         src_match, out_match},
        {"a second SOURCE block renames and keeps the digest",
         [](QString t) { return t + QStringLiteral("SOURCE\n  File           other.mp4\n"); },
         row("source", "other.mp4", "match", w.source_sha), out_match},
        {"a second SOURCE block with an unreadable digest",
         [](QString t) { return t + QStringLiteral("SOURCE\n  SHA-256        unavailable\n"); }, src_unrecorded,
         out_match},
        {"empty text", [](QString) { return QString(); }, src_none, out_none},
        {"no record at all", [](QString) { return QStringLiteral("just some text\nSHA-256 ") + QString(64, 'a'); },
         src_none, out_none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows always come as source, then output, even when the text names neither.
        EXPECT_EQ(verify_report(c.change(w.text), w.source, w.output), (std::vector<RecordCheck>{c.source, c.output}));
    }
    // The claims hold the digests in lower case.
    QString upper = w.text;
    upper.replace(w.source_sha, upper_src);
    EXPECT_EQ(parse_report(upper).source->sha256, w.source_sha);
    EXPECT_TRUE(parse_report(QStringLiteral("nothing here")).empty());
}

// A record that lacks the digest of its source or its output is incomplete, whatever the other
// file gave: never a pass.
TEST(ExportRecordCheck, ARecordWithoutADigestIsIncompleteAndNoPass)
{
    Written w;
    // Makes an edit that removes the whole line holding a digest, its line break included. In
    // "ab\nSHA\nc" the digest is at 3 and the break before it at 2, so from is 3; the next break
    // is at 6, and 6 - 3 + 1 = 4 characters go, leaving "ab\nc". The digest must still be in the
    // text when the edit runs.
    const auto without_digest = [&](const QString& sha) {
        return [sha](QString t) {
            const qsizetype at = t.indexOf(sha);
            const qsizetype from = t.lastIndexOf(QLatin1Char('\n'), at) + 1;
            return t.remove(from, t.indexOf(QLatin1Char('\n'), at) - from + 1);
        };
    };
    QString tampered = w.output_sha;
    // Still a well-formed digest, so that the case using it gives a mismatch.
    tampered[3] = tampered[3] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    using V = std::vector<QString>;
    struct Case
    {
        const char* name;
        std::function<QString(QString)> change;
        bool files_chosen;
        // The outcome, the number of files that matched, and the roles for which the record holds
        // no digest.
        CheckSummary expected;
    };
    // A mismatch ranks above a missing digest, and a missing digest above a match. A missing
    // digest makes the record incomplete even when no file was chosen. Text that claims nothing is
    // different: it gives "nothing" with no roles listed, as does a whole record with no files to
    // compare.
    const Case cases[] = {
        {"whole", [](QString t) { return t; }, true, {CheckOutcome::matching, 2, {}}},
        {"output digest line removed", without_digest(w.output_sha), true, {CheckOutcome::incomplete, 1, V{"output"}}},
        {"source digest line removed", without_digest(w.source_sha), true, {CheckOutcome::incomplete, 1, V{"source"}}},
        {"both digest lines removed",
         [&](QString t) { return without_digest(w.source_sha)(without_digest(w.output_sha)(t)); }, true,
         {CheckOutcome::incomplete, 0, V{"source", "output"}}},
        {"output block removed", [](QString t) { return t.left(t.indexOf(QStringLiteral("OUTPUT\n"))); }, true,
         {CheckOutcome::incomplete, 1, V{"output"}}},
        {"damaged digest, files not chosen",
         [&](QString t) { return t.replace(w.source_sha, QStringLiteral("unavailable")); }, false,
         {CheckOutcome::incomplete, 0, V{"source"}}},
        {"a changed output outweighs a missing digest",
         [&](QString t) { return without_digest(w.source_sha)(t.replace(w.output_sha, tampered)); }, true,
         {CheckOutcome::mismatch, 0, V{"source"}}},
        {"whole, files not chosen", [](QString t) { return t; }, false, {CheckOutcome::nothing, 0, {}}},
        {"no record at all", [](QString) { return QStringLiteral("just some text\n"); }, true,
         {CheckOutcome::nothing, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = c.change(w.text);
        // An empty path stands for a file that was not chosen.
        const auto rows = verify_report(text, c.files_chosen ? w.source : QString(), c.files_chosen ? w.output : QString());
        EXPECT_EQ(summarize(parse_report(text), rows), c.expected);
    }
}

TEST(ExportRecordCheck, FilesNotChosenOrUnreadable)
{
    Written w;
    const QString gone = w.dir.filePath(QStringLiteral("deleted.mp4"));
    log::Capture capture(log::Level::Warning);
    // Both files get the verdict "missing"; only the detail tells a path that was not given from
    // one that could not be opened.
    EXPECT_EQ(verify_report(w.text, QString(), gone),
              (std::vector<RecordCheck>{row("source", "clip.mp4", "missing", QStringLiteral("file not provided")),
                                        row("output", "clip_blur.mp4", "missing",
                                            QStringLiteral("file could not be read"))}));
    EXPECT_EQ(capture.messages("export_log").size(), 1u); // the unreadable output, once

    // Without a recorded digest a role is "unrecorded", and its file is never opened.
    log::Capture quiet(log::Level::Warning);
    // Opening the missing output would log a warning, as it did above, so the empty capture shows
    // that the file was not touched.
    EXPECT_EQ(verify_report(QString(), QString(), gone),
              (std::vector<RecordCheck>{row("source", "-", "unrecorded", QStringLiteral("no digest in this record")),
                                        row("output", "-", "unrecorded", QStringLiteral("no digest in this record"))}));
    EXPECT_TRUE(quiet.messages("export_log").empty());
}

TEST(ExportRecordCheck, LineBreaksInFileNamesCannotForgeABlock)
{
    // A file name may hold line breaks; written as they are, a cover picture's name (listed
    // after both blocks) could start a second OUTPUT block with another digest.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("clip\nSOURCE.mp4"));
    const QString output = dir.filePath(QStringLiteral("clip_blur.mp4"));
    ASSERT_TRUE(write_file(source, "source pictures"));
    ASSERT_TRUE(write_file(output, "covered pictures"));
    // Unchanged, this name would put a heading and a well-formed digest on lines of their own. The
    // U+2028 after the zeros matters because the parser takes it as a line break too, which would
    // cut ".png" off and leave exactly 64 digits.
    const QString forged = QStringLiteral("x\nOUTPUT\n  SHA-256        ") + QString(64, QLatin1Char('0'))
        + QStringLiteral("\u2028.png");
    const AnalysisResult analysis(25.0, 320, 240, 50, FrameTracks(50), {1});
    // The picture is never created; its name alone goes into the record.
    const renderer::TrackSettingsMap settings{{1, TrackSettings{true, QStringLiteral("sticker"), dir.filePath(forged)}}};
    const QString text = build_report(source, output, analysis, settings, 35, 0.2, QStringLiteral("2.9.1"));

    const RecordClaims claims = parse_report(text);
    // The checks below read through both optionals, so the test stops here if either block is
    // missing.
    ASSERT_TRUE(claims.source && claims.output);
    // Each line break in a name is written as one "?", which keeps the name on its own line.
    EXPECT_EQ(claims.source->file, QStringLiteral("clip?SOURCE.mp4"));
    // Still the digest of the real output and not the 64 zeros from the picture's name.
    EXPECT_EQ(claims.output->sha256, sha256sum(output));
    EXPECT_NE(text.indexOf(QStringLiteral("custom image, x?OUTPUT?  SHA-256")), -1) << text.toStdString();
    const auto rows = verify_report(text, source, output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].verdict, QStringLiteral("match"));
    EXPECT_EQ(rows[1].verdict, QStringLiteral("match"));
}

TEST(ExportRecordCheck, AShapeOfADamagedProjectIsWrittenAsItIsOnOneLine)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("clip.mp4"));
    const QString output = dir.filePath(QStringLiteral("clip_blur.mp4"));
    ASSERT_TRUE(write_file(source, "source pictures"));
    ASSERT_TRUE(write_file(output, "covered pictures"));
    // Besides the line breaks, the shape starts with "%1", the placeholder of QString::arg. A
    // record put together with chained arg calls could fill it with a later value, so the expected
    // line has it unchanged.
    const QString shape = QStringLiteral("%1\nOUTPUT\n  SHA-256        ") + QString(64, QLatin1Char('0'));
    const AnalysisResult analysis(25.0, 320, 240, 50, FrameTracks(50), {1});
    const renderer::TrackSettingsMap settings{{1, TrackSettings{true, shape, std::nullopt}}};
    const QString text = build_report(source, output, analysis, settings, 35, 0.2, QStringLiteral("2.9.1"));

    // The shape on one line with "?" for both breaks, followed by the number of faces that use it.
    const QString line = QStringLiteral("  Shapes used                    %1?OUTPUT?  SHA-256        ")
        + QString(64, QLatin1Char('0')) + QStringLiteral(" (1)\n");
    EXPECT_NE(text.indexOf(line), -1) << text.toStdString();
    const auto rows = verify_report(text, source, output);
    ASSERT_EQ(rows.size(), 2u);
    // The zeros after the shape did not become a second OUTPUT block, or this would be a mismatch.
    EXPECT_EQ(rows[1].verdict, QStringLiteral("match"));
}

TEST(ExportRecordCheck, WellFormedDigests)
{
    // 32 letters and 32 mixed characters make the 64 of a SHA-256 digest, with both upper and
    // lower case in it.
    const QString good = QString(32, 'a') + QStringLiteral("0123456789abcdef0123456789ABCDEF");
    EXPECT_TRUE(detail::is_digest(good));
    EXPECT_FALSE(detail::is_digest(good.left(63)));
    EXPECT_FALSE(detail::is_digest(good + QLatin1Char('0')));
    // The length is right here, so this fails on the character alone.
    EXPECT_FALSE(detail::is_digest(good.left(63) + QLatin1Char(' ')));
    EXPECT_FALSE(detail::is_digest(good.left(63) + QStringLiteral("\uff41"))); // a full-width "a"
    EXPECT_FALSE(detail::is_digest(QString()));
}

} // namespace
} // namespace veilmark::export_record
