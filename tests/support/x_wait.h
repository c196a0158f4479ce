// Waiting for a display to reach a state, looking again after each event that can tell of it.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tamvirel::testing {

// What a wait for one window watches: its own map, unmap, reparenting and properties (WM_STATE,
// ICCCM 4.1.3.1; _NET_WM_STATE and _NET_WM_DESKTOP, EWMH 5), and the root's properties (the
// manager's _NET_CLIENT_LIST and _NET_ACTIVE_WINDOW, EWMH 3).
inline constexpr std::uint32_t kWindowEvents = (1u << 17) | (1u << 22);  // Structure, Property
inline constexpr std::uint32_t kRootEvents = 1u << 22;                   // PropertyChange

// Waits until `condition` holds: it is checked at once, then again after each event that
// `window` sends with `window_events` and the root with `root_events` (XCB_EVENT_MASK_...), on a
// connection of the wait's own, and whenever the display has been quiet for a moment (a frame
// mapped around a window tells the window nothing, and an event selected just after the change
// it would have told of never comes). False once `timeout` has passed.
bool WaitForXEvents(const std::string& display, std::uint32_t window, std::uint32_t window_events,
                    std::uint32_t root_events, const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tamvirel::testing
