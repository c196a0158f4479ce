// The window-manager calls that the listing and the hide and show commands rely on.
#pragma once

#include "catalogue/window_line.h"

#include <cstdint>
#include <functional>

namespace tamvirel {

// The extra value handed through an enumeration to its callback.
using LPARAM = std::intptr_t;

// Called once per top-level window; returning false stops the enumeration.
using WindowEnumProc = std::function<bool(HWND window, LPARAM extra)>;

// Show commands for ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// The window manager as the catalogue sees it. Implemented over X11 for the program and by a
// table of windows in the tests.
class WindowManager {
  public:
    virtual ~WindowManager() = default;

    // Calls `callback` once for each top-level window, on the calling thread and before it
    // returns, until the callback returns false. Exceptions thrown by the callback leave the
    // enumeration at that window and reach the caller.
    virtual bool EnumWindows(const WindowEnumProc& callback, LPARAM extra) = 0;

    // Copies the window's title into `buffer`, cut to at most `count - 1` bytes and closed by a
    // NUL, and returns its length; 0 when the window has no title or it cannot be read.
    virtual int GetWindowTextA(HWND window, char* buffer, int count) = 0;

    // Hides (SW_HIDE) or shows (SW_SHOW) the window. A handle that names no window changes
    // nothing and reports nothing.
    virtual bool ShowWindow(HWND window, int command) = 0;
};

}  // namespace tamvirel
