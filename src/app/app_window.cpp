// The main window's services and its lifetime; the window's subsystems live in
// app_window_shell.cpp, app_window_close.cpp, app_window_language.cpp, app_window_projects.cpp,
// app_window_update.cpp and the batch run (batch_run.cpp).
#include "app/app_window.h"

#include <QStackedWidget>
#include <chrono>
#include <cstdlib>

#include "app/startup.h"
#include "app/update_check.h"
#include "platform/terminate_now.h"
#include "ui/header_bar.h"
#include "ui/progress_page.h"
#include "ui/setup_page.h"
#include "detection/preview_work_folder.h"
#include "render/partial_files.h"
#include "render/encoder_choice.h"
#include "render/hdr.h"

namespace veilmark {

AppServices AppServices::real()
{
    AppServices s;
    s.monotonic = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    s.relaunch = [] { return startup::relaunch(); };
    s.terminate = [](int code) { platform::terminate_now(code); };
    s.hardware_encoder_ok = [] { return renderer::hardware_encoder_ok(); };
    s.clean_hdr = [](const QStringList& output_folders) { hdr::clean_stale(output_folders); };
    s.clean_previews = [](const QStringList& output_folders) { preview_copy::clean_stale(output_folders); };
    s.clean_downloads = [] { update_check::clean_downloads(); };
    s.clean_partials = [](const QString& output_dir) {
        renderer::clean_stale_partials(output_dir);
        renderer::clean_stale_scratch();
    };
    return s;
}

AppWindow::AppWindow(AppServices services)
    : services_(std::move(services))
{
    build();
}

AppWindow::~AppWindow()
{
    // The pages go after this body, when the window's own fields are gone: nothing of theirs
    // may call back into the window from then on.
    for (QObject* source : std::initializer_list<QObject*>{setup_page, header, progress_page, stack})
        disconnect(source, nullptr, this, nullptr);
    // A work thread still running ends with the process; it holds only shared data.
    batch_->end(5.0);
}

} // namespace veilmark
