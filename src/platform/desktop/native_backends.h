// Choosing the native backend of the running Wayland session.
#pragma once

#include "platform/desktop/native_backend.h"

#include <memory>

namespace tamvirel::desktop {

// On a Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland), the first backend whose
// compositor answers its probe: KWin, GNOME Shell with the program's extension, sway, then any
// compositor offering the wlroots toplevel protocol. The probe asks the session what it offers,
// not XDG_CURRENT_DESKTOP. nullptr outside a Wayland session, and on one where no backend
// answers; then one line on stderr says that native windows are not listed there.
std::unique_ptr<NativeBackend> OpenNativeBackend();

}  // namespace tamvirel::desktop
