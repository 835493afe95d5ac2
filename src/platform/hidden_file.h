#pragma once

#include <QString>

namespace veilmark::platform {

// Marks a file or folder hidden. On this platform a name that begins with a dot is what
// hides it, so there is nothing to set. Never fails.
inline void set_hidden(const QString& /*path*/) {}

} // namespace veilmark::platform
