// The native windows of a wlroots compositor, through the wlr foreign-toplevel protocol.
#pragma once

#include "catalogue/window_manager.h"
#include "platform/desktop/native_backend.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tamvirel::wlroots {

// The toplevels that zwlr_foreign_toplevel_manager_v1 shows a taskbar (labwc, wayfire,
// Hyprland), titled by their "title". An id is a serial of our own for each handle object the
// compositor sent, so a window that closes and another that opens never share one. Hide asks
// for the window to be minimized (the protocol can do no more: it stays in taskbars), Show for
// it to be unminimized and activated on the first seat. The connection is kept for the run; each
// call ends with one round trip, bounded by `timeout`; a compositor that does not answer in
// time makes the call return false, and one that broke the connection makes every later call
// return false at once.
//
// The protocol does not say which toplevels are XWayland's. Those are the X11 layer's, so a
// listing leaves out, for each titled X11 window that `x11` lists, one toplevel of the same
// title: what is left are the compositor's own windows. `x11` is a window manager of its own on
// the session's X display (nullptr without one), so that the composed one's state is not
// touched.
class WlrootsBackend : public desktop::NativeBackend {
  public:
    // The backend on the compositor that `fd` (a connected socket, taken over) speaks for,
    // when it offers the toplevel manager; nullptr otherwise.
    static std::unique_ptr<WlrootsBackend> Open(int fd, std::unique_ptr<WindowManager> x11,
                                                std::chrono::milliseconds timeout);

    ~WlrootsBackend() override;
    WlrootsBackend(const WlrootsBackend&) = delete;
    WlrootsBackend& operator=(const WlrootsBackend&) = delete;

    bool ListWindows(std::vector<desktop::NativeWindow>& windows) override;
    bool Hide(const std::string& id) override;
    bool Show(const std::string& id) override;

    struct State;

  private:
    explicit WlrootsBackend(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The backend of the compositor that WAYLAND_DISPLAY names, when it offers the toplevel
// manager and answers within a bounded time; nullptr otherwise.
std::unique_ptr<desktop::NativeBackend> OpenWlrootsBackend();

}  // namespace tamvirel::wlroots
