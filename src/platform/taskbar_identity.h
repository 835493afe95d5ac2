#pragma once

namespace veilmark::platform {

// The name of the program's desktop entry (veilmark.desktop), which is also its icon's name.
inline constexpr const char* DESKTOP_FILE_NAME = "veilmark";

// Gives the process the identity under which the desktop groups its windows and shows its
// icon. On Linux that is the application's desktop file name: the window system passes it on
// as every window's application id, so the desktop matches the windows to the installed entry.
// Needs no application object and is called first thing at start.
void set_taskbar_identity();

} // namespace veilmark::platform
