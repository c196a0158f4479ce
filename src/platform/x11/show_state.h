// Withdrawing a window so that every manager lets go of it, and mapping it back as it was.
#pragma once

#include "platform/x11/saved_state.h"
#include "platform/xcb/atoms.h"

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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
    Unconfirmed  // the manager did not let go within the bound; the window is unmapped
};

// Hides and shows one window of a display over the caller's xcb connection. The program keeps no
// table of windows: what Show needs to bring a window back as it was is kept on the window
// itself, in the property _TAMVIREL_SAVED_STATE (see saved_state.h), from the hide until the
// show. Every request that fails because the window went away changes nothing. While a call
// waits for the manager it reads the connection's events itself, so the caller should have no
// events of its own pending; it returns with the event masks it set put back as they were,
// whatever happened, and the events they brought read; errors may be left on the connection's
// queue for the caller to drop.
class ShowState {
  public:
    // The longest a whole Hide takes, whatever the manager or other clients do.
    static constexpr std::chrono::milliseconds HideBound{1000};
    // The longest a Show waits for the manager.
    static constexpr std::chrono::milliseconds ShowBound{300};

    // Speaks on `xcb` with its atom table `atoms`.
    ShowState(xcb_connection_t* xcb, const xcb::Atoms& atoms);
    // Destroys the windows it made to keep pace with the manager.
    ~ShowState();
    ShowState(const ShowState&) = delete;
    ShowState& operator=(const ShowState&) = delete;

    // Withdraws `window` (ICCCM 4.1.4: unmap and a synthetic UnmapNotify to the root), having
    // first saved its EWMH state, desktop and frame on it, and returns within `bound`. Under a
    // manager it then asks the manager for a reply to a request sent after the withdrawal (see
    // KeepPace); once that comes, the manager has acted on the withdrawal: it has let go when
    // the window is back on the root, its frame unmapped and, under an EWMH manager, the window
    // out of _NET_CLIENT_LIST (ICCCM's WM_STATE says it only under a manager without that list).
    // A manager that still frames the window has ignored the synthetic UnmapNotify for a window
    // it unmapped itself (iconified, on another desktop); the window is then at once asked onto
    // the current desktop, or mapped so that it becomes normal again, and withdrawn once more,
    // with an unmap the manager sees. A window already hidden keeps the state saved by its
    // first hide, unless that no longer belongs to it (see Show).
    Withdrawal Hide(xcb_window_t window, std::chrono::milliseconds bound = HideBound);

    // Maps `window` back as its last Hide saved it (then forgets that): with its _NET_WM_STATE
    // (but never hidden, focused or demanding attention), its _NET_WM_DESKTOP, and where its
    // frame was, asked for by a position hint (WM_NORMAL_HINTS' USPosition, for the window's
    // gravity, ICCCM 4.1.2.3) and, once the manager has taken it in somewhere else, by
    // _NET_MOVERESIZE_WINDOW as a pager asks. Under a manager that supports _NET_ACTIVE_WINDOW
    // it asks for it to be activated, unless it goes back to another desktop than the current
    // one. A saved state is used only if the window still carries what its hide left on it: one
    // mapped again since, or given a desktop or state of its own program's, is mapped as it is.
    // A window not hidden by Hide is mapped and activated only. The requests are carried out by
    // the server before it returns. Returns false for a handle that names no window or a broken
    // connection.
    bool Show(xcb_window_t window);

  private:
    using Clock = std::chrono::steady_clock;
    struct Facts;

    // Where a window is on its root: the root's child above it, the frame's outer rectangle
    // (_NET_FRAME_EXTENTS around the client where the manager sets them), the client's corner
    // within it.
    struct Place {
        xcb_window_t frame = XCB_NONE;
        Rect rect;
        std::int32_t client_left = 0;
        std::int32_t client_top = 0;
    };

    Facts Read(xcb_window_t window);
    std::optional<Place> PlaceOf(xcb_window_t window, xcb_window_t root);
    // The saved state on the window, checked; nullopt when there is none that passes.
    std::optional<SavedState> Saved(const Facts& facts) const;

    // How a wait's condition stands.
    enum class Check { Pending, Done, Gone };
    // Re-checks `check` now and after each event the connection is sent, until it is done, the
    // window is gone or `deadline` passes; only the deadline ends a wait that events keep
    // waking. Returns the last check (Pending: out of time).
    Check WaitFor(Clock::time_point deadline, const std::function<Check()>& check);

    // Sends a request that the manager must answer after what was sent before it (a
    // ConfigureRequest of a withdrawn window of our own, ICCCM 4.1.5), and waits for its answer
    // until `deadline`. Managers handle their events in order: once it is answered, the manager
    // has acted on everything before it. False when it was not answered in time.
    bool KeepPace(xcb_window_t root, Clock::time_point deadline);
    // KeepPace's two halves: the request, and whether the manager has answered it.
    struct PaceRequest {
        xcb_window_t window;
        std::uint16_t width;
    };
    PaceRequest AskForPace(xcb_window_t root);
    Check Answered(const PaceRequest& request);

    // The hide's rungs, each returning how the manager took it.
    enum class Step {
        LetGo,      // it let go
        Framed,     // it acted on the request and still frames the window
        Listed,     // it put the window back on the root but keeps it among its clients
        Gone,       // the window was destroyed, or the connection broke
        OutOfTime,  // the manager did not answer within the bound
    };
    struct Target;
    Step Withdrawn(const Target& target, Clock::time_point deadline);
    Step MovedHere(const Target& target, Clock::time_point deadline);
    Step MadeNormal(const Target& target, Clock::time_point deadline);
    // Once the manager has kept pace: whether it has let go, or is letting go.
    Step Confirm(const Target& target, Clock::time_point deadline);
    // Whether the manager has let go; `framed` tells whether it still frames the window.
    Check LetGo(const Target& target, bool* framed = nullptr);

    // Writes `saved` back to the window with what the hide left on it.
    void RecordLeftAs(xcb_window_t window, SavedState& saved, const LeftAs& left);
    void Withdraw(xcb_window_t window, xcb_window_t root);
    void Send(xcb_window_t root, xcb_window_t window, xcb_atom_t type,
              std::array<std::uint32_t, 5> data);
    // WM_NORMAL_HINTS as the window's program left them.
    struct Hints {
        bool changed = false;  // they were changed to ask for a place
        bool had = false;      // the window had them
        std::vector<std::uint32_t> items;
        std::uint32_t gravity = NorthWestGravity;  // the window's gravity in them
    };
    // Asks for the place of `saved` before the window is mapped; returns the hints as they were,
    // to be put back once the manager has taken the window in.
    Hints AskForPlace(xcb_window_t window, const Facts& facts, const SavedState& saved);
    void PutBack(xcb_window_t window, const Hints& hints);
    // _NET_WM_USER_TIME as the window's program left it, on the window that carries it.
    struct UserTime {
        bool changed = false;
        xcb_window_t window = XCB_NONE;
        std::optional<std::uint32_t> was;
    };
    // Asks the manager not to activate the window when it is mapped; returns the user time as it
    // was, to be put back once the manager has taken the window in.
    UserTime MapWithoutActivation(xcb_window_t window);
    void PutBack(const UserTime& time);
    // Takes away the demand for attention that a manager gave the window as it took it in;
    // whether there was one.
    bool SeenAlready(xcb_window_t window, xcb_window_t root);
    // Has the manager un-maximize a maximized window before its frame is saved.
    void Unmaximize(xcb_window_t window, const Facts& facts, Clock::time_point deadline);

    xcb_connection_t* xcb_;
    xcb::Atoms atoms_;
    // Per root, the withdrawn window KeepPace configures, and its last width.
    struct PaceWindow {
        xcb_window_t root;
        xcb_window_t window;
        std::uint16_t width;
    };
    std::vector<PaceWindow> pace_windows_;
};

}  // namespace tamvirel::x11
