// The probes of the native backends, in the order they are tried.
#include "platform/desktop/native_backends.h"

#include "platform/kwin/kwin_backend.h"
#include "platform/sway/sway_backend.h"
#include "platform/wlroots/wlroots_backend.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamvirel::desktop {

namespace {

bool OnWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && display[0] != '\0') ||
           (type != nullptr && std::strcmp(type, "wayland") == 0);
}

using Probe = std::unique_ptr<NativeBackend> (*)();

// KDE Plasma: KWin's scripting object answers on the session bus.
std::unique_ptr<NativeBackend> ProbeKwin() {
    return kwin::KwinBackend::Open();
}

// Each returns nullptr, having printed nothing, when its compositor is not the session's; a
// probe that finds its compositor but cannot use it says why in one line of its own.
constexpr std::array<Probe, 3> Probes = {
    ProbeKwin,
    sway::OpenSwayBackend,
    wlroots::OpenWlrootsBackend,
};

}  // namespace

std::unique_ptr<NativeBackend> OpenNativeBackend() {
    if (!OnWaylandSession()) {
        return nullptr;
    }
    for (const Probe probe : Probes) {
        if (std::unique_ptr<NativeBackend> backend = probe()) {
            return backend;
        }
    }
    std::fputs(
        "tamvirel: native Wayland windows are not listed on this desktop, only its X11 "
        "(XWayland) windows\n",
        stderr);
    return nullptr;
}

}  // namespace tamvirel::desktop
