/*
 * Passes the update check this window and a pointer to its pending installer.
 */
#include "app/app_window.h"
#include "app/update_dialogs.h"

namespace veilmark {

void AppWindow::check_for_updates(QWidget* parent)
{
    update_dialogs::check_for_updates(update_dialogs::Host{this, &pending_installer_}, parent);
}

} // namespace veilmark
