#pragma once

#include <QString>

namespace veilmark::paths {

// The folder the program lives in; "models", "assets", "locale" and "lib" are beside it.
QString program_dir();
// Points program_dir() elsewhere (tests lay out a program folder of their own). Empty resets.
void set_program_dir(const QString& dir);
// program_dir() joined with a relative path.
QString beside_program(const QString& relative);

} // namespace veilmark::paths
