// The tests' own manager that holds what it is asked until the test passes it on.
#include "support/held_manager.h"

#include "platform/xcb/atoms.h"
#include "platform/xcb/events.h"
#include "platform/xcb/reply.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>

namespace tamvirel::testing {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The root and the WM_PROTOCOLS atom are taken only when the connection came up.
HeldManager::HeldManager(const std::string& display) : xcb_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(xcb_) == 0) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data->root;
        protocols_ = xcb::InternAtom(xcb_, "WM_PROTOCOLS");
    }
}

HeldManager::~HeldManager() {
    xcb_disconnect(xcb_);
}

// The request is checked, so the server's answer is known here; X lets only one client select
// SubstructureRedirect on the root, so an error means another manager holds it. Returns true only
// when the request was accepted and the connection is still sound.
bool HeldManager::Redirect() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb::Reply<xcb_generic_error_t> error(xcb_request_check(
        xcb_, xcb_change_window_attributes_checked(xcb_, root_, XCB_CW_EVENT_MASK, &mask)));
    return error == nullptr && xcb_connection_has_error(xcb_) == 0;
}

// The event pump behind every wait. It drains the queued events, filing requests into requests_,
// and after each event asks `taken` whether the caller's wait is over. When the queue is empty, it
// polls the connection until the deadline, and it returns false on timeout or a broken connection.
template <typename Taken>
bool HeldManager::Read(std::chrono::milliseconds timeout, Taken taken) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb_)) {
            xcb::Reply<xcb_generic_event_t> owned(event);
            // The top bit marks events sent with SendEvent; it is masked so those are matched too.
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CONFIGURE_REQUEST) {
                const auto& request = *reinterpret_cast<xcb_configure_request_event_t*>(event);
                // A window already passed on has its configure requests applied at once instead of
                // held.
                if (request.window == passed_on_) {
                    PassOn(request);
                } else {
                    requests_.push_back({type, request.window, XCB_NONE, request});
                }
            } else if (type == XCB_MAP_REQUEST) {
                const auto& request = *reinterpret_cast<xcb_map_request_event_t*>(event);
                requests_.push_back({type, request.window});
            } else if (type == XCB_CLIENT_MESSAGE) {
                // Answers to the manager's pings come to the root as well; they ask nothing.
                const auto& message = *reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message.type != protocols_) {
                    Request held{type, message.window, message.type};
                    std::copy(std::begin(message.data.data32), std::end(message.data.data32),
                              held.data.begin());
                    requests_.push_back(held);
                }
            }
            // `taken` is asked after every event, including the ones not held, so a wait can end
            // on any event.
            if (taken(*event)) {
                return true;
            }
        }
        // Rounded up, so 0.3 ms left still polls for 1 ms; only a deadline reached or passed ends
        // the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(xcb_)) {
            return false;
        }
        // The poll's result is not needed: the loop drains whatever came and then checks the
        // deadline again.
        pollfd readable{xcb_get_file_descriptor(xcb_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

std::optional<xcb_configure_request_event_t> HeldManager::NextConfigureRequest(
    std::chrono::milliseconds timeout) {
    // Finds the oldest held configure request, leaving requests of other kinds queued in their
    // order.
    const auto configure = [this] {
        return std::find_if(requests_.begin(), requests_.end(), [](const Request& request) {
            return request.type == XCB_CONFIGURE_REQUEST;
        });
    };
    // Reads only when none is held already, so one held earlier is returned without waiting.
    if (configure() == requests_.end()) {
        Read(timeout, [&](const xcb_generic_event_t&) { return configure() != requests_.end(); });
    }
    const auto found = configure();
    if (found == requests_.end()) {
        return std::nullopt;
    }
    // Copied out before the erase, which invalidates `found`.
    const xcb_configure_request_event_t request = found->configure;
    requests_.erase(found);
    return request;
}

// Held requests of every kind come out first in, first out.
std::optional<HeldManager::Request> HeldManager::NextRequest(std::chrono::milliseconds timeout) {
    if (requests_.empty()) {
        Read(timeout, [this](const xcb_generic_event_t&) { return !requests_.empty(); });
    }
    if (requests_.empty()) {
        return std::nullopt;
    }
    const Request request = requests_.front();
    requests_.pop_front();
    return request;
}

bool HeldManager::ConfigureRequestWaiting() {
    // The round trip puts every event the server produced before it in the queue; the zero-timeout
    // read then files them without waiting, since its `taken` never ends the drain early.
    xcb::Sync(xcb_);
    Read(std::chrono::milliseconds(0), [](const xcb_generic_event_t&) { return false; });
    return std::any_of(requests_.begin(), requests_.end(), [](const Request& request) {
        return request.type == XCB_CONFIGURE_REQUEST;
    });
}

void HeldManager::PassOn(const xcb_configure_request_event_t& request) {
    // One value per bit of the mask, in the bit order X requires values to follow; seven bits at
    // most.
    std::uint32_t values[7];
    int count = 0;
    const std::uint16_t mask = request.value_mask;
    if (mask & XCB_CONFIG_WINDOW_X)
        values[count++] = static_cast<std::uint32_t>(request.x);
    if (mask & XCB_CONFIG_WINDOW_Y)
        values[count++] = static_cast<std::uint32_t>(request.y);
    if (mask & XCB_CONFIG_WINDOW_WIDTH)
        values[count++] = request.width;
    if (mask & XCB_CONFIG_WINDOW_HEIGHT)
        values[count++] = request.height;
    if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
        values[count++] = request.border_width;
    if (mask & XCB_CONFIG_WINDOW_SIBLING)
        values[count++] = request.sibling;
    if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
        values[count++] = request.stack_mode;
    xcb_configure_window(xcb_, request.window, mask, values);
    // Flushed rather than synced: no answer is awaited.
    xcb_flush(xcb_);
}

void HeldManager::Place(std::uint32_t window, std::int16_t x, std::int16_t y, std::uint16_t width,
                        std::uint16_t height) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                    width, height};
    xcb_configure_window(xcb_, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // Synced so the new geometry is in effect when this returns.
    xcb::Sync(xcb_);
}

void HeldManager::SetWmState(std::uint32_t window, std::uint32_t state) {
    const xcb_atom_t wm_state = xcb::InternAtom(xcb_, "WM_STATE");
    // WM_STATE holds two 32-bit values: the state and the icon window, here None.
    const std::uint32_t value[] = {state, XCB_NONE};
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, wm_state, wm_state, 32, 2, value);
    xcb::Sync(xcb_);
}

void HeldManager::SetCardinal(std::uint32_t window, const char* name, std::uint32_t value) {
    // Replaces the property with a single 32-bit CARDINAL.
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, xcb::InternAtom(xcb_, name),
                        XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb::Sync(xcb_);
}

void HeldManager::AnnounceNewManager() {
    // An input-only 1x1 window at (-1, -1) whose id is set on the root's _NET_SUPPORTING_WM_CHECK.
    const xcb_window_t check = xcb_generate_id(xcb_);
    xcb_create_window(xcb_, 0, check, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, root_,
                        xcb::InternAtom(xcb_, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32, 1,
                        &check);
    xcb::Sync(xcb_);
}

void HeldManager::Frame(std::uint32_t window) {
    xcb::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(xcb_, xcb_get_geometry(xcb_, window), nullptr));
    // A window already gone gets no frame.
    if (geometry == nullptr) {
        return;
    }
    const xcb_window_t frame = xcb_generate_id(xcb_);
    // The frame takes the window's place and size with no border; the window then sits at the
    // frame's origin.
    xcb_create_window(xcb_, XCB_COPY_FROM_PARENT, frame, root_, geometry->x, geometry->y,
                      geometry->width, geometry->height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_reparent_window(xcb_, window, frame, 0, 0);
    xcb_map_window(xcb_, frame);
    // The window's own map requests come to the manager from its frame as from the root.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(xcb_, frame, XCB_CW_EVENT_MASK, &mask);
    // Recorded so LetGo can undo it.
    frames_[window] = frame;
    xcb::Sync(xcb_);
}

void HeldManager::Map(std::uint32_t window) {
    xcb_map_window(xcb_, window);
    xcb::Sync(xcb_);
}

// A framed window goes back to the root at (0, 0) and its frame is destroyed; either way, the
// window is marked withdrawn.
void HeldManager::LetGo(std::uint32_t window) {
    const auto frame = frames_.find(window);
    if (frame != frames_.end()) {
        xcb_reparent_window(xcb_, window, root_, 0, 0);
        xcb_destroy_window(xcb_, frame->second);
        frames_.erase(frame);
    }
    SetWmState(window, 0);  // ICCCM 4.1.3.1 WithdrawnState
}

bool HeldManager::Ping(std::uint32_t window, std::chrono::milliseconds timeout) {
    const xcb_atom_t ping = xcb::InternAtom(xcb_, "_NET_WM_PING");
    // EWMH 6.2: the timestamp tells one ping's answer from another's.
    const std::uint32_t stamp = ++last_ping_;
    // Sent with an empty event mask, so X delivers it to the client that created the window.
    xcb::SendClientMessage(xcb_, window, XCB_EVENT_MASK_NO_EVENT, window, protocols_,
                           {ping, stamp, window, 0, 0});
    xcb_flush(xcb_);
    // The answer comes back to the root, for the clients that select SubstructureRedirect there.
    return Read(timeout, [&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto& answer = reinterpret_cast<const xcb_client_message_event_t&>(event);
        return answer.type == protocols_ && answer.data.data32[0] == ping &&
               answer.data.data32[1] == stamp && answer.data.data32[2] == window;
    });
}

}  // namespace tamvirel::testing
