#pragma once

#include <QString>

namespace veilmark::platform {

// Absolute folder of the running executable, known before any application object exists.
QString executable_dir();

} // namespace veilmark::platform
