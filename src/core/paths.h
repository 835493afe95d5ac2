#pragma once

#include <QString>

namespace veilmark::paths {

// The folder the program lives in; "models", "assets", "locale" and "lib" are beside it.
QString program_dir();
// Points program_dir() elsewhere (tests lay out a program folder of their own). Empty resets.
void set_program_dir(const QString& dir);
// program_dir() joined with a relative path.
QString beside_program(const QString& relative);

// This user's cache folder of the program ("Veilmark" in the user's cache folder): for work
// files that the program makes again when they are gone, kept out of every folder the user
// chose. Not created.
QString cache_dir();
// Points cache_dir() elsewhere (tests keep a cache of their own). Empty resets.
void set_cache_dir(const QString& dir);

} // namespace veilmark::paths
