// Withdrawing a window so that every manager lets go of it, and mapping it back as it was.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace tamvirel::x11 {

// What withdrawing a window took.
enum class Withdrawal {
    NoWindow,    // the handle names no window (or the root), or the connection is broken
    Unmanaged,   // no manager runs: unmapping it was all
    Confirmed,   // the manager let go after the ICCCM 4.1.4 withdrawal
    Moved,       // the manager let go only once the window had been asked onto the current
                 // desktop and withdrawn again (see Hide)
    Remapped,    // the manager let go only once the window had been made normal and withdrawn
                 // again (see Hide)
    Unconfirmed  // the manager did not let go within the bounds; the window is unmapped
};

// Hides and shows one window of a display over the caller's xcb connection. The program keeps no
// table of windows: what Show needs to bring a window back as it was is kept on the window
// itself, in the property _TAMVIREL_SAVED_STATE, from the hide until the show. Every request
// that fails because the window went away changes nothing; the errors are left on the
// connection's event queue for the caller to drop. While a call waits for the manager it reads
// the connection's events itself, so the caller should have no events of its own pending.
class ShowState {
  public:
    // Interns the atoms it needs (one round trip).
    explicit ShowState(xcb_connection_t* xcb);

    // Withdraws `window` (ICCCM 4.1.4: unmap and a synthetic UnmapNotify to the root), having
    // first saved its EWMH state, desktop and place on it. Under a manager, waits (for events,
    // at most `bound` in each step) until the manager has let go: WM_STATE withdrawn or gone and,
    // under an EWMH manager, the window out of _NET_CLIENT_LIST. Some managers ignore the
    // synthetic UnmapNotify for a window they have unmapped themselves (iconified, on another
    // desktop); such a window is then asked onto the current desktop, or mapped so that it
    // becomes normal again, and withdrawn once more, with an unmap the manager sees. A window
    // already hidden keeps the state saved by its first hide.
    Withdrawal Hide(xcb_window_t window,
                    std::chrono::milliseconds bound = std::chrono::milliseconds(500));

    // Maps `window` back as its last Hide saved it (then forgets that), so that the manager takes
    // it in with its _NET_WM_STATE (but never hidden), _NET_WM_DESKTOP and place; under a manager
    // that supports _NET_ACTIVE_WINDOW, asks for it to be activated, unless it goes back to
    // another desktop than the current one. A window not hidden by Hide is mapped and activated
    // only. The requests are carried out by the server before it
    // returns. Returns false for a handle that names no window or a broken connection.
    bool Show(xcb_window_t window);

  private:
    enum Atom : std::size_t {
        AtomWmState,
        AtomNetSupported,
        AtomNetClientList,
        AtomNetCurrentDesktop,
        AtomNetActiveWindow,
        AtomNetWmState,
        AtomNetWmStateHidden,
        AtomNetWmStateFocused,
        AtomNetWmDesktop,
        AtomSavedState,
        AtomNetWmStateShaded,
        AtomCount,
    };

    struct Facts;
    Facts Read(xcb_window_t window);
    bool WaitFor(xcb_window_t window, xcb_window_t root, std::chrono::milliseconds bound,
                 bool (ShowState::*condition)(xcb_window_t, xcb_window_t, bool&), bool& gone);
    // Whether the manager has let go of the window; whether it has made it normal and mapped.
    bool LetGo(xcb_window_t window, xcb_window_t root, bool& gone);
    bool Normal(xcb_window_t window, xcb_window_t root, bool& gone);
    bool Managed(xcb_window_t window, xcb_window_t root, bool& gone);
    // Whether the window's _NET_WM_DESKTOP is wanted_desktop_.
    bool OnDesktop(xcb_window_t window, xcb_window_t root, bool& gone);
    void Withdraw(xcb_window_t window, xcb_window_t root);
    void Send(xcb_window_t root, xcb_window_t window, xcb_atom_t type,
              std::array<std::uint32_t, 5> data);

    xcb_connection_t* xcb_;
    std::array<xcb_atom_t, AtomCount> atoms_{};
    std::uint32_t wanted_desktop_ = 0;
};

}  // namespace tamvirel::x11
