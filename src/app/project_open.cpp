/*
 * Turns a loaded project's entries and analyses into names, labels and figures, and tells in words
 * why a source does not match its analysis. The functions work from their arguments and keep no
 * state; covered_frames() is the base for scan_seconds(), hdr_until() and mismatch_of().
 */
#include "app/project_open.h"

#include "core/fill.h"
#include "core/i18n.h"
#include "render/video_export.h"
#include "ui/common.h"

namespace veilmark::project_open {

QString display_name(const project::LoadedEntry& entry)
{
    if (entry.source_name && !entry.source_name->isEmpty()) return *entry.source_name;
    return _("a file");
}

QString question_name(const project::LoadedEntry& entry)
{
    if (entry.source_name && !entry.source_name->isEmpty()) return *entry.source_name;
    return _("the source file");
}

int covered_frames(const AnalysisResult& analysis)
{
    // Counted from the source's first frame, not from the analysed start: a start at 100 with 50
    // frames gives 150.
    return analysis.start_frame + analysis.frame_count;
}

double scan_seconds(const AnalysisResult& analysis)
{
    // Those 150 frames at 25 fps give 6.0 seconds. The rate must not be zero.
    return covered_frames(analysis) / analysis.fps;
}

double hdr_until(const AnalysisResult& analysis)
{
    // Two seconds past the covered end, 8.0 in that example.
    return scan_seconds(analysis) + 2.0;
}

std::optional<TrimSpan> trim_of(const AnalysisResult& analysis)
{
    if (!analysis.trimmed) return std::nullopt;
    return TrimSpan{analysis.start_seconds(), analysis.end_seconds};
}

QString progress_label(const QString& what, int at, int total)
{
    QString label = what;
    // "Opening" with 2 and 3 gives "Opening (2 of 3)…" when untranslated; a total of 1 leaves the
    // count out.
    if (total > 1) label += fill(_(" ({index} of {total})"), {{"index", at}, {"total", total}});
    return label + QString::fromUtf8("\u2026");
}

QString saved_at_text(const QString& iso)
{
    QString text = iso;
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    // Sixteen characters of an ISO time reach to the minutes; seconds and zone are cut off.
    return text.left(16);
}

QString opened_detail(bool many, const QStringList& opened, const QString& project_name,
                      const std::optional<QString>& saved_at, const QStringList& skipped)
{
    QString detail;
    if (many) detail += fill(_("{files} - "), {{"files", media_count(opened)}});
    detail += project_name;
    if (saved_at && !saved_at->isEmpty()) detail += fill(_(" - saved {saved_at}"), {{"saved_at", saved_at_text(*saved_at)}});
    if (!skipped.isEmpty())
        detail += fill(_(". Left out, not on disk: {names}"), {{"names", skipped.join(QStringLiteral(", "))}});
    return detail;
}

std::optional<QString> mismatch_of(const AnalysisResult& analysis, int frames_read, int width, int height,
                                   bool other_content)
{
    QStringList why;
    const int covered = covered_frames(analysis);
    // Only a shortfall beyond the tolerance counts: exactly `covered` minus the tolerance passes,
    // and a longer source is not reported here.
    if (frames_read < covered - renderer::SHORT_SOURCE_TOLERANCE)
        why << fill(ngettext("It has {found} frame where the analysis covers {covered}.",
                             "It has {found} frames where the analysis covers {covered}.", frames_read),
                    {{"found", frames_read}, {"covered", covered}});
    // One pixel of difference is enough, and this reason joins the one about length when both
    // hold.
    if (width != analysis.width || height != analysis.height)
        why << fill(_("Its pictures are {found_w}×{found_h} pixels, the analysed ones {w}×{h}."),
                    {{"found_w", width}, {"found_h", height}, {"w", analysis.width}, {"h", analysis.height}});
    // Pictures and length alike say nothing more: it is not the file analysed, whatever it shows.
    if (why.isEmpty() && other_content)
        why << _("Its pictures and its length are those of the analysed file, but its content is not: it is "
                 "another file.");
    if (why.isEmpty()) return std::nullopt;
    return why.join(QLatin1Char(' '));
}

} // namespace veilmark::project_open
