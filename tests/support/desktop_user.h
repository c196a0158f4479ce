// Drives the running program from outside, the way a person at the desktop does: XTEST clicks and
// key presses through xdotool, and what can be seen on the screen read back over X.
#pragma once

#include "platform/forms/design.h"
#include "support/x_observer.h"
#include "support/x_server.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tamvirel::testing {

// A place in design pixels (96 pixels per inch, text height 13), relative to the client area.
using DesignPlace = forms::TBounds;

// The main window's controls that a person uses, with their designed places and tab order.
enum class Control { Button1, ListBox1, Button2, Button3 };

// How a person gives a command: pointing with the mouse, or from the keyboard alone.
enum class Input { Mouse, Keyboard };

// For test names and failure messages.
inline void PrintTo(Input input, std::ostream* out) {
    *out << (input == Input::Mouse ? "Mouse" : "Keyboard");
}

// The caption of the main window.
inline constexpr std::string_view MainCaption = "Tamvirel v0.9";

// The application title of the program at `program_path`, which captions its error box: the
// file's name without its directory, cut at its first ".", every character but the first in
// lower case.
std::string ApplicationTitle(std::string_view program_path);

// Finds the main window and uses it. Every command first brings the main window to the top with
// the keyboard focus (as a person clicks on it before using it: a window just shown may lie over
// it or have taken the focus), then sends real input events with xdotool.
//
// The places of the controls are the designed ones (unit1_layout.h), scaled as the program scales
// them: by the text height of its font over DesignTextHeight. That text height is not asked of
// the program; it is found from the main window's outer size, which is the designed one scaled
// the same way (the window itself without a manager, with the frame's visible borders under one:
// EWMH _NET_FRAME_EXTENTS, or the frame itself where the manager sets none). Keyboard
// commands follow the tab order (Button1, ListBox1, Button2, Button3) from the control that has
// the focus, which this object keeps track of: Button1 at start, the control last clicked or
// tabbed to afterwards.
// Tab skips a disabled button, so tabbing to "Eltüntet" or "Megjelenít" needs a line selected
// first; keys sent with PressKeys that move the focus are not tracked.
//
// Use, on a server with a program started on it:
//     XObserver observer(server.display());
//     DesktopUser user(server, observer);
//     ASSERT_NE(user.FindMainWindow(), 0u);
//     user.List(Input::Mouse);
//     user.SelectLine(0, Input::Keyboard);
//     user.Hide(Input::Mouse);
//     // ...then wait on the observer for the window's map state.
// Every call returns once its input events are with the X server, not once the program has
// handled them: wait for an outcome seen from outside before relying on it.
class DesktopUser {
  public:
    // Uses `observer` (on `server`'s display) to watch.
    DesktopUser(const XServer& server, XObserver& observer);

    DesktopUser(const DesktopUser&) = delete;
    DesktopUser& operator=(const DesktopUser&) = delete;

    // Waits until the main window is on the screen (under a manager: managed, and its frame
    // fitted to the designed outer size) and takes it as the window to drive. Returns its
    // handle, or 0 when it did not appear within `timeout`.
    std::uint32_t FindMainWindow(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::uint32_t MainWindow() const { return main_; }
    // The text height found from the main window's size (13 at the design's own density).
    int TextHeight() const { return text_height_; }
    // A design value scaled as the program scales it.
    int Scale(int value) const;

    // The designed place of a control.
    static DesignPlace PlaceOf(Control control);

    // Mouse: moves the pointer to the middle of the control and clicks button 1.
    void Click(Control control);
    // Mouse: clicks line `index` (from 0) of the list; the line must be in view.
    void ClickLine(int index);
    // Where Click and ClickLine click, in the main window.
    struct Point {
        int x;
        int y;
    };
    Point PointOf(Control control) const;
    Point PointOfLine(int index) const;
    // Mouse: clicks each point in turn in one run of xdotool, as a quick hand does.
    void ClickInTurn(std::initializer_list<Point> points);
    // Keyboard: Tab (or Shift+Tab) until `control` has the focus.
    void FocusByTab(Control control);
    // Keyboard: the keys, in xdotool's names ("space", "Down", "ctrl+c"), to the main window.
    void PressKeys(std::initializer_list<std::string_view> keys);

    // The commands of the road of use, given by mouse or by keyboard.
    // "Programok listázása".
    void List(Input input);
    // Selects line `index` of the list: a click on it, or Home and Down to it.
    void SelectLine(int index, Input input);
    // "Eltüntet" and "Megjelenít": a click, or Tab to the button and Space.
    void Hide(Input input);
    void Show(Input input);

    // The viewable top-level window captioned `title` (the caption of the error box is the
    // application title), or 0 when there is none.
    std::uint32_t ViewableWindowTitled(std::string_view title);
    // Waits until a window captioned `title` is viewable; its handle, or 0 on timeout.
    std::uint32_t WaitForWindowTitled(std::string_view title,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Focuses the box and presses its OK button (Return: OK is its one, default, button); waits
    // until the box has left the screen and returns whether it did.
    bool PressOk(std::uint32_t box);

    // Runs xdotool on the display with `args`; fails the current test when it does not succeed.
    void XDoTool(std::initializer_list<std::string_view> args);

  private:
    struct Size {
        int width;
        int height;
    };
    // The outer size of a shown main window: its own without a manager, with the frame's
    // visible borders under one; nullopt when it is gone.
    std::optional<Size> OuterSize(std::uint32_t window, bool managed);
    // Raises the main window and gives it the keyboard focus.
    void BringToFront(std::uint32_t window);
    // Waits until `condition` holds, looking again after each change of the top-level windows
    // (XObserver::WaitForEvents on the root); false once `timeout` has passed.
    bool WaitForTopLevels(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout);
    void ClickAt(int x, int y);

    const XServer& server_;
    XObserver& observer_;
    std::uint32_t main_ = 0;
    int text_height_ = forms::DesignTextHeight;
    Control focused_ = Control::Button1;
};

}  // namespace tamvirel::testing
