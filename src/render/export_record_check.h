#pragma once

#include <QString>
#include <optional>
#include <vector>

// Reading an export record back and checking its digests against chosen files. The record is
// plain text that anyone may edit, move or paste, so it is read leniently: the reader looks for
// the SOURCE and OUTPUT blocks and their "File" and "SHA-256" lines, not for line numbers. Only
// the digests decide a verdict; a match proves which file a record describes, not that what the
// record says about it is true. Keeps no state; safe on any thread.
namespace veilmark::export_record {

// What one block of a record claims.
struct FileClaim
{
    // The file name on the block's "File" line.
    std::optional<QString> file;
    // The digest on its "SHA-256" line, in lower case; none when the line is absent or holds
    // anything but a well-formed digest.
    std::optional<QString> sha256;
    bool operator==(const FileClaim&) const = default;
};

// What a record claims; a block is present when the record holds its heading.
struct RecordClaims
{
    std::optional<FileClaim> source;
    std::optional<FileClaim> output;
    bool empty() const { return !source && !output; }
    bool operator==(const RecordClaims&) const = default;
};

// One verdict of a check (plain English, not translated).
struct RecordCheck
{
    QString role;     // "source" or "output"
    QString expected; // the record's file name for the role, or "-"
    QString verdict;  // "match", "mismatch", "missing" or "unrecorded"
    // The recomputed digest for "match" and "mismatch"; "no digest in this record" for
    // "unrecorded"; "file not provided" or "file could not be read" for "missing".
    QString detail;
    bool operator==(const RecordCheck&) const = default;
};

// The claims of a whole record's text. Never fails on text.
RecordClaims parse_report(const QString& text);

// The source's verdict, then the output's. An empty path is a file that was not chosen. A role
// without a recorded digest, or without a chosen file, is never read; the names are never
// compared, only the digests.
std::vector<RecordCheck> verify_report(const QString& record_text, const QString& source_path,
                                       const QString& output_path);

// How a check came out as a whole, the worst first: a file that is not the one described; a
// record that lacks the digest of a file it should describe (a SOURCE or OUTPUT block missing, or
// its digest line removed or damaged), which is no pass whatever the other file gave; at least
// one file matching a whole record; nothing compared.
enum class CheckOutcome { mismatch, incomplete, matching, nothing };

struct CheckSummary
{
    CheckOutcome outcome = CheckOutcome::nothing;
    // Files whose digest matched.
    int matched = 0;
    // For an incomplete record, the roles ("source", "output") it holds no digest for.
    std::vector<QString> undigested;
    bool operator==(const CheckSummary&) const = default;
};

// The outcome of `rows` (verify_report's) for the record whose claims these are. Text that holds
// no block at all is no record and is never called incomplete.
CheckSummary summarize(const RecordClaims& claims, const std::vector<RecordCheck>& rows);

namespace detail {

// Exactly 64 characters of 0-9 and a-f (after lower-casing).
bool is_digest(const QString& value);

} // namespace detail
} // namespace veilmark::export_record
