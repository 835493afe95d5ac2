#pragma once

#include "core/errors.h"

namespace veilmark::renderer {

// A failure of an export that the user reads on the file's row.
class RenderError : public UserError
{
public:
    using UserError::UserError;
};

} // namespace veilmark::renderer
