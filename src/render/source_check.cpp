/*
 * Compares the file about to be exported with the identity stored in its analysis, and lets the
 * export go on by returning or stops it by throwing. Each refusal is logged and carries a
 * translated message with the file's name, without its folder.
 */
#include "render/source_check.h"

#include <QFileInfo>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"

namespace veilmark::renderer {

void refuse_changed_source(const AnalysisResult& analysis, const QString& input_path)
{
    if (!analysis.source_identity) return;
    const media::source_identity::Fit fit = media::source_identity::fit(*analysis.source_identity, input_path);
    if (fit == media::source_identity::Fit::same) return;
    const QString name = QFileInfo(input_path).fileName();
    // Kept apart from a changed file, as a new analysis is not the remedy. SourceChangedError
    // derives from RenderError, so a caller that treats them differently must catch
    // SourceChangedError first.
    if (fit == media::source_identity::Fit::unreadable) {
        log::get("renderer").error("export refused: {} cannot be read to tell whether it is the file that was analysed",
                                   name);
        throw RenderError(fill(_("{file} could not be read to make sure that it is the file that was analysed, so it "
                                 "was not exported."),
                               {{"file", name}}));
    }
    log::get("renderer").error("export refused: {} is not the file that was analysed (its size or content changed)",
                               name);
    throw SourceChangedError(fill(_("{file} has changed since it was analysed: its faces may no longer be where the "
                                    "boxes are, so it was not exported. Analyse it again before exporting it."),
                                  {{"file", name}}));
}

} // namespace veilmark::renderer
