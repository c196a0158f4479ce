// wl_display_roundtrip with a deadline: a compositor that does not answer cannot hold the caller.
#pragma once

#include "platform/desktop/unix_socket.h"

struct wl_display;

namespace tamvirel::wlroots {

enum class Roundtrip {
    Done,      // every event the compositor sent before our sync request has been dispatched
    TimedOut,  // no answer by the deadline; the connection is still usable
    Broken,    // the connection failed (the compositor went away or sent a protocol error)
};

// Sends a sync request, then reads and dispatches events on the display's default queue by
// libwayland's reading protocol (wl_display_prepare_read(3): prepare, flush, poll() with the
// deadline, read, dispatch) until the sync's callback comes. On a timeout the callback is
// destroyed, so its late answer is dropped.
Roundtrip RoundtripWithin(wl_display* display, desktop::Deadline deadline);

// One pass of that protocol: dispatches what is queued, flushes what was sent, waits until
// the compositor sends something or `deadline` passes, and dispatches what came. Done once
// something was dispatched; for waiting on an event without asking anything.
Roundtrip DispatchWithin(wl_display* display, desktop::Deadline deadline);

}  // namespace tamvirel::wlroots
