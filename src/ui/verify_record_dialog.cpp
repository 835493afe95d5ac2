/*
 * Checks a record and the files it describes, and shows a verdict for each file and a summary. A
 * change in the record field reads and parses the record at once and fills empty file fields with
 * files it can find. Check reads the record again, then hands copies of the text and paths to a
 * thread that runs the verifier. The answer returns to the window's thread through a relay and is
 * shown only if the three fields still hold what they held at the click. The verifier is shared by
 * all windows and guarded by a mutex.
 */
#include "ui/verify_record_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "ui/common.h"
#include "ui/dialog_seam.h"
#include "ui/icons.h"
#include "ui/wrap_label.h"

namespace veilmark {
namespace {

using export_record::RecordCheck;

// Held for each read and write of the slot below, which set_verifier may replace while another
// thread asks for it.
std::mutex verifier_lock;
VerifyRecordDialog::Verifier& verifier_slot()
{
    static VerifyRecordDialog::Verifier verifier;
    return verifier;
}

// Hands back a copy, so a check already started keeps its verifier when set_verifier puts in
// another one.
VerifyRecordDialog::Verifier current_verifier()
{
    std::lock_guard lock(verifier_lock);
    if (verifier_slot()) return verifier_slot();
    return [](const QString& text, const QString& source, const QString& output) {
        return export_record::verify_report(text, source, output);
    };
}

// Ties a verdict code from the verifier to its label and to the level set_status colours it by.
// The texts are only marked for translation here and are translated where they are used, so they
// follow the interface language.
struct Verdict
{
    const char* verdict;
    const char* text;
    const char* level;
};
// fit_columns measures these texts too, so a verdict added here also widens the column when it
// needs more room.
const Verdict VERDICTS[] = {
    {"match", N_("MATCH"), "ok"},
    {"mismatch", N_("DOES NOT MATCH"), "bad"},
    {"missing", N_("no file"), ""},
    {"unrecorded", N_("not in record"), ""},
};

// A "File" value the pre-fill may take: a bare file name, as the program writes it.
bool is_bare_name(const QString& name)
{
    // Both slashes and the colon are refused on every platform, so a value such as "../a.mp4" or
    // "C:a.mp4" is never joined to the record's folder; "." and ".." would name a folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'));
}

// The summary of a record without the digest of a file it should describe: that it is
// incomplete, in a sentence of its own, and what the other file gave, if it matched.
QString incomplete_text(const export_record::CheckSummary& outcome)
{
    const bool source = std::find(outcome.undigested.begin(), outcome.undigested.end(), QStringLiteral("source")) !=
                        outcome.undigested.end();
    const bool output = std::find(outcome.undigested.begin(), outcome.undigested.end(), QStringLiteral("output")) !=
                        outcome.undigested.end();
    // Past this line at most one of the two files lacks its digest, so `source` alone can choose
    // the wording below.
    if (source && output) return _("This record is incomplete: it holds no digest for either file, so it proves nothing.");
    QString text = source ? _("This record is incomplete: it holds no digest for the source file, so the source "
                              "cannot be checked against it.")
                          : _("This record is incomplete: it holds no digest for the output file, so the output "
                              "cannot be checked against it.");
    if (outcome.matched > 0)
        text += QLatin1Char(' ') +
                (source ? _("The output file matches its digest.") : _("The source file matches its digest."));
    return text;
}

// The sentence that sums up a check.
QString outcome_text(const export_record::CheckSummary& outcome)
{
    switch (outcome.outcome) {
    case export_record::CheckOutcome::mismatch:
        return _("At least one file is NOT the one this record describes: it has been modified, re-encoded, or it is "
                 "a different file altogether.");
    case export_record::CheckOutcome::incomplete:
        return incomplete_text(outcome);
    case export_record::CheckOutcome::matching:
        // Both forms read the same in English; the count is passed on so that a translation can
        // choose its own plural. With one match the text is "1 of 2 files checked and matching the
        // record."
        return fill(ngettext("{checked} of 2 files checked and matching the record.",
                             "{checked} of 2 files checked and matching the record.", outcome.matched),
                    {{"checked", outcome.matched}});
    case export_record::CheckOutcome::nothing:
        break;
    }
    return _("Nothing to check yet - pick the files above.");
}

// The files a check read and compared with the record, one line each, as the fields named them
// when Check was pressed: the answer says which files it speaks of.
QString checked_files_text(const detail::RecordCheckAnswer& answer)
{
    QStringList lines;
    for (const RecordCheck& row : answer.rows) {
        // Other verdicts, such as "missing", mean that no file was compared, so no path is listed
        // for them.
        if (row.verdict != QLatin1String("match") && row.verdict != QLatin1String("mismatch")) continue;
        if (row.role == QLatin1String("source"))
            lines << fill(_("Source checked: {path}"), {{"path", QDir::toNativeSeparators(answer.source)}});
        else if (row.role == QLatin1String("output"))
            lines << fill(_("Output checked: {path}"), {{"path", QDir::toNativeSeparators(answer.output)}});
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

namespace detail {

// "/a/b.txt" gives "/a" and "b.txt" gives an empty text. For "/b.txt" the slash itself is kept,
// because an empty result would mean that the path names no folder.
QString folder_of(const QString& path)
{
    qsizetype at = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    at = std::max(at, path.lastIndexOf(QLatin1Char('\\')));
#endif
    if (at < 0) return {};
    return at == 0 ? path.left(1) : path.left(at);
}

// The two failures differ for the callers: with none, on_record_changed stays silent and on_check
// asks for a record, while an empty text goes on to parse_report like the text of any other file.
std::optional<QString> read_record_text(const QString& path)
{
    if (path.isEmpty()) return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // One byte past the limit is asked for, to tell a full file from one too large: 1048576 bytes
    // are accepted, 1048577 are not.
    const QByteArray bytes = file.read(RECORD_LIMIT + 1);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    if (bytes.size() > RECORD_LIMIT) return QString();
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    if (decode.hasError()) return QString();
    return text;
}

RecordFileRow::RecordFileRow(const QString& label, const QString& caption, const QString& file_filter, QWidget* parent)
    : QWidget(parent), caption_(caption), filter_(file_filter)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    caption_label = new QLabel(label, this);
    caption_label->setFixedWidth(64);
    edit = new QLineEdit(this);
    edit->setPlaceholderText(_("not selected"));
    browse = with_icon(new QPushButton(_("Browse…"), this), QStringLiteral("folder-open"));
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setFixedWidth(96);
    layout->addWidget(caption_label);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    layout->addWidget(status);
    connect(browse, &QPushButton::clicked, this, [this] { on_browse(); });
}

QString RecordFileRow::path() const { return edit->text().trimmed(); }

void RecordFileRow::set_status(const QString& text, const QString& level)
{
    status->setText(text);
    if (level == QLatin1String("ok"))
        status->setStyleSheet(QStringLiteral("color: #1a7f37; font-weight: 600;"));
    else if (level == QLatin1String("bad"))
        status->setStyleSheet(QStringLiteral("color: #b42318; font-weight: 600;"));
    else
        status->setStyleSheet(QString());
}

// The path is remembered beside the field, so that a later look can tell the window's own entry
// from one the user made.
void RecordFileRow::fill_from_record(const QString& path)
{
    filled_ = path;
    edit->setText(path);
}

// The remembered path is dropped even when the field keeps the user's entry; otherwise the same
// path typed in later would pass for a filled one and be cleared.
void RecordFileRow::clear_record_fill()
{
    if (holds_record_fill()) edit->clear();
    filled_.clear();
}

// Starts in the folder of the path now in the field, or else in the start folder. A cancelled
// choice comes back empty and leaves the field as it was.
void RecordFileRow::on_browse()
{
    QString start = folder_of(path());
    if (start.isEmpty()) start = start_dir_;
    const QString chosen = dialogs::open_file(this, caption_, start, filter_);
    if (!chosen.isEmpty()) edit->setText(chosen);
}

} // namespace detail

void VerifyRecordDialog::set_verifier(Verifier verifier)
{
    std::lock_guard lock(verifier_lock);
    verifier_slot() = std::move(verifier);
}

VerifyRecordDialog::VerifyRecordDialog(QWidget* parent, const QString& start_dir) : QDialog(parent)
{
    // The answer travels between threads in a queued connection, which has to know its type to
    // copy it.
    qRegisterMetaType<detail::RecordCheckAnswer>();
    setWindowTitle(_("Check an anonymisation record"));
    setModal(true);
    resize(680, 340);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(subtitle_label(_("Check an anonymisation record")));
    layout->addWidget(new WrapLabel(_("Pick a record and the files it describes. The digests are recomputed here and "
                                      "compared with the ones written in the record.")));
    record_row = new detail::RecordFileRow(_("Record"), _("Select an anonymisation record"),
                                           _("Record (*_record.txt);;Text files (*.txt);;All Files (*)"));
    source_row = new detail::RecordFileRow(pgettext("record file", "Source"), _("Select the original file"),
                                           MEDIA_FILE_FILTER());
    output_row = new detail::RecordFileRow(pgettext("record file", "Output"), _("Select the anonymised file"),
                                           MEDIA_FILE_FILTER());
    for (detail::RecordFileRow* row : {record_row, source_row, output_row}) {
        row->set_start_dir(start_dir);
        layout->addWidget(row);
    }
    // textChanged fires for typing and for the setText that Browse does, so a record is read the
    // same way however it was entered.
    connect(record_row->edit, &QLineEdit::textChanged, this, &VerifyRecordDialog::on_record_changed);
    summary = new QLabel;
    summary->setWordWrap(true);
    // The summary shows file names taken from the record and paths from the fields; as plain text,
    // a name with "<" in it is not read as markup.
    summary->setTextFormat(Qt::PlainText);
    layout->addWidget(summary);
    layout->addStretch(1);
    auto* note = new WrapLabel(_("A match proves these are the files this record describes. It does not prove the "
                                 "record is accurate about what was done to them - records are not signed, on purpose."));
    note->setEnabled(false);
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_btn = with_icon(new QPushButton(_("Close")), QStringLiteral("close"));
    check_btn = make_primary(with_icon(new QPushButton(_("Check")), QStringLiteral("confirm")));
    buttons->addWidget(close_btn);
    buttons->addWidget(check_btn);
    layout->addLayout(buttons);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(check_btn, &QPushButton::clicked, this, &VerifyRecordDialog::on_check);
    // Needs the three rows with their labels in place, so it comes after they are built.
    fit_columns();
    record_row->edit->setFocus();
}

// The caption and verdict columns are as wide as their widest text in the interface language.
void VerifyRecordDialog::fit_columns()
{
    const std::array rows{record_row, source_row, output_row};
    // Polishing applies the style's font first; widths measured before it could belong to another
    // font.
    for (auto* row : rows) row->caption_label->ensurePolished();
    // 64 is the floor: a widest caption of 90 pixels makes all three columns 92, and one of 40
    // leaves them at 64. Equal widths keep the path fields aligned.
    int caption = 64;
    for (auto* row : rows)
        caption = std::max(caption, row->caption_label->fontMetrics().horizontalAdvance(row->caption_label->text()) + 2);
    source_row->status->ensurePolished();
    // Measured in the heavier weight that set_status gives to "ok" and "bad" verdicts, since the
    // normal weight could come out too narrow for them.
    QFont bold = source_row->status->font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics fm(bold);
    int verdict = 96;
    for (const Verdict& v : VERDICTS) verdict = std::max(verdict, fm.horizontalAdvance(_(v.text)) + 2);
    for (auto* row : rows) {
        row->caption_label->setFixedWidth(caption);
        row->status->setFixedWidth(verdict);
    }
}

// Runs at each change, so a half-typed path is normal here: it names no file and leaves the
// summary blank instead of showing an error.
void VerifyRecordDialog::on_record_changed(const QString& text)
{
    source_row->set_status(QString());
    output_row->set_status(QString());
    summary->clear();
    // The files found from the record before belong to it, not to this one.
    source_row->clear_record_fill();
    output_row->clear_record_fill();
    const std::optional<QString> record = detail::read_record_text(text);
    if (!record) return;
    const export_record::RecordClaims claims = export_record::parse_report(*record);
    if (claims.empty()) {
        summary->setText(_("This file doesn't look like an anonymisation record."));
        return;
    }
    const QString folder = detail::folder_of(text);
    // Fills only an empty field, so a path the user entered wins over the record. The fills of the
    // previous record have to be cleared before this, or they would count as the user's.
    auto prefill = [&](detail::RecordFileRow* row, const std::optional<export_record::FileClaim>& claim) {
        if (!claim || !claim->file || !row->path().isEmpty()) return;
        if (!is_bare_name(*claim->file)) return;
        // A record at "/out/a_record.txt" that names "a.mp4" leads to "/out/a.mp4", which is used
        // only if it is an existing file.
        const QString joined = folder.isEmpty() ? *claim->file : QDir(folder).filePath(*claim->file);
        if (QFileInfo(joined).isFile()) {
            row->fill_from_record(joined);
            return;
        }
        // The source usually lives elsewhere than the record and its output: a file of that
        // name among the ones the user works with is the one meant.
        if (row != source_row) return;
        for (const QString& known : known_sources_)
            if (QFileInfo(known).fileName() == *claim->file && QFileInfo(known).isFile()) {
                // The first known file with exactly this name wins; later ones of the same name
                // are not looked at.
                row->fill_from_record(known);
                return;
            }
    };
    prefill(source_row, claims.source);
    prefill(output_row, claims.output);
    auto name = [](const std::optional<export_record::FileClaim>& claim) {
        return claim && claim->file ? *claim->file : QStringLiteral("-");
    };
    summary->setText(fill(_("Record read. Source: {source}, output: {output}"),
                          {{"source", name(claims.source)}, {"output", name(claims.output)}}));
}

void VerifyRecordDialog::on_check()
{
    const QString record_path = record_row->path();
    // Read again instead of kept from on_record_changed, as the file may have changed on disk
    // since the field was edited.
    const std::optional<QString> record = detail::read_record_text(record_path);
    if (!record) {
        summary->setText(_("Choose a record file first."));
        return;
    }
    // Keeps a second check from starting while one runs; on_hashed enables the button again.
    check_btn->setEnabled(false);
    check_btn->setText(_("Checking…"));
    summary->setText(_("Hashing… (this reads the whole file)"));
    // Either path may be empty: it is passed to the verifier as it is, and the verdict for that
    // file is left to it.
    const QString source = source_row->path();
    const QString output = output_row->path();

    // The thread works on copies and reports through a relay of its own; it deletes itself
    // (and the relay) when done, and a process that ends first simply abandons it.
    auto* relay = new detail::RecordCheckRelay;
    // Queued, because the signal is emitted on the worker thread while on_hashed touches widgets
    // and must run on the window's thread.
    connect(relay, &detail::RecordCheckRelay::hashed, this, &VerifyRecordDialog::on_hashed, Qt::QueuedConnection);
    // The captures are made here, before the thread starts, so it never touches the window or its
    // fields. The relay is a bare pointer, which holds because it is deleted only after the thread
    // has finished.
    QThread* thread = QThread::create([relay, verify = current_verifier(), text = *record, record_path, source, output] {
        // The rows start out empty and stay so if the verifier throws; the claims and paths are
        // still filled in.
        detail::RecordCheckAnswer answer{{}, export_record::parse_report(text), record_path, source, output};
        try {
            answer.rows = verify(text, source, output);
        } catch (const std::exception& e) {
            log::get("ui").warning("record check failed: {}", QString::fromUtf8(e.what()));
        } catch (...) {
            log::get("ui").warning("record check failed");
        }
        // Emitted after a failure as well: without an answer the button would stay disabled and
        // the summary would go on saying that it is hashing.
        Q_EMIT relay->hashed(answer);
    });
    connect(thread, &QThread::finished, relay, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// The button is restored before anything else, so that a dropped answer leaves the window ready
// for another check too.
void VerifyRecordDialog::on_hashed(const detail::RecordCheckAnswer& answer)
{
    check_btn->setEnabled(true);
    check_btn->setText(_("Check"));
    const QString hashing = _("Hashing… (this reads the whole file)");
    // A result belongs to the fields as they were at the click; after a change it is dropped.
    if (answer.record != record_row->path() || answer.source != source_row->path() ||
        answer.output != output_row->path()) {
        // Only the progress text is removed. If the record field was edited meanwhile,
        // on_record_changed has already written its own summary, and that one stays.
        if (summary->text() == hashing) summary->clear();
        return;
    }
    for (const RecordCheck& row : answer.rows) {
        detail::RecordFileRow* target = row.role == QLatin1String("source") ? source_row
                                        : row.role == QLatin1String("output") ? output_row
                                                                               : nullptr;
        // A row with another role has no field here and is passed over; a verdict that is not in
        // the table leaves the field's status as it was.
        if (!target) continue;
        for (const Verdict& v : VERDICTS)
            if (row.verdict == QLatin1String(v.verdict)) target->set_status(_(v.text), QString::fromLatin1(v.level));
    }
    const QString checked = checked_files_text(answer);
    // Uses the claims parsed from the text that was checked, so verdicts and claims come from the
    // same reading of the record.
    const QString verdict = outcome_text(export_record::summarize(answer.claims, answer.rows));
    summary->setText(checked.isEmpty() ? verdict : verdict + QLatin1Char('\n') + checked);
    fit_height();
}

// A window too low for its answer grows until the answer shows whole.
void VerifyRecordDialog::fit_height()
{
    // Makes the layout take in the new summary text before it is measured.
    layout()->activate();
    // The labels wrap, so the height needed depends on the width. If 390 pixels are needed and the
    // window has 340, it grows to 390; if 300 are needed it keeps its height, so it never shrinks
    // under the user.
    const int needed = layout()->totalMinimumHeightForWidth(width());
    if (needed > height()) resize(width(), needed);
}

} // namespace veilmark
