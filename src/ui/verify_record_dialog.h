#pragma once

#include <QDialog>
#include <QStringList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "render/export_record_check.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace veilmark {

namespace detail {

// One file row of the record check: caption, path field, Browse button and verdict.
class RecordFileRow : public QWidget
{
public:
    RecordFileRow(const QString& label, const QString& caption, const QString& file_filter, QWidget* parent = nullptr);
    // The field's text without surrounding white space; empty for none.
    QString path() const;
    // Sets the verdict: level "ok" is green, "bad" red, anything else the label's normal look.
    void set_status(const QString& text, const QString& level = QString());
    // Browse starts here while the field names no folder.
    void set_start_dir(const QString& dir) { start_dir_ = dir; }
    // Puts a path the window found from a record into the field.
    void fill_from_record(const QString& path);
    // True while the field holds what the window filled in (the user has not changed it).
    bool holds_record_fill() const { return !filled_.isEmpty() && path() == filled_; }
    // Empties a field the window filled; a path the user picked or typed stays.
    void clear_record_fill();

    QLabel* caption_label;
    QLineEdit* edit;
    QPushButton* browse;
    QLabel* status;

private:
    void on_browse();
    QString caption_;
    QString filter_;
    QString start_dir_;
    // What fill_from_record last put in; empty for none.
    QString filled_;
};

// The whole content of a record file as text; none when the path is empty or names no
// readable regular file. A file over RECORD_LIMIT bytes or whose bytes are not UTF-8 is no
// record: its text is empty (so a video picked by mistake is never read whole).
std::optional<QString> read_record_text(const QString& path);
inline constexpr qint64 RECORD_LIMIT = 1024 * 1024;

// The folder part of a path ("" when it names no folder).
QString folder_of(const QString& path);

// What one check hands back: its verdicts and the fields it was started with.
struct RecordCheckAnswer
{
    std::vector<export_record::RecordCheck> rows;
    // What the record checked claims.
    export_record::RecordClaims claims;
    QString record;
    QString source;
    QString output;
};

// Carries a check's answer from its thread; the dialog listens through a queued connection, so
// a dialog destroyed meanwhile is never reached.
class RecordCheckRelay : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void hashed(const veilmark::detail::RecordCheckAnswer& answer);
};

} // namespace detail

// Checks an export record against the source and output files it describes: the digests are
// recomputed on a background thread and compared with the record's. Run it through
// dialogs::exec; each opening makes a new dialog.
class VerifyRecordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit VerifyRecordDialog(QWidget* parent = nullptr, const QString& start_dir = QString());

    // The digest comparison a check runs on its thread (export_record::verify_report unless a
    // test replaced it; an empty function restores it).
    using Verifier = std::function<std::vector<export_record::RecordCheck>(const QString& record_text,
                                                                           const QString& source_path,
                                                                           const QString& output_path)>;
    static void set_verifier(Verifier verifier);

    // Files the user works with (the setup page's list): a record's source of the same name
    // that is not beside the record is taken from here.
    void set_known_sources(const QStringList& paths) { known_sources_ = paths; }

    detail::RecordFileRow* record_row;
    detail::RecordFileRow* source_row;
    detail::RecordFileRow* output_row;
    QLabel* summary;
    QPushButton* close_btn;
    QPushButton* check_btn;

private:
    void on_record_changed(const QString& text);
    void on_check();
    void on_hashed(const detail::RecordCheckAnswer& answer);
    void fit_columns();
    void fit_height();
    QStringList known_sources_;
};

} // namespace veilmark

Q_DECLARE_METATYPE(veilmark::detail::RecordCheckAnswer)
