// A bounded round trip on a libwayland client connection, waiting only in poll().
#include "platform/wlroots/wayland_roundtrip.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <wayland-client.h>

namespace tamvirel::wlroots {

namespace {

// Marks the caller's flag and destroys the callback itself, so RoundtripWithin only destroys it
// when it never fired.
void OnSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

constexpr wl_callback_listener SyncListener = {OnSyncDone};

}  // namespace

Roundtrip DispatchWithin(wl_display* display, desktop::Deadline deadline) {
    // prepare_read fails while events are already queued, so those are dispatched until the queue
    // is empty and the read can be prepared.
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            return Roundtrip::Broken;
        }
    }
    const int fd = wl_display_get_fd(display);
    // EAGAIN means the socket buffer is full: wait for POLLOUT and retry; any other error is
    // Broken, and every exit here must cancel the prepared read.
    while (wl_display_flush(display) < 0) {
        const bool full = errno == EAGAIN;
        if (!full || !desktop::WaitFor(fd, POLLOUT, deadline)) {
            wl_display_cancel_read(display);
            return full ? Roundtrip::TimedOut : Roundtrip::Broken;
        }
    }
    if (!desktop::WaitFor(fd, POLLIN, deadline)) {
        wl_display_cancel_read(display);
        return Roundtrip::TimedOut;
    }
    // read_events consumes the prepared read, so this path needs no cancel.
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
        return Roundtrip::Broken;
    }
    return Roundtrip::Done;
}

Roundtrip RoundtripWithin(wl_display* display, desktop::Deadline deadline) {
    // A display that already holds a protocol error is reported Broken before anything is sent.
    if (wl_display_get_error(display) != 0) {
        return Roundtrip::Broken;
    }
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &SyncListener, &done);
    while (!done) {
        const Roundtrip result = DispatchWithin(display, deadline);
        // A failing pass still ends in Done if the callback fired during it, since the callback
        // has already destroyed itself.
        if (result != Roundtrip::Done && !done) {
            wl_callback_destroy(callback);
            return result;
        }
    }
    return Roundtrip::Done;
}

}  // namespace tamvirel::wlroots
