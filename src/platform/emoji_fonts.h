#pragma once

#include <QString>
#include <QStringList>

namespace veilmark::platform {

// The colour emoji font files to try, in order. An entry is either a full path or a bare
// file name, which is looked up in font_dirs().
QStringList emoji_font_files();

// The folders (searched with their sub-folders) in which a bare font file name is looked up.
QStringList font_dirs();

} // namespace veilmark::platform
