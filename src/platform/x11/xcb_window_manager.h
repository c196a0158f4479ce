// The window-manager calls over X11: top-level client windows, their titles, withdraw and map.
#pragma once

#include "catalogue/window_manager.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tamvirel::x11 {

// The platform's window manager on an X11 display, over its own xcb connection. A "top-level
// window" is a client window in the ICCCM sense, found below every screen's root window; titles
// come as UTF-8. Every call runs on the calling thread; X errors caused by windows that vanish
// are ordinary outcomes that change nothing and print nothing.
class XcbWindowManager : public WindowManager {
  public:
    // Connects to `display_name` (nullptr: the DISPLAY variable), through Xlib so that its text
    // converter can be used, with xcb owning the connection's events. Returns nullptr, and
    // prints nothing, when the display cannot be opened: no server answers there, the server
    // does not complete the connection set-up within 10 seconds, or it has no screen of the
    // number the name asks for.
    static std::unique_ptr<XcbWindowManager> Open(const char* display_name = nullptr);

    ~XcbWindowManager() override;
    XcbWindowManager(const XcbWindowManager&) = delete;
    XcbWindowManager& operator=(const XcbWindowManager&) = delete;

    // Visits every top-level window once (see FindTopLevelWindows: the root's children
    // with no manager running, the manager's clients and the root children that frame none of
    // them under one), in the roots' stacking order, bottom first. The titles of all visited
    // windows are read before the first visit, with pipelined requests; GetWindowTextA hands out
    // the one read for the window being visited. Windows destroyed meanwhile are not visited.
    // Returns false when the callback stopped the enumeration or the connection is broken.
    bool EnumWindows(const WindowEnumProc& callback, LPARAM extra) override;

    // _NET_WM_NAME when present and not empty, else WM_NAME (STRING as Latin-1 unless it is
    // valid UTF-8; COMPOUND_TEXT and any other encoding through Xlib's converter), as UTF-8 with
    // invalid bytes replaced, up to its first NUL, cut to count - 1 bytes without splitting a
    // character. At most the first 4 KiB of a property are read, and at most 1 KiB of text kept.
    int GetWindowTextA(HWND window, char* buffer, int count) override;

    // SW_HIDE withdraws the window (ICCCM 4.1.4), and its owned windows on the screen with it
    // (see OwnedWindows); SW_SHOW maps it and, under a manager that supports _NET_ACTIVE_WINDOW,
    // asks for it to be activated, then the owned windows its hide took along. The requests are
    // flushed and synchronised before the call returns. A hide returns once the manager has let
    // go of the window, or its bound has passed; with HideFromTheLoop, as soon as the window is
    // withdrawn. Returns false for a handle that names no window, another command or a broken
    // connection.
    bool ShowWindow(HWND window, int command) override;

    // From now on a hide returns as soon as the window is withdrawn, and what is left of it
    // (waiting for the manager's answer, the fallbacks) goes on in ProcessEvents, which the
    // caller's event loop calls whenever FileDescriptor is readable, at NextDeadline, and after
    // each of its handlers that called this object. The loop should run no handler that calls
    // this object while HidesPending: every other call first carries the pending hides to their
    // end (within their bound), holding its caller, so that what it does comes after them.
    void HideFromTheLoop();
    // Whether a hide goes on.
    bool HidesPending() const;
    // The connection's file descriptor, readable when events arrive; -1 on a broken connection.
    int FileDescriptor() const;
    // Reads what has arrived and carries the pending hides on as far as they go without
    // waiting (ShowState::Advance: a few milliseconds at most, however many events come).
    void ProcessEvents();
    // When ProcessEvents must be called next even if nothing arrives; nullopt when no hide goes
    // on.
    std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;

    // For the tests: true once the connection to the X server has broken (the server went
    // away); every call then returns at once and does nothing. The program itself learns of a
    // lost display from the toolkit's connection (TApplication), which breaks with this one.
    bool ConnectionBroken() const;

  private:
    struct Connection;
    explicit XcbWindowManager(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> connection_;
};

}  // namespace tamvirel::x11
