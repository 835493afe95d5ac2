/*
 * Takes the process from its raw arguments to the event loop, and can start the program again with
 * those same arguments. run() keeps the arguments first, then sets up language, project support
 * and logging, and only then creates the application, its look and the window. Its return value is
 * the event loop's exit code, or 1 when an exception ended the start or the loop.
 */
#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QSysInfo>
#include <QTimer>
#include <QTranslator>

#include "app/gui_reclaim.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/free_memory.h"
#include "platform/taskbar_identity.h"
#include "project/project.h"
#include "ui/button_keys.h"
#include "ui/theme.h"

namespace veilmark::startup {

namespace {

const log::Logger& logger()
{
    return log::get("__main__");
}

// A function-local static is built on first use, so it does not depend on the order in which
// globals are initialised.
QStringList& arguments_store()
{
    static QStringList args;
    return args;
}

} // namespace

// Empty until run() has filled it, and without the program's own name.
const QStringList& original_arguments()
{
    return arguments_store();
}

void install_qt_translations(QApplication& app)
{
    const QString code = i18n::current();
    // Qt's built-in texts are English already, so these two codes load nothing.
    if (code == QLatin1String("en") || code == QLatin1String("pseudo")) return;
    const QLocale locale(code);
    bool loaded = false;
    // The folder beside the program is tried before Qt's own, and the first catalogue that loads
    // wins. For "de" the name looked for is built as qtbase_de.
    for (const QString& folder : {paths::beside_program(QStringLiteral("translations")),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            // Installing does not hand over ownership; the application, as parent, keeps the
            // translator alive. One that failed to load is deleted at once.
            QApplication::installTranslator(translator);
            loaded = true;
            break;
        }
        delete translator;
    }
    logger().info("interface language: {} (Qt translations {})", code, loaded ? "loaded" : "not found");
}

QTimer* install_main_thread_gc(QApplication& app, int interval_ms, double full_every_s)
{
    return gui_reclaim::install(&app, interval_ms, full_every_s);
}

bool relaunch(const QString& target)
{
    const QString program = target.isEmpty() ? QCoreApplication::applicationFilePath() : target;
    const QStringList& args = original_arguments();
    // The detached process outlives this one. It gets the same working directory, so relative
    // paths among the arguments still resolve.
    if (QProcess::startDetached(program, args, QDir::currentPath())) return true;
    logger().error("could not restart Veilmark ({} {})", program, args.join(QLatin1Char(' ')));
    return false;
}

int run(int argc, char** argv, const WindowFactory& factory)
{
    // Before any thread of the runtime, Qt or the decoder allocates.
    platform::share_few_heaps();
    platform::set_taskbar_identity();
    QStringList& args = arguments_store();
    args.clear();
    // Copied before QApplication is constructed, as that removes the options it recognises from
    // argv, and a relaunch would then lack them.
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    i18n::install_at_startup();
    project::setup();
    try {
        const std::optional<QString> log_path = log::setup_logging();
        log::install_excepthook();
        logger().info("Veilmark starting ({} {}, Qt {}, log={})", QSysInfo::prettyProductName(),
                      QSysInfo::kernelVersion(), qVersion(), log_path ? *log_path : QStringLiteral("None"));
        // Takes effect only if set before the application object exists. PassThrough keeps a scale
        // of 1.5 as it is instead of rounding it.
        QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        QApplication app(argc, argv);
        QApplication::setWindowIcon(QIcon(paths::beside_program(QStringLiteral("assets/icon.ico"))));
        QApplication::setOrganizationName(QStringLiteral("Veilmark"));
        QApplication::setApplicationName(QStringLiteral("Veilmark"));
        install_qt_translations(app);
        apply_theme(app);
        ButtonKeys::install(app);
        install_main_thread_gc(app);
        // Declared after app and so destroyed before it, as widgets must not outlive the
        // QApplication. The factory must return a window, since the pointer is used unchecked.
        std::unique_ptr<QWidget> window = factory();
        window->show();
        return app.exec();
    } catch (...) {
        // By now the window and the application are already destroyed by unwinding, so the hook
        // runs without them.
        log::detail::hook(std::current_exception());
        return 1;
    }
}

} // namespace veilmark::startup
