// A session of the program as far as its preview copies go: it makes copies in the cache folder
// it is given (VEILMARK_PROBE_CACHE) and holds them, as a running window does while its review
// may read them, and it holds other files it is named, as an earlier version held its copies
// inside the output folders. Each argument is "copy:<source>" or "hold:<path>"; it prints the
// path of each file, then "ready", and keeps them until its standard input closes or it is
// killed. It cleans nothing up on its way out, as a killed session does not.
#include <QFile>
#include <cstdio>

#include "core/paths.h"
#include "detection/preview_work_folder.h"
#include "platform/file_hold.h"

int main(int argc, char** argv)
{
    using namespace veilmark;
    const QString cache = qEnvironmentVariable("VEILMARK_PROBE_CACHE");
    if (!cache.isEmpty()) paths::set_cache_dir(cache);
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QString path;
        if (arg.startsWith(QLatin1String("copy:"))) {
            path = preview_copy::new_path(arg.mid(5));
        } else if (arg.startsWith(QLatin1String("hold:"))) {
            path = arg.mid(5);
            QFile made(path);
            if (!made.open(QIODevice::WriteOnly)) return 2;
            if (platform::hold_file(path) < 0) return 2;
        } else {
            return 2;
        }
        QFile file(path);
        if (!file.open(QIODevice::Append)) return 2;
        file.write("bare faces");
        file.close();
        std::printf("%s\n", QFile::encodeName(path).constData());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
