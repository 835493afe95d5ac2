/*
 * Turns a record's text back into claims and weighs them against files on disk. The text is cut
 * into lines, and a small state machine collects a name and a digest for each of the two blocks.
 * Checking then hashes a chosen file with file_digest and compares the result with the claimed
 * digest. The summary needs both the claims and the verdict rows, because the rows alone do not
 * separate a damaged record from text that is no record.
 */
#include "render/export_record_check.h"

#include <QStringList>

#include "render/export_record.h"

namespace veilmark::export_record {
namespace {

QStringList split_lines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!detail::is_line_break(c)) continue;
        lines << text.mid(start, i - start);
        // CR LF counts as one break; without the skip, "a\r\nb" would give an empty line between
        // "a" and "b".
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    // Text that ends in a break adds no empty last line.
    if (start < text.size()) lines << text.mid(start);
    return lines;
}

// QChar::isSpace does not cover 0x1C to 0x1F, so they are added here.
bool is_white(QChar c) { return c.isSpace() || (c.unicode() >= 0x1C && c.unicode() <= 0x1F); }

QString strip(const QString& s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && is_white(s[from])) ++from;
    while (to > from && is_white(s[to - 1])) --to;
    return s.mid(from, to - from);
}

RecordCheck check(const QString& role, const std::optional<FileClaim>& claim, const QString& path)
{
    const FileClaim c = claim.value_or(FileClaim{});
    const QString name = c.file.value_or(QStringLiteral("-"));
    // Tested before the path, so a role without a digest is "unrecorded" even when no file was
    // chosen.
    if (!c.sha256 || c.sha256->isEmpty()) return {role, name, QStringLiteral("unrecorded"), QStringLiteral("no digest in this record")};
    if (path.isEmpty()) return {role, name, QStringLiteral("missing"), QStringLiteral("file not provided")};
    const std::optional<QString> digest = file_digest(path);
    if (!digest) return {role, name, QStringLiteral("missing"), QStringLiteral("file could not be read")};
    return {role, name, *digest == *c.sha256 ? QStringLiteral("match") : QStringLiteral("mismatch"), *digest};
}

} // namespace

namespace detail {

bool is_digest(const QString& value)
{
    const QString v = value.toLower();
    if (v.size() != 64) return false;
    for (QChar c : v)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

} // namespace detail

RecordClaims parse_report(const QString& text)
{
    RecordClaims claims;
    // Points into `claims` at the block being filled; null outside a block, where lines are
    // ignored.
    std::optional<FileClaim>* block = nullptr;
    for (const QString& raw : split_lines(text)) {
        const QString line = strip(raw);
        if (line == QLatin1String("SOURCE") || line == QLatin1String("OUTPUT")) {
            block = line == QLatin1String("SOURCE") ? &claims.source : &claims.output;
            // A repeated heading reopens the same claim, so its later lines overwrite the earlier
            // values.
            if (!*block) *block = FileClaim{};
            continue;
        }
        if (!block || line.isEmpty()) continue;
        if (line.startsWith(QLatin1String("File "))) {
            (*block)->file = strip(line.mid(5));
        } else if (line.startsWith(QLatin1String("SHA-256 "))) {
            // Lower-cased to compare equal with file_digest's output. A malformed digest also
            // clears one read earlier in the block.
            const QString digest = strip(line.mid(8)).toLower();
            (*block)->sha256 = detail::is_digest(digest) ? std::optional<QString>(digest) : std::nullopt;
        } else if (!raw.startsWith(QLatin1String("  "))) {
            // Tested on `raw`, since `line` has lost its indent; a single leading space is not
            // enough to stay inside.
            block = nullptr; // an unindented line ends the block
        }
    }
    return claims;
}

std::vector<RecordCheck> verify_report(const QString& record_text, const QString& source_path,
                                       const QString& output_path)
{
    const RecordClaims claims = parse_report(record_text);
    return {check(QStringLiteral("source"), claims.source, source_path),
            check(QStringLiteral("output"), claims.output, output_path)};
}

CheckSummary summarize(const RecordClaims& claims, const std::vector<RecordCheck>& rows)
{
    CheckSummary summary;
    bool mismatch = false;
    for (const RecordCheck& row : rows) {
        summary.matched += row.verdict == QLatin1String("match");
        mismatch = mismatch || row.verdict == QLatin1String("mismatch");
    }
    if (!claims.empty()) {
        const auto undigested = [](const std::optional<FileClaim>& claim) { return !claim || !claim->sha256; };
        if (undigested(claims.source)) summary.undigested.push_back(QStringLiteral("source"));
        if (undigested(claims.output)) summary.undigested.push_back(QStringLiteral("output"));
    }
    // The order sets the precedence: a matching source with no output digest has matched 1, yet
    // comes out incomplete.
    if (mismatch)
        summary.outcome = CheckOutcome::mismatch;
    else if (!summary.undigested.empty())
        summary.outcome = CheckOutcome::incomplete;
    else if (summary.matched > 0)
        summary.outcome = CheckOutcome::matching;
    return summary;
}

} // namespace veilmark::export_record
