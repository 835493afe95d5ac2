/*
 * Drives VerifyRecordDialog as a user would, on real clips and records in temporary folders.
 * Putting a path into the record row makes the dialog read the record and fill the source and
 * output rows; Check then hashes the files on another thread and the answer comes back through the
 * event loop to the row statuses and the summary. Tests therefore wait for check_btn to be enabled
 * again before they read a result. Exported makes the files, and HeldHash swaps the dialog's
 * static verifier to stop a check half way. A swapped verifier has to be put back, or later
 * dialogs would use it too.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <latch>
#include <memory>

#include "core/i18n.h"
#include "detection/analysis_result.h"
#include "render/export_record.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "support/test_files.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/verify_record_dialog.h"

namespace veilmark {
namespace {

using export_record::RecordCheck;
using test::write_file;

// Expected summaries are compared as whole strings, so a change of wording in the dialog has to be
// made here as well.
const QString MATCHING = QStringLiteral("2 of 2 files checked and matching the record.");
const QString ONE_MATCHING = QStringLiteral("1 of 2 files checked and matching the record.");
const QString NOTHING = QStringLiteral("Nothing to check yet - pick the files above.");
const QString NOT_A_RECORD = QStringLiteral("This file doesn't look like an anonymisation record.");
const QString MISMATCH = QStringLiteral("At least one file is NOT the one this record describes: it has been "
                                        "modified, re-encoded, or it is a different file altogether.");
const QString HASHING = QStringLiteral("Hashing… (this reads the whole file)");

// A check's answer: its sentence, then the files it compared, as the fields named them.
QString answered(const QString& verdict, const QString& source, const QString& output = QString())
{
    // An empty path adds no line: with ONE_MATCHING and no output the text ends after the source
    // line.
    QString text = verdict;
    if (!source.isEmpty()) text += QStringLiteral("\nSource checked: ") + source;
    if (!output.isEmpty()) text += QStringLiteral("\nOutput checked: ") + output;
    return text;
}

// A short clip, its copy as the output and the record the export writes beside it.
struct Exported
{
    // Declared first because the paths below are built from it; the folder and the files in it go
    // when this object does.
    QTemporaryDir dir;
    QString source = dir.filePath(QStringLiteral("clip.mp4"));
    QString output = dir.filePath(QStringLiteral("clip_blur.mp4"));
    QString record;
    QString text;

    Exported()
    {
        // Half a second at 10 frames a second gives the 5 frames of 64x48 that the AnalysisResult
        // below describes. A constructor cannot use ASSERT_, so a failed step is reported and the
        // next ones still run.
        EXPECT_TRUE(test::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=size=64x48:rate=10:duration=0.5"), QStringLiteral("-pix_fmt"),
                                  QStringLiteral("yuv420p"), source}));
        // A byte copy, so source and output have the same digest until a test overwrites one of
        // them.
        EXPECT_TRUE(QFile::copy(source, output));
        const AnalysisResult analysis(10.0, 64, 48, 5, FrameTracks(5), {});
        // A failed write becomes an empty path, which the check below reports.
        record = export_record::write_report(
                     output, export_record::build_report(source, output, analysis, {}, 35, 0.2, QStringLiteral("2.9.1")))
                     .value_or(QString());
        EXPECT_FALSE(record.isEmpty());
        text = QString::fromUtf8(test::read_file(record));
    }
    // Writes a variant of the record; `edit` changes its text.
    QString variant(const QString& name, const std::function<QString(QString)>& edit)
    {
        // The variant lies in the clips' folder, so bare names in it can still be found beside it.
        const QString path = dir.filePath(name);
        EXPECT_TRUE(write_file(path, edit(text).toUtf8()));
        return path;
    }
};

// Replaces the n-th (0: source, 1: output) "File" line's value.
QString with_file_name(QString text, int block, const QString& name)
{
    // The label and its padding are kept in group 1, so only the value in group 2 is replaced.
    static const QRegularExpression line(QStringLiteral("^(  File +)(.*)$"), QRegularExpression::MultilineOption);
    auto it = line.globalMatch(text);
    for (int i = 0; it.hasNext(); ++i) {
        const QRegularExpressionMatch m = it.next();
        // For block 1 the first match has i = 0 and is passed over, and the second is replaced.
        // Returning at once matters, as the later matches' offsets no longer fit the changed text.
        // With too few "File" lines the text comes back as it was.
        if (i == block) return text.replace(m.capturedStart(2), m.capturedLength(2), name);
    }
    return text;
}

// Holds every check's hashing until released.
struct HeldHash
{
    // Each latch counts one, so a HeldHash serves a single check; a second one would count below
    // zero. The verifier holds its own shared_ptr copies, so the latches outlive this object if
    // the checking thread still needs them.
    std::shared_ptr<std::latch> entered = std::make_shared<std::latch>(1);
    std::shared_ptr<std::latch> release = std::make_shared<std::latch>(1);
    std::shared_ptr<std::latch> finished = std::make_shared<std::latch>(1);
    HeldHash()
    {
        VerifyRecordDialog::set_verifier([entered = entered, release = release, finished = finished](
                                             const QString& t, const QString& s, const QString& o) {
            entered->count_down();
            release->wait();
            auto rows = export_record::verify_report(t, s, o);
            // Counted down only after the files are read, so whoever waits for it can let the
            // temporary folder go.
            finished->count_down();
            return rows;
        });
    }
    // Puts the normal verifier back and, when a failed assertion left the test before open(),
    // lifts the hold so that the checking thread can end. A check must have been started, since
    // only its end counts `finished` down.
    ~HeldHash()
    {
        VerifyRecordDialog::set_verifier({});
        if (!release->try_wait()) release->count_down();
        finished->wait();
    }
    void wait_entered() { entered->wait(); }
    void open()
    {
        // On return the verifier has its rows, but the dialog has yet to take them through the
        // event loop, so tests still wait for check_btn afterwards.
        release->count_down();
        finished->wait();
    }
};

// Each test gets a new fixture, and so its own clips and dialog. The dialog is declared after the
// files and is destroyed before their folder is removed.
class RecordDialog : public ::testing::Test
{
public:
    Exported files;
    std::unique_ptr<VerifyRecordDialog> dialog = std::make_unique<VerifyRecordDialog>();
    void SetUp() override { dialog->show(); }

    // Setting the text is enough for the dialog to read the record. Setting the same text again is
    // no change to a QLineEdit and triggers nothing.
    void choose(const QString& record) { dialog->record_row->edit->setText(record); }
    // Presses Check and waits for its answer (or for nothing to start).
    void check()
    {
        dialog->check_btn->click();
        // The button is disabled while a check runs, so this ends at once if none was started. On
        // a timeout ASSERT_ leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->check_btn->isEnabled(); }, 20000));
        QApplication::processEvents();
    }
    QString source_status() const { return dialog->source_row->status->text(); }
    QString output_status() const { return dialog->output_row->status->text(); }
};

TEST_F(RecordDialog, ChoosingARecordFillsTheRowsOfTheFilesBesideIt)
{
    choose(files.record);
    // Neither row was touched by hand: the record holds bare names, and the dialog looked for them
    // in the record's own folder.
    EXPECT_EQ(dialog->source_row->path(), files.source);
    EXPECT_EQ(dialog->output_row->path(), files.output);
    EXPECT_EQ(dialog->summary->text(), QStringLiteral("Record read. Source: clip.mp4, output: clip_blur.mp4"));
    check();
    EXPECT_EQ(source_status(), QStringLiteral("MATCH"));
    EXPECT_EQ(output_status(), QStringLiteral("MATCH"));
    EXPECT_EQ(dialog->output_row->status->styleSheet(), QStringLiteral("color: #1a7f37; font-weight: 600;"));
    EXPECT_EQ(dialog->summary->text(), answered(MATCHING, files.source, files.output));
    EXPECT_EQ(dialog->check_btn->text(), QStringLiteral("Check"));
}

TEST_F(RecordDialog, TheEdgeCasesAsAUserMeetsThem)
{
    // One action and the two statuses and the summary expected after it. The steps share one
    // dialog and build on the record and paths left by those before, so their order matters.
    struct Step
    {
        const char* name;
        std::function<void(RecordDialog&)> act;
        const char* source;
        const char* output;
        QString summary;
    };
    QTemporaryDir elsewhere;
    // The same record under the same name, but with no clips beside it.
    const QString moved = elsewhere.filePath(QStringLiteral("clip_blur_record.txt"));
    ASSERT_TRUE(QFile::copy(files.record, moved));
    const QString no_output_digest = files.variant(QStringLiteral("nodigest_record.txt"), [](QString t) {
        // The search starts at the OUTPUT block, so the source's SHA-256 line stays. The + 1 takes
        // the line break too: a line starting at 100 with its break at 170 loses 71 characters and
        // leaves no blank line.
        const qsizetype out = t.indexOf(QStringLiteral("OUTPUT"));
        const qsizetype at = t.indexOf(QStringLiteral("  SHA-256"), out);
        return t.remove(at, t.indexOf(QLatin1Char('\n'), at) - at + 1);
    });
    const QString not_a_record = files.variant(QStringLiteral("notes.txt"), [](QString) { return QStringLiteral("hello\n"); });
    // Not a playable clip, which does not matter: a check compares digests, so different bytes are
    // enough.
    const QString changed = files.dir.filePath(QStringLiteral("changed.mp4"));
    ASSERT_TRUE(write_file(changed, "re-encoded pictures"));

    const Step steps[] = {
        {"a filled row is kept",
         [&](RecordDialog& t) {
             // Filled before the record is chosen, so choosing fills only the source. The next
             // step proves it, as its summary names `changed` as the output.
             t.dialog->output_row->edit->setText(changed);
             t.choose(files.record);
         },
         "", "", QStringLiteral("Record read. Source: clip.mp4, output: clip_blur.mp4")},
        {"...and a changed output does not match",
         [&](RecordDialog& t) { t.check(); },
         "MATCH", "DOES NOT MATCH", answered(MISMATCH, files.source, changed)},
        {"named files elsewhere fill nothing",
         [&](RecordDialog& t) {
             // Both rows are emptied so that a fill would be possible. The step after this one
             // finds "no file" for the output, which shows that none took place.
             t.dialog->output_row->edit->clear();
             t.dialog->source_row->edit->clear();
             t.choose(moved);
         },
         "", "", QStringLiteral("Record read. Source: clip.mp4, output: clip_blur.mp4")},
        {"one match with the output row empty",
         [&](RecordDialog& t) {
             t.dialog->source_row->edit->setText(files.source);
             t.check();
         },
         "MATCH", "no file", answered(ONE_MATCHING, files.source)},
        {"a removed digest line",
         [&](RecordDialog& t) {
             // The source row still holds the path set in the step before.
             t.dialog->output_row->edit->setText(files.output);
             t.choose(no_output_digest);
             t.check();
         },
         "MATCH", "not in record",
         answered(QStringLiteral("This record is incomplete: it holds no digest for the output file, so the output "
                                 "cannot be checked against it. The source file matches its digest."),
                  files.source)},
        {"a text file that is no record, chosen",
         [&](RecordDialog& t) { t.choose(not_a_record); }, "", "", NOT_A_RECORD},
        {"...and checked",
         [&](RecordDialog& t) { t.check(); }, "not in record", "not in record", NOTHING},
        {"check without a record keeps what shows",
         [&](RecordDialog& t) {
             // Blanks alone count as no record. The MATCH is planted after this change, because
             // editing a field clears the statuses; Check then has to leave it standing.
             t.dialog->record_row->edit->setText(QStringLiteral("   "));
             t.dialog->source_row->set_status(QStringLiteral("MATCH"), QStringLiteral("ok"));
             t.dialog->check_btn->click();
         },
         "MATCH", "", QStringLiteral("Choose a record file first.")},
    };
    for (const Step& s : steps) {
        s.act(*this);
        EXPECT_EQ(source_status(), QString::fromUtf8(s.source)) << s.name;
        EXPECT_EQ(output_status(), QString::fromUtf8(s.output)) << s.name;
        EXPECT_EQ(dialog->summary->text(), s.summary) << s.name;
        EXPECT_TRUE(dialog->check_btn->isEnabled()) << s.name;
    }
    // Set by hand in the step with the removed digest line, and kept through the records chosen
    // since.
    EXPECT_EQ(dialog->output_row->path(), files.output);
    // An emptied status keeps no colour from the verdict shown before.
    EXPECT_EQ(dialog->output_row->status->styleSheet(), QString());
}

TEST_F(RecordDialog, AMismatchIsShownInRed)
{
    // Overwritten after the record was written, so the record still holds the old digest.
    ASSERT_TRUE(write_file(files.output, "edited"));
    choose(files.record);
    check();
    EXPECT_EQ(output_status(), QStringLiteral("DOES NOT MATCH"));
    EXPECT_EQ(dialog->output_row->status->styleSheet(), QStringLiteral("color: #b42318; font-weight: 600;"));
    // The source still matches, yet one wrong file is enough to make the whole answer a mismatch.
    EXPECT_EQ(dialog->summary->text(), answered(MISMATCH, files.source, files.output));
}

// Two exports of the same clip in two folders, the second output edited afterwards: the window
// checks each record against the files beside it, and a path picked by hand stays.
TEST_F(RecordDialog, ASecondRecordIsCheckedAgainstItsOwnFiles)
{
    // Both exports use the same file names, so only the folder tells their files apart.
    Exported second;
    ASSERT_TRUE(write_file(second.output, "edited afterwards"));
    choose(files.record);
    check();
    EXPECT_EQ(dialog->summary->text(), answered(MATCHING, files.source, files.output));

    choose(second.record);
    // The paths here were filled in by the dialog, not by the user, so the new record may replace
    // them.
    EXPECT_EQ(dialog->source_row->path(), second.source);
    EXPECT_EQ(dialog->output_row->path(), second.output);
    check();
    EXPECT_EQ(source_status(), QStringLiteral("MATCH"));
    EXPECT_EQ(output_status(), QStringLiteral("DOES NOT MATCH"));
    EXPECT_EQ(dialog->summary->text(), answered(MISMATCH, second.source, second.output));

    // A second record whose files are not beside it leaves the first one's fills behind.
    QTemporaryDir elsewhere;
    const QString alone = elsewhere.filePath(QStringLiteral("clip_blur_record.txt"));
    ASSERT_TRUE(QFile::copy(files.record, alone));
    choose(files.record);
    choose(alone);
    EXPECT_TRUE(dialog->source_row->path().isEmpty());
    EXPECT_TRUE(dialog->output_row->path().isEmpty());

    // From here the output row counts as picked by hand while the source row does not: the source
    // follows each record chosen below and the output stays.
    dialog->output_row->edit->setText(files.output);
    choose(second.record);
    EXPECT_EQ(dialog->source_row->path(), second.source);
    choose(files.record);
    EXPECT_EQ(dialog->source_row->path(), files.source);
    EXPECT_EQ(dialog->output_row->path(), files.output) << "a path picked by hand stays";
    choose(second.record);
    EXPECT_EQ(dialog->output_row->path(), files.output);
    check();
    // second.record describes second's own output before it was edited, yet files.output passes.
    // This rests on ffmpeg encoding both clips to the same bytes.
    EXPECT_EQ(dialog->summary->text(), answered(MATCHING, second.source, files.output));
}

TEST_F(RecordDialog, ARecordPathTypedCharacterByCharacterIsReadOnlyWhenComplete)
{
    // A planted verdict, which the first key pressed has to clear.
    dialog->source_row->set_status(QStringLiteral("MATCH"), QStringLiteral("ok"));
    const QString typed = files.record.chopped(1);
    int reads = 0;
    // The text passes through names of folders that exist, such as the temporary folder itself;
    // those must not be taken for a record either.
    for (const QChar c : typed) {
        QTest::keyClicks(dialog->record_row->edit, QString(c));
        // Adds 1 for each key after which the summary shows something, so 0 means that no prefix
        // was read.
        reads += !dialog->summary->text().isEmpty();
        ASSERT_EQ(source_status(), QString());
    }
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(dialog->source_row->path().isEmpty());
    // Only with the last character does the path name a file, and the rows are filled at once.
    QTest::keyClicks(dialog->record_row->edit, files.record.right(1));
    EXPECT_EQ(dialog->source_row->path(), files.source);
}

TEST_F(RecordDialog, OnlyABareNameInTheRecordsFolderFillsARow)
{
    QDir(files.dir.path()).mkpath(QStringLiteral("sub"));
    // The targets are real files and folders. Without them the rows would stay empty simply
    // because nothing was found, and the test would prove nothing.
    ASSERT_TRUE(write_file(files.dir.filePath(QStringLiteral("sub/x")), "x"));
    ASSERT_TRUE(write_file(files.dir.filePath(QStringLiteral("x")), "x"));
    QDir(files.dir.path()).mkpath(QStringLiteral("a folder"));
    QTemporaryDir inner(files.dir.filePath(QStringLiteral("innerXXXXXX")));
    const QString inner_record = QDir(inner.path()).filePath(QStringLiteral("r_record.txt"));
    for (const char* name : {"..", "../x", "sub/x", "C:x", "a folder", "sub\\x", "."}) {
        // The inner call puts the tried name in the source block, the outer one a parent path in
        // the output block. Seen from the inner folder, "../clip_blur.mp4" is the real output.
        const QString text = with_file_name(with_file_name(files.text, 0, QString::fromUtf8(name)), 1,
                                             QStringLiteral("../clip_blur.mp4"));
        ASSERT_TRUE(write_file(inner_record, text.toUtf8()));
        // From inside the inner folder ".." and "../x" would name real things.
        ASSERT_TRUE(write_file(files.dir.filePath(QStringLiteral("r_record.txt")), text.toUtf8()));
        // The place decides which names could lead somewhere: "../x" does from the inner folder,
        // "sub/x" and "a folder" do from the outer one.
        for (const QString& record : {inner_record, files.dir.filePath(QStringLiteral("r_record.txt"))}) {
            // Emptied each time, so a path left from the round before cannot be mistaken for a
            // fill.
            dialog->source_row->edit->clear();
            dialog->output_row->edit->clear();
            choose(QString());
            choose(record);
            EXPECT_TRUE(dialog->source_row->path().isEmpty()) << name << " from " << record.toStdString();
            EXPECT_TRUE(dialog->output_row->path().isEmpty()) << name;
        }
    }
}

TEST_F(RecordDialog, NamesFromTheRecordAreShownAsWritten)
{
    const QString text = with_file_name(files.text, 0, QStringLiteral("<b>x</b>"));
    // The text handed in is ignored, as `text` is the record already edited.
    choose(files.variant(QStringLiteral("markup_record.txt"), [&](QString) { return text; }));
    EXPECT_EQ(dialog->summary->text(), QStringLiteral("Record read. Source: <b>x</b>, output: clip_blur.mp4"));
    // On its default AutoText a QLabel would take the name for markup and show a bold x.
    EXPECT_EQ(dialog->summary->textFormat(), Qt::PlainText);
}

TEST_F(RecordDialog, OversizedOrNonUtf8FilesAreNoRecords)
{
    QByteArray big = files.text.toUtf8();
    // The record alone would be fine; the added blanks push it over the limit by the length of its
    // own text.
    big.append(QByteArray(detail::RECORD_LIMIT, ' '));
    const QString oversized = files.dir.filePath(QStringLiteral("big_record.txt"));
    ASSERT_TRUE(write_file(oversized, big));
    const QString binary = files.dir.filePath(QStringLiteral("bin_record.txt"));
    // 0xff and 0xfe never occur in UTF-8. The length is given, so exactly these three bytes are
    // appended.
    ASSERT_TRUE(write_file(binary, files.text.toUtf8() + QByteArray("\xff\xfe\x80", 3)));
    ASSERT_TRUE(write_file(files.dir.filePath(QStringLiteral("exact_record.txt")),
                           files.text.toUtf8().leftJustified(detail::RECORD_LIMIT, ' ')));
    // A file of exactly the limit is still read. Bytes are written and QString units are counted,
    // so the two agree only while the record is plain ASCII.
    EXPECT_EQ(detail::read_record_text(files.dir.filePath(QStringLiteral("exact_record.txt")))->size(),
              detail::RECORD_LIMIT);
    // A missing file or a folder gives no value at all, while the files below that exist but
    // cannot be records give an empty string.
    EXPECT_FALSE(detail::read_record_text(files.dir.filePath(QStringLiteral("absent"))));
    EXPECT_FALSE(detail::read_record_text(files.dir.path()));
    for (const QString& path : {oversized, binary}) {
        EXPECT_EQ(detail::read_record_text(path), QString());
        choose(path);
        EXPECT_EQ(dialog->summary->text(), NOT_A_RECORD);
        EXPECT_TRUE(dialog->output_row->path().isEmpty());
        // Such a record fills nothing, so the rows are set by hand to let the check get as far as
        // comparing.
        dialog->source_row->edit->setText(files.source);
        dialog->output_row->edit->setText(files.output);
        check();
        EXPECT_EQ(source_status(), QStringLiteral("not in record"));
        EXPECT_EQ(output_status(), QStringLiteral("not in record"));
        // Paths set by hand survive a new record, so they are removed before the next file is
        // tried.
        dialog->source_row->edit->clear();
        dialog->output_row->edit->clear();
    }
}

TEST_F(RecordDialog, BrowseAsksTheChooserAndCancelChangesNothing)
{
    std::vector<dialogs::FileRequest> asked;
    // One answer is taken for each browse click, the empty one standing for a cancelled chooser.
    // The list must not run out, since takeFirst() needs an element.
    QStringList answers{QString(), files.output};
    dialogs::ScopedDialogScript script({.files = [&](const dialogs::FileRequest& r) {
        asked.push_back(r);
        const QString a = answers.takeFirst();
        return a.isEmpty() ? QStringList() : QStringList{a};
    }});
    VerifyRecordDialog with_start(nullptr, QStringLiteral("/home/user/Videos"));
    with_start.output_row->browse->click(); // cancelled
    EXPECT_TRUE(with_start.output_row->path().isEmpty());
    with_start.output_row->browse->click();
    EXPECT_EQ(with_start.output_row->path(), files.output);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, dialogs::FileKind::OpenFile);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Select the anonymised file"));
    EXPECT_EQ(asked[0].filter, MEDIA_FILE_FILTER());
    // With the row still empty the chooser opens in the folder given to the constructor.
    EXPECT_EQ(asked[0].dir, QStringLiteral("/home/user/Videos"));
    EXPECT_EQ(asked[0].parent, with_start.output_row);

    // The first two answers are used up, so the third click needs its own.
    answers = {QString()};
    // The blanks around the path have to be trimmed, and the record's own folder then wins over
    // the start folder.
    with_start.record_row->edit->setText(QStringLiteral("  ") + files.record + QStringLiteral(" "));
    with_start.record_row->browse->click();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].caption, QStringLiteral("Select an anonymisation record"));
    EXPECT_EQ(asked[2].filter, QStringLiteral("Record (*_record.txt);;Text files (*.txt);;All Files (*)"));
    EXPECT_EQ(asked[2].dir, files.dir.path());
}

TEST_F(RecordDialog, WhileHashingCheckWaitsAndAChangedFieldDropsTheResult)
{
    choose(files.record);
    {
        // Made before the click, so that the check runs into the held verifier.
        HeldHash held;
        dialog->check_btn->click();
        // From here the check is known to be inside the verifier, so the busy state below cannot
        // be over already.
        held.wait_entered();
        EXPECT_FALSE(dialog->check_btn->isEnabled());
        EXPECT_EQ(dialog->check_btn->text(), QStringLiteral("Checking…"));
        EXPECT_EQ(dialog->summary->text(), HASHING);
        held.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->check_btn->isEnabled(); }, 20000));
        EXPECT_EQ(source_status(), QStringLiteral("MATCH"));
    }
    // One change for each field. The second puts the output into the source row, and as both have
    // the same bytes its verdict would still be right: the answer is dropped because a field
    // changed, not because the result differs.
    const std::function<void()> changes[] = {
        [&] { dialog->record_row->edit->setText(files.record + QStringLiteral("x")); },
        [&] { dialog->source_row->edit->setText(files.output); },
        [&] { dialog->output_row->edit->clear(); },
    };
    for (const auto& change : changes) {
        // Undoes the change of the round before. In the first round these texts are the same as
        // before and clear nothing, so the MATCH from the check above is removed explicitly.
        choose(files.record);
        dialog->source_row->edit->setText(files.source);
        dialog->output_row->edit->setText(files.output);
        dialog->source_row->set_status(QString());
        HeldHash held;
        dialog->check_btn->click();
        held.wait_entered();
        change();
        dialog->summary->setText(HASHING); // still saying so when the answer arrives
        held.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->check_btn->isEnabled(); }, 20000));
        EXPECT_EQ(dialog->check_btn->text(), QStringLiteral("Check"));
        EXPECT_EQ(source_status(), QString());
        // The dropped answer must also take the hashing message away, or the dialog would seem
        // busy for good.
        EXPECT_EQ(dialog->summary->text(), QString());
    }
}

TEST(RecordDialogLife, ClosingOrDestroyingWhileHashingIsSafeAndTheNextDialogIsFresh)
{
    Exported files;
    {
        HeldHash held;
        VerifyRecordDialog dialog;
        dialog.show();
        dialog.record_row->edit->setText(files.record);
        dialog.check_btn->click();
        held.wait_entered();
        // Closing only hides the dialog; the object lives on and its check is still held.
        dialog.close_btn->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        held.open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.check_btn->isEnabled(); }, 20000))
            << "the closed dialog still takes its answer";
    }
    {
        HeldHash held;
        auto dialog = std::make_unique<VerifyRecordDialog>();
        dialog->record_row->edit->setText(files.record);
        dialog->check_btn->click();
        held.wait_entered();
        // The hold is lifted only after this, so the destructor has to return without waiting for
        // the hash, or the test would hang.
        dialog.reset();
        held.open();
        test::settle_events(); // the answer reaches no one
    }
    // Made after the other two are gone, to show that no path, status or summary is carried over.
    VerifyRecordDialog next;
    for (auto* row : {next.record_row, next.source_row, next.output_row}) {
        EXPECT_TRUE(row->path().isEmpty());
        EXPECT_TRUE(row->status->text().isEmpty());
    }
    EXPECT_TRUE(next.summary->text().isEmpty());
    EXPECT_EQ(next.windowTitle(), QStringLiteral("Check an anonymisation record"));
    EXPECT_TRUE(next.isModal());
}

TEST(RecordDialogLife, AFailingHashStillAnswers)
{
    Exported files;
    VerifyRecordDialog::set_verifier([](const QString&, const QString&, const QString&) -> std::vector<RecordCheck> {
        // Thrown inside the check, so the dialog has to turn it into an answer for the button to
        // come back.
        throw std::runtime_error("disk gone");
    });
    VerifyRecordDialog dialog;
    dialog.record_row->edit->setText(files.record);
    dialog.check_btn->click();
    // EXPECT_ rather than ASSERT_, so that even after a timeout the next line runs and the
    // throwing verifier is not left to later tests.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.check_btn->isEnabled(); }, 20000));
    VerifyRecordDialog::set_verifier({});
    // The failed check counts as one that compared no files.
    EXPECT_EQ(dialog.summary->text(), NOTHING);
}

TEST(RecordDialogLife, VerdictsFitTheirColumnInTheInterfaceLanguage)
{
    // The plain language comes first because an installed one stays until the reset at the end.
    // The checks in the loop are EXPECT_, so a failure does not skip that reset.
    for (const bool pseudo : {false, true}) {
        if (pseudo) i18n::install(QString::fromLatin1(i18n::PSEUDO));
        VerifyRecordDialog dialog;
        dialog.show();
        for (const char* verdict : {"DOES NOT MATCH", "not in record", "MATCH", "no file"}) {
            // _() translates the verdict, so the second round measures the longer or shorter text
            // that is really shown.
            dialog.output_row->set_status(_(verdict), QStringLiteral("bad"));
            QLabel* s = dialog.output_row->status;
            // Applies the status's style sheet first, so that the text is measured in the font it
            // is drawn with.
            s->ensurePolished();
            EXPECT_GE(s->width(), s->fontMetrics().horizontalAdvance(s->text())) << verdict << " pseudo=" << pseudo;
            // A lower bound that holds for short verdicts too, so "MATCH" does not make the column
            // narrower.
            EXPECT_GE(s->width(), 96);
        }
        for (auto* row : {dialog.record_row, dialog.source_row, dialog.output_row}) {
            QLabel* c = row->caption_label;
            EXPECT_GE(c->width(), c->fontMetrics().horizontalAdvance(c->text())) << pseudo;
            EXPECT_GE(c->width(), 64);
        }
        if (pseudo) {
            QApplication::processEvents();
            test::save_shot(&dialog, QStringLiteral("record-dialog-pseudo"));
        }
    }
    i18n::detail::reset();
}

// A new user's road: choose only the record beside the files, press Check.
TEST(RecordDialogShot, OneMatchAndOneMismatch)
{
    Exported files;
    ASSERT_TRUE(write_file(files.output, "edited afterwards"));
    VerifyRecordDialog dialog;
    dialog.show();
    // Typed key by key, so the record is read at the last character, as for someone entering the
    // path.
    QTest::keyClicks(dialog.record_row->edit, files.record);
    dialog.check_btn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.check_btn->isEnabled(); }, 20000));
    EXPECT_EQ(dialog.source_row->status->text(), QStringLiteral("MATCH"));
    EXPECT_EQ(dialog.output_row->status->text(), QStringLiteral("DOES NOT MATCH"));
    // Lets the layout take in the longer summary before its height is measured.
    QApplication::processEvents();
    // A wrapped label can be squeezed below the height its text needs, which would cut off the
    // last lines, here the paths of the files checked.
    EXPECT_GE(dialog.summary->height(), dialog.summary->heightForWidth(dialog.summary->width()))
        << "the answer and the files it names show whole";
    test::save_shot(&dialog, QStringLiteral("record-dialog-checked"));
}

} // namespace
} // namespace veilmark
