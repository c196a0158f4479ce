// Watches a display from a connection of the tests' own: map states, WM_STATE, the client list.
#include "support/x_observer.h"

#include "platform/xcb/events.h"
#include "platform/xcb/reply.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tamvirel::testing {

namespace {

using xcb::Own;

}  // namespace

// On failure xcb_connect still returns a connection object, so it is disconnected before throwing.
// Only the first screen's root is kept, and the listed atoms are interned once here.
XObserver::XObserver(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    atoms_ = xcb::Atoms(connection_);
}

XObserver::~XObserver() {
    xcb_disconnect(connection_);
}

// A name found in xcb::AtomNames is taken from the atoms_ cache by its position in that table. Any
// other name costs an InternAtom round trip on each call.
std::uint32_t XObserver::Atom(const char* name) {
    const auto* const listed =
        std::find_if(std::begin(xcb::AtomNames), std::end(xcb::AtomNames),
                     [&](const char* atom_name) { return std::strcmp(atom_name, name) == 0; });
    if (listed != std::end(xcb::AtomNames)) {
        return atoms_[static_cast<xcb::Atom>(listed - std::begin(xcb::AtomNames))];
    }
    return xcb::InternAtom(connection_, name);
}

// A failed request, for example on a destroyed window, gives no reply and is reported as Gone.
// Unviewable means the window is mapped but an ancestor is not.
XObserver::MapState XObserver::GetMapState(std::uint32_t window) {
    auto reply = Own(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    if (!reply) {
        return MapState::Gone;
    }
    switch (reply->map_state) {
        case XCB_MAP_STATE_VIEWABLE:
            return MapState::Viewable;
        case XCB_MAP_STATE_UNVIEWABLE:
            return MapState::Unviewable;
        default:
            return MapState::Unmapped;
    }
}

// Asks for two 32-bit items of type WM_STATE, the state and the icon window, and keeps the first.
std::optional<std::uint32_t> XObserver::WmState(std::uint32_t window) {
    const xcb_atom_t wm_state = atoms_[xcb::AtomWmState];
    auto reply = Own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, wm_state, wm_state, 0, 2), nullptr));
    return xcb::First32(reply.get());
}

// The length is counted in 32-bit units, so up to 1<<20 window ids are read.
std::vector<std::uint32_t> XObserver::ClientList() {
    auto reply = Own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atoms_[xcb::AtomNetClientList], XCB_ATOM_WINDOW, 0,
                         1u << 20),
        nullptr));
    const std::span<const std::uint32_t> clients = xcb::Items32(reply.get());
    return {clients.begin(), clients.end()};
}

std::uint32_t XObserver::ActiveWindow() {
    return WindowProperty(root_, "_NET_ACTIVE_WINDOW");
}

// Returns 0, which is None in X, when the property is absent or holds no WINDOW item.
std::uint32_t XObserver::WindowProperty(std::uint32_t window, const char* name) {
    auto reply = Own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom(name), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    return xcb::First32(reply.get()).value_or(0);
}

// Reads any type, up to 1024 32-bit units, and returns empty unless the format is 32. The value
// length is in bytes, hence the division by 4.
std::vector<std::uint32_t> XObserver::Items(std::uint32_t window, const char* name) {
    auto reply = Own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {items, items + xcb_get_property_value_length(reply.get()) / 4};
}

// Fetches the whole list again on each call.
bool XObserver::InClientList(std::uint32_t window) {
    for (std::uint32_t client : ClientList()) {
        if (client == window) {
            return true;
        }
    }
    return false;
}

// _NET_WM_NAME is tried first, then WM_NAME; the first non-empty 8-bit value wins and is returned
// as raw bytes, whatever its type. That means a COMPOUND_TEXT WM_NAME comes back unconverted.
// Returns empty when neither has a value.
std::string XObserver::Title(std::uint32_t window) {
    for (const std::uint32_t property : {Atom("_NET_WM_NAME"), std::uint32_t{XCB_ATOM_WM_NAME}}) {
        auto reply =
            Own(xcb_get_property_reply(connection_,
                                       xcb_get_property(connection_, 0, window, property,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16),
                                       nullptr));
        if (reply && reply->format == 8 && xcb_get_property_value_length(reply.get()) > 0) {
            return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
        }
    }
    return {};
}

// Walks the whole window tree depth first with an explicit stack, excluding the root. Each window
// costs up to three round trips. A window that is destroyed during the walk yields no tree and
// simply adds no children. Matches come in walk order, not stacking order.
std::vector<std::uint32_t> XObserver::FindByTitle(std::string_view title) {
    std::vector<std::uint32_t> found;
    std::vector<std::uint32_t> pending{root_};
    while (!pending.empty()) {
        const std::uint32_t window = pending.back();
        pending.pop_back();
        if (window != root_ && Title(window) == title) {
            found.push_back(window);
        }
        auto tree =
            Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (tree) {
            const std::span<const xcb_window_t> children = xcb::Children(*tree);
            pending.insert(pending.end(), children.begin(), children.end());
        }
    }
    return found;
}

// Returns 0 when the query fails, as for a destroyed window.
std::uint32_t XObserver::Parent(std::uint32_t window) {
    auto tree =
        Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    return tree ? tree->parent : 0;
}

// The border is added on both sides: a 200×120 window with border 1 gives 202×122. The position is
// relative to the parent.
std::optional<XObserver::Geometry> XObserver::GeometryOf(std::uint32_t window) {
    auto reply =
        Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    return Geometry{reply->x, reply->y, reply->width + 2 * reply->border_width,
                    reply->height + 2 * reply->border_width};
}

// Returns 0 unless the named window's own property names itself.
std::uint32_t XObserver::SupportingWmCheck() {
    const std::uint32_t window = WindowProperty(root_, "_NET_SUPPORTING_WM_CHECK");
    // A manager that went away may leave the root's property naming a window that is gone.
    return window != 0 && WindowProperty(window, "_NET_SUPPORTING_WM_CHECK") == window ? window : 0;
}

// all_event_masks is the union of every client's selection on the root. The redirect bit there
// means some client, usually a window manager, holds substructure redirect.
bool XObserver::RootRedirected() {
    auto reply = Own(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, root_), nullptr));
    return reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

// Only one client at a time may select SubstructureRedirect on a window. The checked request
// reports an error when another client holds it, so true means this connection now holds it.
bool XObserver::RedirectRoot() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    auto error =
        Own(xcb_request_check(connection_, xcb_change_window_attributes_checked(
                                               connection_, root_, XCB_CW_EVENT_MASK, &mask)));
    return error == nullptr;
}

// Replaces the property with `ids` as 32-bit WINDOW items, then waits for a round trip so the
// change is on the server when this returns.
void XObserver::SetWindows(std::uint32_t window, const char* name,
                           const std::vector<std::uint32_t>& ids) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom(name), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(ids.size()), ids.data());
    xcb::Sync(connection_);
}

// The fifth data item is always 0. The message is only flushed, not waited for.
void XObserver::SendClientMessage(std::uint32_t destination, std::uint32_t event_mask,
                                  std::uint32_t window, const char* type, std::uint32_t data0,
                                  std::uint32_t data1, std::uint32_t data2, std::uint32_t data3) {
    xcb::SendClientMessage(connection_, destination, event_mask, window, Atom(type),
                           {data0, data1, data2, data3, 0});
    xcb_flush(connection_);
}

// Sent to the window itself with an empty event mask, which delivers it to the client that created
// the window. data0 is WM_DELETE_WINDOW and data1 the timestamp.
void XObserver::RequestClose(std::uint32_t window) {
    SendClientMessage(window, XCB_EVENT_MASK_NO_EVENT, window, "WM_PROTOCOLS",
                      Atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME);
}

void XObserver::AskManagerToClose(std::uint32_t window) {
    // The source: 2, a pager, acting for the user.
    RequestOfManager(window, "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2);
}

// Sent to the root with xcb::ToManager, so a manager that selects on the root receives it.
void XObserver::RequestOfManager(std::uint32_t window, const char* type, std::uint32_t data0,
                                 std::uint32_t data1, std::uint32_t data2, std::uint32_t data3) {
    SendClientMessage(root_, xcb::ToManager, window, type, data0, data1, data2, data3);
}

// An unmapped 10×10 window at 0,0 owned by this connection. Its structure and property events come
// back here for WaitForEvents to read.
std::uint32_t XObserver::CreateProbe() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      &events);
    xcb_flush(connection_);
    return window;
}

void XObserver::MapProbe(std::uint32_t window) {
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
}

void XObserver::DestroyProbe(std::uint32_t window) {
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
}

// Replaces this connection's own event mask on `window`; other clients' selections are unaffected.
void XObserver::Watch(std::uint32_t window, std::uint32_t event_mask) {
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &event_mask);
    xcb_flush(connection_);
}

// True only when xcb::WaitForEvents reports Held.
bool XObserver::WaitForEvents(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout,
                              const std::function<void()>& on_quiet,
                              std::chrono::milliseconds quiet) {
    return xcb::WaitForEvents(connection_, std::chrono::steady_clock::now() + timeout, condition,
                              on_quiet, quiet) == xcb::Waited::Held;
}

// The condition is checked before the deadline, so a zero timeout still checks it once. Checks are
// spaced 5 ms apart, and no X events are read while waiting.
bool XObserver::WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tamvirel::testing
