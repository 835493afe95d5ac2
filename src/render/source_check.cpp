#include "render/source_check.h"

#include <QFileInfo>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"

namespace veilmark::renderer {

void refuse_changed_source(const AnalysisResult& analysis, const QString& input_path)
{
    if (!analysis.source_identity) return;
    if (source_identity::fit(*analysis.source_identity, input_path) != source_identity::Fit::changed) return;
    const QString name = QFileInfo(input_path).fileName();
    log::get("renderer").error("export refused: {} is not the file that was analysed (its size or content changed)",
                               name);
    throw SourceChangedError(fill(_("{file} has changed since it was analysed: its faces may no longer be where the "
                                    "boxes are, so it was not exported. Analyse it again before exporting it."),
                                  {{"file", name}}));
}

} // namespace veilmark::renderer
