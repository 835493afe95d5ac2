#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where tests find the installed program folder, the shared fixtures and the source tree,
// and small helpers for making test media.
namespace veilmark::test {

// The build tree's program folder (models/, assets/, lib/ beside the executable).
QString program_dir();
// The shared folder with the face network and the picture fixtures.
QString shared_dir();
// A picture of the shared fixtures folder by file name.
QString fixture(const QString& name);
// The project's source tree.
QString source_dir();

// The bytes of a file; empty when it cannot be read.
QByteArray read_file(const QString& path);

// Runs the system ffmpeg with "-y -hide_banner -loglevel error" before the given
// arguments; fails the calling test (and returns false) when it does not exit 0.
bool ffmpeg(const QStringList& args);

// Sets up the process for tests: offscreen platform, a private settings folder,
// the program folder pointed at the build tree. Called by the test main.
void init_environment();

} // namespace veilmark::test

#include <ostream>

// QString values print as text in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
