// The calls a Wayland desktop's own interface offers for its native windows.
#pragma once

#include <string>
#include <vector>

namespace tamvirel::desktop {

// One native window as its compositor names it.
struct NativeWindow {
    std::string id;     // the compositor's own id, stable while the compositor runs
    std::string title;  // UTF-8, as the compositor gives it (not cut)
};

// A compositor's interface to the native Wayland windows of the session (KWin, GNOME Shell,
// sway, wlroots). XWayland windows are not its own: they stay with the X11 layer. Every call
// is bounded in time and runs on the calling thread without dispatching the toolkit's events,
// so no handler of the program runs while it waits. A compositor that does not answer in time,
// refuses, or no longer knows the window is an ordinary outcome: the call returns false and
// nothing is printed.
class NativeBackend {
  public:
    virtual ~NativeBackend() = default;

    // Every native top-level window with a title, in the compositor's stacking or creation
    // order, in as few round trips as the interface allows. False (and `windows` empty) when
    // the compositor did not answer.
    virtual bool ListWindows(std::vector<NativeWindow>& windows) = 0;

    // Takes the window off the screen and out of the desktop's window lists as far as the
    // compositor allows; keeps what Show needs to put it back as it was.
    virtual bool Hide(const std::string& id) = 0;

    // Brings a window back as it was before Hide, and activates it.
    virtual bool Show(const std::string& id) = 0;
};

}  // namespace tamvirel::desktop
