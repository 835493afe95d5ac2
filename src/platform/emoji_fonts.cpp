/*
 * Supplies the emoji font candidates and the folders for looking up bare file names.
 */
#include "platform/emoji_fonts.h"

#include <QDir>
#include <QStandardPaths>

namespace veilmark::platform {

QStringList emoji_font_files()
{
    // Debian's fonts-noto-color-emoji.
    return {QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"),
            QStringLiteral("NotoColorEmoji.ttf")};
}

QStringList font_dirs()
{
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::FontsLocation);
    for (const char* d : {"/usr/local/share/fonts", "/usr/share/fonts"}) {
        const QString dir = QString::fromLatin1(d);
        // The standard locations keep their places at the front; a system folder is appended only
        // if they lack it.
        if (!dirs.contains(dir)) dirs.append(dir);
    }
    return dirs;
}

} // namespace veilmark::platform
