// Sending synthetic events, and waiting on a connection's events for a condition, bounded in time.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <type_traits>

namespace tamvirel::xcb {

// The mask a request to the window manager is sent with, to the root (EWMH 3, ICCCM 4.1.4): the
// manager holds SubstructureRedirect there, pagers listen for SubstructureNotify.
inline constexpr std::uint32_t ToManager =
    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

// Sends `event` (an xcb event struct) to the clients of `destination` that selected one of
// `event_mask` (none: its owner). xcb_send_event sends 32 bytes from where it is pointed,
// whatever the struct's size, so the event goes from a zeroed 32-byte copy.
template <typename Event>
void SendEvent(xcb_connection_t* xcb, xcb_window_t destination, std::uint32_t event_mask,
               const Event& event) {
    static_assert(sizeof(Event) <= 32 && std::is_trivially_copyable_v<Event>);
    char wire[32] = {};
    std::memcpy(wire, &event, sizeof event);
    xcb_send_event(xcb, 0, destination, event_mask, wire);
}

// Sends a ClientMessage of format 32 and `type` about `window`, with `data`, as SendEvent does.
inline void SendClientMessage(xcb_connection_t* xcb, xcb_window_t destination,
                              std::uint32_t event_mask, xcb_window_t window, xcb_atom_t type,
                              const std::array<std::uint32_t, 5>& data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::memcpy(message.data.data32, data.data(), sizeof message.data.data32);
    SendEvent(xcb, destination, event_mask, message);
}

// Reads and drops every event and error already on the connection's queue.
inline void DropEvents(xcb_connection_t* xcb) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
        std::free(event);
    }
}

// Events read at most between two looks at a deadline: under a flood, the rest wait for the next
// batch.
inline constexpr int EventBatch = 1024;

// Reads and drops the events that have arrived, at most a batch; true when there were any.
inline bool DropEventBatch(xcb_connection_t* xcb) {
    bool any = false;
    for (int read = 0; read < EventBatch; ++read) {
        xcb_generic_event_t* event = xcb_poll_for_event(xcb);
        if (event == nullptr) {
            break;
        }
        std::free(event);
        any = true;
    }
    return any;
}

// How a wait for a condition ended.
enum class Waited { Held, OutOfTime, Broken };

// Calls `holds()` at first and again after each batch of events the connection is sent (the
// events are dropped: the condition reads what it needs with round trips of its own), until it
// returns true, `deadline` passes or the connection breaks. Only this connection is read, so no
// other handler runs meanwhile. The deadline is looked at before every wait for more, so a flood
// of events cannot hold the wait past it. When `on_quiet` is given and no event has come for
// `quiet`, it is called (to send again a request that may have been dropped) and the condition
// checked again.
template <typename Holds>
Waited WaitForEvents(xcb_connection_t* xcb, std::chrono::steady_clock::time_point deadline,
                     Holds&& holds, const std::function<void()>& on_quiet = {},
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    for (;;) {
        if (holds()) {
            return Waited::Held;
        }
        bool woken = false;
        while (!woken) {
            if (xcb_connection_has_error(xcb)) {
                return Waited::Broken;
            }
            woken = DropEventBatch(xcb);
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return Waited::OutOfTime;
            }
            if (!woken) {
                const bool quiet_bound = on_quiet && quiet < left;
                pollfd readable{xcb_get_file_descriptor(xcb), POLLIN, 0};
                const int ready =
                    ::poll(&readable, 1, static_cast<int>((quiet_bound ? quiet : left).count()));
                if (ready == 0 && quiet_bound) {
                    on_quiet();
                    woken = true;  // what it sent may have changed what `holds` reads
                }
            }
        }
    }
}

}  // namespace tamvirel::xcb
