#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QApplication;
class QTimer;

// The program's start: its desktop identity and the interface language first, then the log,
// the application object with its names, icon, toolkit translations and theme, the reclamation
// timer, and the main window made by the given factory; the event loop's result is the exit
// status.
namespace veilmark::startup {

using WindowFactory = std::function<std::unique_ptr<QWidget>()>;

// Runs the program; 1 when an error escapes the start (logged as "Uncaught exception").
int run(int argc, char** argv, const WindowFactory& factory);

// The process's arguments as it was started (before the toolkit took its own options out),
// without the program name.
const QStringList& original_arguments();

// Installs the toolkit's own translation of the interface language when one is found: the
// program's "translations" folder first, then the toolkit's own.
void install_qt_translations(QApplication& app);

// Starts the GUI-thread reclamation timer as a child of app (gui_reclaim): its ticks let go of
// the references other threads parked. Returns the timer.
QTimer* install_main_thread_gc(QApplication& app, int interval_ms = 500, double full_every_s = 60.0);

// Starts this program again (or `program`, for tests), detached, with the original arguments in
// the current folder.
bool relaunch(const QString& program = {});

} // namespace veilmark::startup
