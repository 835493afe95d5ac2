#include "app/project_open.h"

#include "core/fill.h"
#include "core/i18n.h"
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
    return analysis.start_frame + analysis.frame_count;
}

double scan_seconds(const AnalysisResult& analysis)
{
    return covered_frames(analysis) / analysis.fps;
}

double hdr_until(const AnalysisResult& analysis)
{
    return scan_seconds(analysis) + 2.0;
}

QString progress_label(const QString& what, int at, int total)
{
    QString label = what;
    if (total > 1) label += fill(_(" ({index} of {total})"), {{"index", at}, {"total", total}});
    return label + QString::fromUtf8("\u2026");
}

QString saved_at_text(const QString& iso)
{
    QString text = iso;
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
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

std::map<QString, QString> relocation_map(const std::vector<Relocation>& relocated)
{
    std::map<QString, QString> moved;
    for (const Relocation& r : relocated) {
        if (r.source_path && !r.source_path->isEmpty())
            moved[*r.source_path] = r.new_path;
        else if (r.source_name && !r.source_name->isEmpty())
            moved[*r.source_name] = r.new_path;
    }
    return moved;
}

void record_relocations(const QString& project_path, const std::vector<Relocation>& relocated)
{
    const std::map<QString, QString> moved = relocation_map(relocated);
    if (moved.empty()) return;
    project::relocate_many(project_path, moved);
}

} // namespace veilmark::project_open
