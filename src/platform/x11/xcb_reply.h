// Owning xcb's replies and errors, and sending a batch of requests before reading their replies.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tamvirel::x11 {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// Every xcb reply and error is malloc'ed by xcb and owned by one of these until freed.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Owns a reply or error as xcb hands it out: `auto tree = Own(xcb_query_tree_reply(...))`.
template <typename T>
Reply<T> Own(T* reply) {
    return Reply<T>(reply);
}

// Windows whose requests are in flight at once within a batch: enough that a batch of tens of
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

// Interns every name of `names` into `atoms` (of the same size) with one round trip: all the
// requests go out before the first reply is read. An atom that could not be interned is
// XCB_ATOM_NONE; returns whether every one was.
inline bool InternAtoms(xcb_connection_t* xcb, std::span<const char* const> names,
                        std::span<xcb_atom_t> atoms) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const char* name : names) {
        cookies.push_back(xcb_intern_atom(
            xcb, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name));
    }
    bool all = true;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(xcb, cookies[i], nullptr));
        atoms[i] = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        all = all && reply != nullptr;
    }
    return all;
}

}  // namespace tamvirel::x11
