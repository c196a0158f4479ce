// The window manager of the whole desktop: the X11 windows and a Wayland compositor's own.
#pragma once

#include "catalogue/window_manager.h"
#include "platform/desktop/native_backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tamvirel::desktop {

// Native windows get handles from here up; X11 resource ids never set the top three bits
// (X11 protocol, "Resource IDs"), so the two kinds never collide.
inline constexpr HWND NativeHandleBase = 0xE0000000u;

// True for a handle that names a native window rather than an X11 one.
constexpr bool IsNativeHandle(HWND handle) {
    return (handle & NativeHandleBase) == NativeHandleBase;
}

// One window manager over two: the X11 layer for every X11 and XWayland window, and at most one
// native backend for the compositor's own windows. An enumeration visits the X11 windows, then
// the native ones. A native window's handle is NativeHandleBase plus a serial, given at its first
// listing and kept for its compositor id as long as the program runs, so a line keeps naming
// the same window across listings. Titles and show commands go to the owner of the handle.
class DesktopWindowManager : public WindowManager {
  public:
    // Either part may be missing: no X display (a Wayland session without XWayland), or no
    // native backend (X11, or a compositor the program has no interface to).
    DesktopWindowManager(std::unique_ptr<WindowManager> x11, std::unique_ptr<NativeBackend> native);

    bool EnumWindows(const WindowEnumProc& callback, LPARAM extra) override;

    // A native window's title is the one its latest listing gave, cut as X11 titles are: to
    // count - 1 bytes without splitting a UTF-8 character.
    int GetWindowTextA(HWND window, char* buffer, int count) override;

    // A native handle that no listing gave changes nothing and returns false.
    bool ShowWindow(HWND window, int command) override;

    WindowManager* x11() const { return x11_.get(); }
    NativeBackend* native() const { return native_.get(); }

  private:
    struct Native {
        std::string id;
        std::string title;
    };

    HWND HandleFor(const std::string& id);

    std::unique_ptr<WindowManager> x11_;
    std::unique_ptr<NativeBackend> native_;
    std::vector<Native> natives_;                             // by serial
    std::unordered_map<std::string, std::uint32_t> serials_;  // compositor id -> serial
};

}  // namespace tamvirel::desktop
