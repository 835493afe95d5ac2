#pragma once

#include <QString>

namespace veilmark::platform {

// The per-user folder for an application's own data (on Linux the XDG data
// home, ~/.local/share). Used where no LOCALAPPDATA is set.
QString user_data_dir();

// The per-user folder for files that the application `app` can make again and that no user
// ships: `app` in the user's cache folder (on Linux the XDG cache home, ~/.cache). Not created.
QString user_cache_dir(const QString& app);

} // namespace veilmark::platform
