#pragma once

#include <QString>

namespace veilmark::platform {

// The per-user folder for an application's own data (on Linux the XDG data
// home, ~/.local/share). Used where no LOCALAPPDATA is set.
QString user_data_dir();

} // namespace veilmark::platform
