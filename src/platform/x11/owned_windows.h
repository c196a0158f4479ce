// Hiding a window together with the windows it owns (its dialogs), and showing them back with it.
#pragma once

#include "platform/x11/show_state.h"
#include "platform/xcb/atoms.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tamvirel::x11 {

// A window's owned windows are those whose WM_TRANSIENT_FOR (ICCCM 4.1.2.6) names it, directly
// or through another owned window: its program's dialogs. Every manager's own minimize takes them
// along with their owner, and so do these hide and show. The program keeps no table of windows:
// the owned windows a hide took along are recorded on the owner itself, in the property
// _TAMVIREL_OWNED_HIDDEN (of its own type, format 32, one window id each), from the hide until
// the show. Each window is withdrawn and mapped back by `show_state`, as the owner is.
class OwnedWindows {
  public:
    // Speaks on `xcb` with its atom table `atoms`; `roots` are the display's root windows.
    OwnedWindows(xcb_connection_t* xcb, std::span<const xcb_window_t> roots,
                 const xcb::Atoms& atoms, ShowState& show_state);

    // Finds the owned windows of `window` that are mapped (the top-level windows' WM_TRANSIENT_FOR
    // and map states read in one batch), records them on `window`, adding to what an earlier hide
    // recorded, and begins the hide of each of them (ShowState::BeginHide), those owned through
    // another first, then of `window` itself, whose outcome goes to `done`. Returns false for a
    // handle that names no window, touching nothing.
    bool BeginHide(xcb_window_t window, std::function<void(Withdrawal)> done = {});
    // BeginHide, then every hide carried to its end; returns what withdrawing `window` took.
    Withdrawal Hide(xcb_window_t window);

    // Shows `window` as ShowState::Show does and, when `window` was withdrawn, then each window
    // its last Hide recorded, in the reverse order of that hide. The record is read back checked:
    // of its own type and format, and each id still a window whose WM_TRANSIENT_FOR chain names
    // `window`; any other id, or a record of another kind, is ignored. The record is removed in
    // every case. Windows owned by a window that is not withdrawn are never touched.
    bool Show(xcb_window_t window);

  private:
    // An owned window and how many WM_TRANSIENT_FOR steps lead from it to its owner.
    struct Owned {
        xcb_window_t window;
        int depth;
        bool mapped;
    };
    // Those of `candidates` whose WM_TRANSIENT_FOR chain reaches `owner` within a bounded number
    // of steps, in the order of `candidates`.
    std::vector<Owned> OwnedAmong(xcb_window_t owner, std::span<const xcb_window_t> candidates);
    // The ids recorded on `owner` by an earlier hide, as they stand (not yet checked); empty when
    // there is no record or it is not of the kind Hide writes.
    std::vector<xcb_window_t> Recorded(xcb_window_t owner);

    xcb_connection_t* xcb_;
    std::vector<xcb_window_t> roots_;
    ShowState& show_state_;
    xcb::Atoms atoms_;
};

}  // namespace tamvirel::x11
