// Owning xcb's replies and errors, batches of requests sent before their replies are read, and
// the few readings of a reply that every part of the program needs.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tamvirel::xcb {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// Every xcb reply, error and event is malloc'ed by xcb and owned by one of these until freed.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Owns a reply or error as xcb hands it out: `auto tree = Own(xcb_query_tree_reply(...))`.
template <typename T>
Reply<T> Own(T* reply) {
    return Reply<T>(reply);
}

// The reply to `cookie` through xcb's `reply` function, its error (a window that went away) freed
// here rather than left on the event queue: `Answer(xcb, xcb_get_geometry_reply, cookie)`.
template <typename R, typename C>
Reply<R> Answer(xcb_connection_t* xcb, R* (*reply)(xcb_connection_t*, C, xcb_generic_error_t**),
                C cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<R> answer(reply(xcb, cookie, &error));
    std::free(error);
    return answer;
}

// A round trip: once it returns true, the server has carried out every request sent before it
// (GetInputFocus is the cheapest request with a reply). False when the connection is broken.
inline bool Sync(xcb_connection_t* xcb) {
    return Answer(xcb, xcb_get_input_focus_reply, xcb_get_input_focus(xcb)) != nullptr;
}

// Jobs whose requests are in flight at once within a batch: enough that a batch of tens of
// thousands of windows still costs about one round trip on a slow link, few enough that the
// replies waiting to be read stay at a few megabytes whatever the number of windows.
inline constexpr std::size_t InFlight = 16384;

// Sends the requests of `count` jobs and reads their replies in order, keeping at most InFlight
// jobs outstanding: the whole batch costs one round trip, and xcb writes the requests out in
// full buffers. `send(job)` returns the job's cookies; `receive(job, cookies)` reads them.
template <typename Pending, typename Send, typename Receive>
void Pipeline(std::size_t count, Send&& send, Receive&& receive) {
    if (count == 0) {
        return;
    }
    std::vector<Pending> ring(std::min(count, InFlight));
    std::size_t sent = 0;
    for (std::size_t done = 0; done < count; ++done) {
        while (sent < count && sent - done < ring.size()) {
            ring[sent % ring.size()] = send(sent);
            ++sent;
        }
        receive(done, ring[done % ring.size()]);
    }
}

// The children in a QueryTree reply, bottom first. The reply's 16-bit count wraps past 65535
// children, but its length (in 4-byte units, one per child) is 32 bits wide and always right.
inline std::span<const xcb_window_t> Children(const xcb_query_tree_reply_t& tree) {
    return {xcb_query_tree_children(&tree), tree.length};
}

// The 32-bit items of a property reply (empty when it is not of format 32).
inline std::span<const std::uint32_t> Items32(const xcb_get_property_reply_t& property) {
    if (property.format != 32) {
        return {};
    }
    const auto* items = static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(&property)));
    return {items, static_cast<std::size_t>(xcb_get_property_value_length(&property) / 4)};
}

// The 32-bit items of a property reply that may be absent (empty then).
inline std::span<const std::uint32_t> Items32(const xcb_get_property_reply_t* property) {
    return property != nullptr ? Items32(*property) : std::span<const std::uint32_t>{};
}

// The first 32-bit item of a property reply that may be absent: a CARDINAL's value, the window
// a WINDOW property names, WM_STATE's state. Nullopt when there is none.
inline std::optional<std::uint32_t> First32(const xcb_get_property_reply_t* property) {
    const std::span<const std::uint32_t> items = Items32(property);
    if (items.empty()) {
        return std::nullopt;
    }
    return items.front();
}

}  // namespace tamvirel::xcb
