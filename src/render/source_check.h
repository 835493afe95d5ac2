#pragma once

#include <QString>

#include "detection/analysis_result.h"
#include "render/render_error.h"

// Every export first makes sure that its source is still the file that was analysed and
// reviewed: boxes found on another file (one put at the same path later) would leave its faces
// in plain view.
namespace veilmark::renderer {

// The source changed after its analysis; the message says so and asks for a new analysis.
class SourceChangedError : public RenderError
{
public:
    using RenderError::RenderError;
};

// Throws SourceChangedError when the analysis keeps the identity of its source and the file at
// input_path has another size or content, and RenderError when that file cannot be read (none
// there, or its content cannot be read): a file not known to be the one analysed is never
// exported with its boxes, as the opening of a project never takes it for that file either. An
// analysis without an identity (a project saved before identities were kept) is checked only by
// its frames as the export reads them.
void refuse_changed_source(const AnalysisResult& analysis, const QString& input_path);

} // namespace veilmark::renderer
