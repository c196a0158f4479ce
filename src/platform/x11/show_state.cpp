// Withdrawing a window until its manager lets go, and mapping it back with its saved state.
#include "platform/x11/show_state.h"

#include "platform/x11/xcb_reply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <vector>

namespace tamvirel::x11 {

namespace {

constexpr const char* AtomNames[] = {
    "WM_STATE",           "_NET_SUPPORTED",        "_NET_CLIENT_LIST",     "_NET_CURRENT_DESKTOP",
    "_NET_ACTIVE_WINDOW", "_NET_WM_STATE",         "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FOCUSED",
    "_NET_WM_DESKTOP",    "_TAMVIREL_SAVED_STATE", "_NET_WM_STATE_SHADED",
};

// ICCCM 4.1.3.1 WM_STATE states.
constexpr std::uint32_t WithdrawnState = 0;
constexpr std::uint32_t NormalState = 1;
constexpr std::uint32_t IconicState = 3;

// EWMH _NET_WM_DESKTOP: on every desktop.
constexpr std::uint32_t AllDesktops = 0xFFFFFFFF;

// Properties are read up to this many 32-bit units: _NET_SUPPORTED and _NET_WM_STATE hold a few
// dozen atoms, the saved state a few more; _NET_CLIENT_LIST one per managed window.
constexpr std::uint32_t ListUnits = 1024;
constexpr std::uint32_t ClientListUnits = 1u << 20;

// How far up from a client its frame (the root's child above it) is looked for.
constexpr int FrameDepth = 4;

// _TAMVIREL_SAVED_STATE, format 32: flags, desktop, x, y, then the _NET_WM_STATE atoms.
constexpr std::uint32_t SavedDesktop = 1;
constexpr std::uint32_t SavedPlace = 2;
constexpr std::size_t SavedHeader = 4;

xcb_get_property_cookie_t Property(xcb_connection_t* xcb, xcb_window_t window, xcb_atom_t name,
                                   std::uint32_t units = ListUnits) {
    return xcb_get_property(xcb, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
}

// The 32-bit values of a property reply (empty when it is absent or of another format).
std::span<const std::uint32_t> Values(const xcb_get_property_reply_t* reply) {
    return reply != nullptr ? Items32(*reply) : std::span<const std::uint32_t>{};
}

std::optional<std::uint32_t> First(const xcb_get_property_reply_t* reply) {
    const std::span<const std::uint32_t> values = Values(reply);
    if (values.empty()) {
        return std::nullopt;
    }
    return values.front();
}

bool Contains(std::span<const std::uint32_t> values, std::uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// What one round trip tells about a window and its screen.
struct ShowState::Facts {
    bool exists = false;
    xcb_window_t root = 0;
    xcb_window_t parent = 0;
    bool mapped = false;            // mapped itself, whether or not its frame is
    std::uint32_t window_mask = 0;  // the events this connection selects on it
    std::uint32_t root_mask = 0;    // and on the root
    bool manager = false;           // a client holds SubstructureRedirect on the root
    bool can_activate = false;      // the manager supports _NET_ACTIVE_WINDOW
    bool can_shade = false;         // and _NET_WM_STATE_SHADED
    std::optional<std::uint32_t> wm_state;
    std::vector<std::uint32_t> net_state;
    std::optional<std::uint32_t> desktop;
    std::optional<std::uint32_t> current_desktop;
    std::optional<std::vector<std::uint32_t>> saved;
    std::int16_t x = 0;  // the window's place in its parent
    std::int16_t y = 0;
};

ShowState::ShowState(xcb_connection_t* xcb) : xcb_(xcb) {
    static_assert(std::size(AtomNames) == AtomCount);
    InternAtoms(xcb_, AtomNames, atoms_);
}

ShowState::Facts ShowState::Read(xcb_window_t window) {
    Facts facts;
    if (xcb_connection_has_error(xcb_) || atoms_[AtomSavedState] == XCB_ATOM_NONE) {
        return facts;
    }
    const auto attributes_cookie = xcb_get_window_attributes(xcb_, window);
    const auto geometry_cookie = xcb_get_geometry(xcb_, window);
    const auto tree_cookie = xcb_query_tree(xcb_, window);
    const auto wm_state_cookie = Property(xcb_, window, atoms_[AtomWmState], 2);
    const auto net_state_cookie = Property(xcb_, window, atoms_[AtomNetWmState]);
    const auto desktop_cookie = Property(xcb_, window, atoms_[AtomNetWmDesktop], 1);
    const auto saved_cookie = Property(xcb_, window, atoms_[AtomSavedState]);
    // The window's root is known only from its geometry; every screen's root is asked about at
    // once so that all of this costs one round trip.
    struct RootCookies {
        xcb_window_t root;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t supported;
        xcb_get_property_cookie_t current_desktop;
    };
    std::vector<RootCookies> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(xcb_)); it.rem; xcb_screen_next(&it)) {
        const xcb_window_t root = it.data->root;
        roots.push_back({root, xcb_get_window_attributes(xcb_, root),
                         Property(xcb_, root, atoms_[AtomNetSupported]),
                         Property(xcb_, root, atoms_[AtomNetCurrentDesktop], 1)});
    }

    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(xcb_, attributes_cookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(xcb_, geometry_cookie, nullptr));
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb_, tree_cookie, nullptr));
    Reply<xcb_get_property_reply_t> wm_state(
        xcb_get_property_reply(xcb_, wm_state_cookie, nullptr));
    Reply<xcb_get_property_reply_t> net_state(
        xcb_get_property_reply(xcb_, net_state_cookie, nullptr));
    Reply<xcb_get_property_reply_t> desktop(xcb_get_property_reply(xcb_, desktop_cookie, nullptr));
    Reply<xcb_get_property_reply_t> saved(xcb_get_property_reply(xcb_, saved_cookie, nullptr));
    for (const RootCookies& cookies : roots) {
        Reply<xcb_get_window_attributes_reply_t> root_attributes(
            xcb_get_window_attributes_reply(xcb_, cookies.attributes, nullptr));
        Reply<xcb_get_property_reply_t> supported(
            xcb_get_property_reply(xcb_, cookies.supported, nullptr));
        Reply<xcb_get_property_reply_t> current(
            xcb_get_property_reply(xcb_, cookies.current_desktop, nullptr));
        if (geometry == nullptr || cookies.root != geometry->root || root_attributes == nullptr) {
            continue;
        }
        facts.root_mask = root_attributes->your_event_mask;
        facts.manager =
            (root_attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
        facts.can_activate = Contains(Values(supported.get()), atoms_[AtomNetActiveWindow]);
        facts.can_shade = Contains(Values(supported.get()), atoms_[AtomNetWmStateShaded]);
        facts.current_desktop = First(current.get());
    }
    if (attributes == nullptr || geometry == nullptr || tree == nullptr ||
        geometry->root == window) {
        return facts;
    }
    facts.exists = true;
    facts.root = geometry->root;
    facts.parent = tree->parent;
    facts.mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    facts.window_mask = attributes->your_event_mask;
    facts.x = geometry->x;
    facts.y = geometry->y;
    facts.wm_state = First(wm_state.get());
    const std::span<const std::uint32_t> states = Values(net_state.get());
    facts.net_state.assign(states.begin(), states.end());
    facts.desktop = First(desktop.get());
    if (saved != nullptr && saved->type == atoms_[AtomSavedState]) {
        const std::span<const std::uint32_t> values = Values(saved.get());
        if (values.size() >= SavedHeader) {
            facts.saved.emplace(values.begin(), values.end());
        }
    }
    return facts;
}

bool ShowState::LetGo(xcb_window_t window, xcb_window_t root, bool& gone) {
    const auto wm_state_cookie = Property(xcb_, window, atoms_[AtomWmState], 2);
    const auto list_cookie = Property(xcb_, root, atoms_[AtomNetClientList], ClientListUnits);
    Reply<xcb_get_property_reply_t> wm_state(
        xcb_get_property_reply(xcb_, wm_state_cookie, nullptr));
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(xcb_, list_cookie, nullptr));
    if (wm_state == nullptr) {
        gone = true;  // or the connection broke
        return false;
    }
    // ICCCM 4.1.3.1: a manager that has let go sets WithdrawnState or deletes WM_STATE. EWMH
    // 3.1: it also drops the window from _NET_CLIENT_LIST (a manager without one, twm, has only
    // WM_STATE to say so).
    const std::optional<std::uint32_t> state = First(wm_state.get());
    return (!state || *state == WithdrawnState) && !Contains(Values(list.get()), window);
}

bool ShowState::Normal(xcb_window_t window, xcb_window_t, bool& gone) {
    const auto attributes_cookie = xcb_get_window_attributes(xcb_, window);
    const auto wm_state_cookie = Property(xcb_, window, atoms_[AtomWmState], 2);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(xcb_, attributes_cookie, nullptr));
    Reply<xcb_get_property_reply_t> wm_state(
        xcb_get_property_reply(xcb_, wm_state_cookie, nullptr));
    gone = attributes == nullptr;
    return attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
           First(wm_state.get()) == NormalState;
}

bool ShowState::OnDesktop(xcb_window_t window, xcb_window_t, bool& gone) {
    Reply<xcb_get_property_reply_t> desktop(
        xcb_get_property_reply(xcb_, Property(xcb_, window, atoms_[AtomNetWmDesktop], 1), nullptr));
    gone = desktop == nullptr;
    return First(desktop.get()) == wanted_desktop_;
}

bool ShowState::Managed(xcb_window_t window, xcb_window_t, bool& gone) {
    Reply<xcb_get_property_reply_t> wm_state(
        xcb_get_property_reply(xcb_, Property(xcb_, window, atoms_[AtomWmState], 2), nullptr));
    gone = wm_state == nullptr;
    const std::optional<std::uint32_t> state = First(wm_state.get());
    return state == NormalState || state == IconicState;
}

bool ShowState::WaitFor(xcb_window_t window, xcb_window_t root, std::chrono::milliseconds bound,
                        bool (ShowState::*condition)(xcb_window_t, xcb_window_t, bool&),
                        bool& gone) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool check = true;
    for (;;) {
        if (check) {
            if ((this->*condition)(window, root, gone)) {
                return true;
            }
            if (gone) {
                return false;
            }
            check = false;
        }
        // The events selected in Hide: a change of WM_STATE or of the client list, the window
        // (or a frame on the root) mapped or unmapped, the window reparented or destroyed. Errors
        // (a window that went away) are looked at again by the next check.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(xcb_)) {
            Reply<xcb_generic_event_t> event(raw);
            switch (event->response_type & 0x7F) {
                case XCB_DESTROY_NOTIFY:
                    if (reinterpret_cast<xcb_destroy_notify_event_t*>(raw)->window == window) {
                        gone = true;
                        return false;
                    }
                    break;
                case XCB_PROPERTY_NOTIFY: {
                    const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(raw);
                    check = check || property->atom == atoms_[AtomWmState] ||
                            property->atom == atoms_[AtomNetClientList] ||
                            property->atom == atoms_[AtomNetWmDesktop];
                    break;
                }
                case 0:
                case XCB_MAP_NOTIFY:
                case XCB_UNMAP_NOTIFY:
                case XCB_REPARENT_NOTIFY:
                    check = true;
                    break;
                default:
                    break;
            }
        }
        if (xcb_connection_has_error(xcb_)) {
            gone = true;
            return false;
        }
        if (check) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd readable{xcb_get_file_descriptor(xcb_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
}

void ShowState::Send(xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                     std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    // xcb_send_event sends 32 bytes whatever the event's struct size.
    char event[32] = {};
    std::memcpy(event, &message, sizeof message);
    xcb_send_event(xcb_, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   event);
}

void ShowState::Withdraw(xcb_window_t window, xcb_window_t root) {
    // ICCCM 4.1.4: to withdraw, unmap the window and send a synthetic UnmapNotify to the root, so
    // that the manager withdraws it also when it is iconified or elsewhere and the real
    // UnmapNotify never comes.
    xcb_unmap_window(xcb_, window);
    xcb_unmap_notify_event_t unmap{};
    unmap.response_type = XCB_UNMAP_NOTIFY;
    unmap.event = root;
    unmap.window = window;
    unmap.from_configure = 0;
    char event[32] = {};
    std::memcpy(event, &unmap, sizeof unmap);
    xcb_send_event(xcb_, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   event);
    xcb_flush(xcb_);
}

Withdrawal ShowState::Hide(xcb_window_t window, std::chrono::milliseconds bound) {
    const Facts facts = Read(window);
    if (!facts.exists) {
        return Withdrawal::NoWindow;
    }
    const xcb_window_t root = facts.root;
    const bool managed = facts.wm_state == NormalState || facts.wm_state == IconicState;

    // Managers drop _NET_WM_STATE and _NET_WM_DESKTOP when they let go of a window (EWMH 5),
    // and forget where its frame was: all three are kept on the window until it is shown. A
    // window already withdrawn keeps what its first hide saved.
    if (managed || facts.mapped) {
        std::int16_t x = facts.x;
        std::int16_t y = facts.y;
        bool placed = facts.parent == root;
        // ICCCM 4.1.2.3: with the default gravity, the place a client asks for is that of its
        // frame's outer corner, the root's child above the client.
        xcb_window_t frame = facts.parent;
        for (int depth = 0; !placed && frame != root && frame != XCB_NONE && depth < FrameDepth;
             ++depth) {
            const auto tree_cookie = xcb_query_tree(xcb_, frame);
            const auto geometry_cookie = xcb_get_geometry(xcb_, frame);
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb_, tree_cookie, nullptr));
            Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(xcb_, geometry_cookie, nullptr));
            if (tree == nullptr || geometry == nullptr) {
                break;
            }
            if (tree->parent == root) {
                x = geometry->x;
                y = geometry->y;
                placed = true;
            }
            frame = tree->parent;
        }
        std::vector<std::uint32_t> saved(SavedHeader, 0);
        if (facts.desktop) {
            saved[0] |= SavedDesktop;
            saved[1] = *facts.desktop;
        }
        if (placed) {
            saved[0] |= SavedPlace;
            saved[2] = static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
            saved[3] = static_cast<std::uint32_t>(static_cast<std::int32_t>(y));
        }
        // Shown means seen: never hidden again, and focus is the manager's to give.
        for (const std::uint32_t state : facts.net_state) {
            if (state != atoms_[AtomNetWmStateHidden] && state != atoms_[AtomNetWmStateFocused]) {
                saved.push_back(state);
            }
        }
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomSavedState],
                            atoms_[AtomSavedState], 32, static_cast<std::uint32_t>(saved.size()),
                            saved.data());
    }

    if (!facts.manager) {
        Withdraw(window, root);
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
        return sync != nullptr ? Withdrawal::Unmanaged : Withdrawal::NoWindow;
    }

    // Selected before the withdrawal, so that no change the manager makes goes unseen; on the
    // root, the mapping of its children also tells when a frame has been mapped around the
    // window, which the window itself gets no event for.
    const std::uint32_t window_mask =
        facts.window_mask | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const std::uint32_t root_mask =
        facts.root_mask | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(xcb_, window, XCB_CW_EVENT_MASK, &window_mask);
    xcb_change_window_attributes(xcb_, root, XCB_CW_EVENT_MASK, &root_mask);
    Withdraw(window, root);

    Withdrawal outcome = Withdrawal::Confirmed;
    bool gone = false;
    if (!WaitFor(window, root, bound, &ShowState::LetGo, gone) && !gone) {
        // jwm, herbstluftwm, fluxbox and i3 do not act on the synthetic UnmapNotify for a window
        // they unmapped themselves, or not fully. Asked onto the current desktop (EWMH
        // _NET_WM_DESKTOP request, as a pager: source 2) while its manager still frames it, or
        // else mapped so that it is normal again, the window is withdrawn once more, by an unmap
        // the manager sees; it is on the screen for about two round trips in between.
        outcome = Withdrawal::Remapped;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(xcb_, xcb_query_tree(xcb_, window), nullptr));
        const bool framed = tree != nullptr && tree->parent != root;
        if (framed && facts.desktop && facts.current_desktop &&
            *facts.desktop != *facts.current_desktop && *facts.desktop != AllDesktops) {
            // jwm lets go of a window on the current desktop even when it has unmapped it.
            wanted_desktop_ = *facts.current_desktop;
            Send(root, window, atoms_[AtomNetWmDesktop], {wanted_desktop_, 2, 0, 0, 0});
            xcb_flush(xcb_);
            if (WaitFor(window, root, bound, &ShowState::OnDesktop, gone)) {
                Withdraw(window, root);
                if (WaitFor(window, root, bound, &ShowState::LetGo, gone)) {
                    outcome = Withdrawal::Moved;
                }
            }
        }
        if (outcome == Withdrawal::Remapped && !gone) {
            xcb_map_window(xcb_, window);
            xcb_flush(xcb_);
            WaitFor(window, root, bound, &ShowState::Normal, gone);
            if (!gone) {
                Withdraw(window, root);
                if (!WaitFor(window, root, bound, &ShowState::LetGo, gone) && !gone) {
                    outcome = Withdrawal::Unconfirmed;
                }
            }
        }
    }
    if (gone) {
        return Withdrawal::NoWindow;
    }
    xcb_change_window_attributes(xcb_, window, XCB_CW_EVENT_MASK, &facts.window_mask);
    xcb_change_window_attributes(xcb_, root, XCB_CW_EVENT_MASK, &facts.root_mask);
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
    return outcome;
}

bool ShowState::Show(xcb_window_t window) {
    const Facts facts = Read(window);
    if (!facts.exists) {
        return false;
    }
    const xcb_window_t root = facts.root;
    bool elsewhere = false;  // going back to a desktop other than the current one
    bool unshade = false;    // shaded only while the manager takes it in (see below)
    if (facts.saved) {
        const std::vector<std::uint32_t>& saved = *facts.saved;
        // EWMH 5: a client may set _NET_WM_STATE and _NET_WM_DESKTOP on a withdrawn window, and
        // the manager honours them when it takes the window in. A window that is not withdrawn
        // (its program showed it again) is left as it is.
        const bool withdrawn =
            !facts.mapped && (!facts.wm_state || facts.wm_state == WithdrawnState);
        if (withdrawn) {
            std::vector<std::uint32_t> states(saved.begin() + SavedHeader, saved.end());
            elsewhere = (saved[0] & SavedDesktop) && saved[1] != AllDesktops &&
                        facts.current_desktop && saved[1] != *facts.current_desktop;
            // ICCCM 4.1.3.1: a window on another desktop is in IconicState, but openbox takes
            // in a window mapped there without setting any WM_STATE until the user switches to
            // that desktop; lxqt-panel (KWindowSystem) reads a window without one as withdrawn
            // when it enters the client list, and never gives it a button. A window that is
            // shaded is iconic from the start: shaded while it is taken in, out of sight, and
            // unshaded once managed, it is listed as any window sent to another desktop is.
            if (elsewhere && facts.can_shade && !Contains(states, atoms_[AtomNetWmStateShaded])) {
                states.push_back(atoms_[AtomNetWmStateShaded]);
                unshade = true;
            }
            if (states.empty()) {
                xcb_delete_property(xcb_, window, atoms_[AtomNetWmState]);
            } else {
                xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomNetWmState],
                                    XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(states.size()),
                                    states.data());
            }
            if (saved[0] & SavedDesktop) {
                xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomNetWmDesktop],
                                    XCB_ATOM_CARDINAL, 32, 1, &saved[1]);
            }
            if ((saved[0] & SavedPlace) && facts.parent == root) {
                const std::uint32_t place[] = {saved[2], saved[3]};
                xcb_configure_window(xcb_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                     place);
            }
        }
        xcb_delete_property(xcb_, window, atoms_[AtomSavedState]);
    }
    // ICCCM 4.1.4: mapping a withdrawn or iconic window makes it normal again.
    xcb_map_window(xcb_, window);
    if (elsewhere) {
        // herbstluftwm and i3 take a window in on the current desktop whatever its
        // _NET_WM_DESKTOP says: once it is managed, it is asked back to its own (EWMH
        // _NET_WM_DESKTOP request, as a pager: source 2).
        const std::uint32_t window_mask =
            facts.window_mask | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(xcb_, window, XCB_CW_EVENT_MASK, &window_mask);
        xcb_flush(xcb_);
        bool gone = false;
        if (WaitFor(window, root, std::chrono::milliseconds(500), &ShowState::Managed, gone)) {
            Reply<xcb_get_property_reply_t> desktop(xcb_get_property_reply(
                xcb_, Property(xcb_, window, atoms_[AtomNetWmDesktop], 1), nullptr));
            if (First(desktop.get()) != (*facts.saved)[1]) {
                Send(root, window, atoms_[AtomNetWmDesktop], {(*facts.saved)[1], 2, 0, 0, 0});
            }
        }
        if (unshade) {
            // EWMH _NET_WM_STATE request: remove (0), as a pager (source 2).
            Send(root, window, atoms_[AtomNetWmState], {0, atoms_[AtomNetWmStateShaded], 0, 2, 0});
        }
        xcb_change_window_attributes(xcb_, window, XCB_CW_EVENT_MASK, &facts.window_mask);
    } else if (facts.can_activate) {
        // EWMH 3.5: asking as a pager (source 2) that it be activated also de-iconifies it. A
        // window going back to another desktop is not activated: managers would pull it to the
        // current desktop, switch the user's desktop, or mark it as demanding attention.
        Send(root, window, atoms_[AtomNetActiveWindow], {2, XCB_CURRENT_TIME, 0, 0, 0});
    }
    // A round trip: the server has carried out everything above before the call returns.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
    return sync != nullptr;
}

}  // namespace tamvirel::x11
