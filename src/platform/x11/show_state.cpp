// Withdrawing a window until its manager lets go, and mapping it back with its saved state.
#include "platform/x11/show_state.h"

#include "platform/xcb/events.h"
#include "platform/xcb/icccm.h"
#include "platform/xcb/reply.h"

#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <span>
#include <string_view>

namespace tamvirel::x11 {

using namespace xcb;

namespace {

// ICCCM 4.1.2.3 WM_SIZE_HINTS: 18 items, the flags first, the obsolete x and y next, the window
// gravity last.
constexpr std::uint32_t SizeHintsItems = 18;
constexpr std::uint32_t USPosition = 1;
constexpr std::uint32_t PPosition = 4;
constexpr std::uint32_t PWinGravity = 512;

// Properties are read up to this many 32-bit units: _NET_SUPPORTED and _NET_WM_STATE hold a few
// dozen atoms, the saved state a few more; _NET_CLIENT_LIST one per managed window.
constexpr std::uint32_t ListUnits = 1024;
constexpr std::uint32_t ClientListUnits = 1u << 20;

// How long a manager that has begun to let go (the window is back on the root) may take to
// finish (its client list, WM_STATE) once it has kept pace.
constexpr std::chrono::milliseconds SettleBound(100);

// How long each of a hide's last round trips may take once its bound has passed.
constexpr std::chrono::milliseconds EndBound(100);

// How long a hide waits for the manager to un-maximize a maximized window. KWin under load takes
// up to 300 ms and more (545 ms seen): past the bound the maximized frame is saved, and the window
// un-maximizes at the maximized corner once shown back. The wait holds no caller, and the rest
// of the hide keeps its own bound.
constexpr std::chrono::milliseconds UnmaximizeBound(600);

// The time left that a rung asking the manager to show the window needs to be taken.
constexpr std::chrono::milliseconds RungTime(300);

// The widths KeepPace's window takes in turn.
constexpr std::uint16_t PaceWidths = 1000;

// EWMH source indication: a pager, as the user's own tool.
constexpr std::uint32_t FromPager = 2;

xcb_get_property_cookie_t Property(xcb_connection_t* xcb, xcb_window_t window, xcb_atom_t name,
                                   std::uint32_t units = ListUnits) {
    return xcb_get_property(xcb, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
}

Reply<xcb_get_property_reply_t> PropertyAnswer(xcb_connection_t* xcb,
                                               xcb_get_property_cookie_t cookie) {
    return Answer(xcb, xcb_get_property_reply, cookie);
}

bool Contains(std::span<const std::uint32_t> values, std::uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool Kept(std::optional<std::uint32_t> wm_state) {
    return wm_state == NormalState || wm_state == IconicState;
}

// Reads and drops the events already in xcb's queue, without reading the connection.
void DropQueuedEvents(xcb_connection_t* xcb) {
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(xcb)) {
        std::free(event);
    }
}

// The event masks a hide selects, put back whatever way it ends: the X server would otherwise
// queue every root event for this connection until its next read (a window destroyed mid-hide
// ends the hide early). A hide puts them back itself before its last round trip, which brings
// every event they let through, to be dropped; a hide ended where it stands has them put back
// here, with a round trip of its own.
class SelectedEvents {
  public:
    SelectedEvents(xcb_connection_t* xcb, xcb_window_t window, std::uint32_t window_mask,
                   xcb_window_t root, std::uint32_t root_mask)
        : xcb_(xcb),
          window_(window),
          window_mask_(window_mask),
          root_(root),
          root_mask_(root_mask) {
        const std::uint32_t window_wanted =
            window_mask | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        const std::uint32_t root_wanted =
            root_mask | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(xcb_, window_, XCB_CW_EVENT_MASK, &window_wanted);
        xcb_change_window_attributes(xcb_, root_, XCB_CW_EVENT_MASK, &root_wanted);
    }
    ~SelectedEvents() {
        if (!put_back_) {
            PutBack();
            Sync(xcb_);
            DropEvents(xcb_);
        }
    }
    SelectedEvents(const SelectedEvents&) = delete;
    SelectedEvents& operator=(const SelectedEvents&) = delete;

    // Sends the masks as they were; the events selected until the server carries it out come
    // before the reply to any request sent after it.
    void PutBack() {
        xcb_change_window_attributes(xcb_, window_, XCB_CW_EVENT_MASK, &window_mask_);
        xcb_change_window_attributes(xcb_, root_, XCB_CW_EVENT_MASK, &root_mask_);
        put_back_ = true;
    }

  private:
    bool put_back_ = false;
    xcb_connection_t* xcb_;
    xcb_window_t window_;
    std::uint32_t window_mask_;
    xcb_window_t root_;
    std::uint32_t root_mask_;
};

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
    bool client_list = false;       // the root has EWMH's _NET_CLIENT_LIST
    bool in_client_list = false;
    std::vector<std::uint32_t> supported;  // the root's _NET_SUPPORTED
    std::optional<std::uint32_t> desktops;
    std::optional<std::uint32_t> current_desktop;
    std::optional<std::uint32_t> wm_check;  // the root's _NET_SUPPORTING_WM_CHECK
    Rect screen;
    std::optional<std::uint32_t> wm_state;
    std::vector<std::uint32_t> net_state;
    std::optional<std::uint32_t> desktop;
    Reply<xcb_get_property_reply_t> saved;  // _TAMVIREL_SAVED_STATE as it is, when present
    std::int16_t x = 0;  // the window's place in its parent, its size and its border
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t border = 0;

    bool Supports(xcb_atom_t atom) const { return Contains(supported, atom); }
    // Withdrawn: unmapped, on the root, and no longer kept by the manager (ICCCM 4.1.4; under
    // an EWMH manager its client list says it, whatever a stale WM_STATE says).
    bool Withdrawn() const {
        return !mapped &&
               (!manager || (parent == root && (client_list ? !in_client_list : !Kept(wm_state))));
    }
    LeftAs Left() const { return {wm_state, desktop, StatesDigest(net_state), x, y}; }
};

// The window a hide is about, and what it was under the manager before.
struct ShowState::Target {
    xcb_window_t window;
    xcb_window_t root;
    xcb_window_t frame;  // the root's child above it when the hide began
    bool client_list;    // the manager keeps _NET_CLIENT_LIST
};

ShowState::ShowState(xcb_connection_t* xcb, const Atoms& atoms) : xcb_(xcb), atoms_(atoms) {}

ShowState::~ShowState() {
    // Their frames' locals (the event masks' guard among them) go with them.
    hides_.clear();
    if (xcb_connection_has_error(xcb_)) {
        return;
    }
    for (const PaceWindow& pace : pace_windows_) {
        xcb_destroy_window(xcb_, pace.window);
    }
    if (!pace_windows_.empty()) {
        xcb_flush(xcb_);
    }
}

// The window's requests of a Read, and every screen's root's: the window's root is known only
// from its geometry, and every root is asked about at once so that all of it costs one round
// trip.
struct ShowState::FactsAsked {
    struct RootCookies {
        xcb_screen_t* screen;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t supported;
        xcb_get_property_cookie_t desktops;
        xcb_get_property_cookie_t current_desktop;
        xcb_get_property_cookie_t client_list;
        xcb_get_property_cookie_t wm_check;
    };
    bool sent = false;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_query_tree_cookie_t tree;
    xcb_get_property_cookie_t wm_state;
    xcb_get_property_cookie_t net_state;
    xcb_get_property_cookie_t desktop;
    xcb_get_property_cookie_t saved;
    std::vector<RootCookies> roots;
};

ShowState::Facts ShowState::Read(xcb_window_t window) {
    FactsAsked asked = AskFacts(window);
    return ReceiveFacts(window, asked);
}

ShowState::FactsAsked ShowState::AskFacts(xcb_window_t window) {
    FactsAsked asked;
    if (xcb_connection_has_error(xcb_) || atoms_[AtomSavedState] == XCB_ATOM_NONE) {
        return asked;
    }
    asked.sent = true;
    asked.attributes = xcb_get_window_attributes(xcb_, window);
    asked.geometry = xcb_get_geometry(xcb_, window);
    asked.tree = xcb_query_tree(xcb_, window);
    asked.wm_state = Property(xcb_, window, atoms_[AtomWmState], 2);
    asked.net_state = Property(xcb_, window, atoms_[AtomNetWmState]);
    asked.desktop = Property(xcb_, window, atoms_[AtomNetWmDesktop], 1);
    asked.saved = Property(xcb_, window, atoms_[AtomSavedState]);
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(xcb_)); it.rem; xcb_screen_next(&it)) {
        const xcb_window_t root = it.data->root;
        asked.roots.push_back({it.data, xcb_get_window_attributes(xcb_, root),
                               Property(xcb_, root, atoms_[AtomNetSupported]),
                               Property(xcb_, root, atoms_[AtomNetNumberOfDesktops], 1),
                               Property(xcb_, root, atoms_[AtomNetCurrentDesktop], 1),
                               Property(xcb_, root, atoms_[AtomNetClientList], ClientListUnits),
                               Property(xcb_, root, atoms_[AtomNetSupportingWmCheck], 1)});
    }
    return asked;
}

ShowState::Facts ShowState::ReceiveFacts(xcb_window_t window, FactsAsked& asked) {
    Facts facts;
    if (!asked.sent) {
        return facts;
    }
    auto attributes = Answer(xcb_, xcb_get_window_attributes_reply, asked.attributes);
    auto geometry = Answer(xcb_, xcb_get_geometry_reply, asked.geometry);
    auto tree = Answer(xcb_, xcb_query_tree_reply, asked.tree);
    auto wm_state = PropertyAnswer(xcb_, asked.wm_state);
    auto net_state = PropertyAnswer(xcb_, asked.net_state);
    auto desktop = PropertyAnswer(xcb_, asked.desktop);
    auto saved = PropertyAnswer(xcb_, asked.saved);
    for (const FactsAsked::RootCookies& cookies : asked.roots) {
        auto root_attributes = Answer(xcb_, xcb_get_window_attributes_reply, cookies.attributes);
        auto supported = PropertyAnswer(xcb_, cookies.supported);
        auto desktops = PropertyAnswer(xcb_, cookies.desktops);
        auto current = PropertyAnswer(xcb_, cookies.current_desktop);
        auto client_list = PropertyAnswer(xcb_, cookies.client_list);
        auto wm_check = PropertyAnswer(xcb_, cookies.wm_check);
        if (geometry == nullptr || cookies.screen->root != geometry->root ||
            root_attributes == nullptr) {
            continue;
        }
        facts.root_mask = root_attributes->your_event_mask;
        facts.manager =
            (root_attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
        const std::span<const std::uint32_t> atoms = Items32(supported.get());
        facts.supported.assign(atoms.begin(), atoms.end());
        facts.desktops = First32(desktops.get());
        facts.current_desktop = First32(current.get());
        facts.wm_check = First32(wm_check.get());
        facts.client_list = client_list != nullptr && client_list->type == XCB_ATOM_WINDOW;
        facts.in_client_list = Contains(Items32(client_list.get()), window);
        facts.screen = {0, 0, cookies.screen->width_in_pixels, cookies.screen->height_in_pixels};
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
    facts.width = geometry->width;
    facts.height = geometry->height;
    facts.border = geometry->border_width;
    facts.wm_state = First32(wm_state.get());
    const std::span<const std::uint32_t> states = Items32(net_state.get());
    facts.net_state.assign(states.begin(), states.end());
    facts.desktop = First32(desktop.get());
    if (saved != nullptr && saved->type != XCB_ATOM_NONE) {
        facts.saved = std::move(saved);
    }
    return facts;
}

std::optional<SavedState> ShowState::Saved(const Facts& facts) const {
    if (facts.saved == nullptr) {
        return std::nullopt;
    }
    const xcb_atom_t never[] = {atoms_[AtomNetWmStateHidden], atoms_[AtomNetWmStateFocused],
                                atoms_[AtomNetWmStateDemandsAttention]};
    const RawProperty raw{facts.saved->type, facts.saved->format, Items32(facts.saved.get()),
                          facts.saved->bytes_after};
    return DecodeSavedState(
        raw, {atoms_[AtomSavedState], facts.desktops, facts.screen, facts.supported, never});
}

std::optional<ShowState::Place> ShowState::PlaceOf(xcb_window_t window, xcb_window_t root,
                                                   xcb_window_t parent) {
    // The client's own requests go with the walk's first level, and each level's geometry with
    // its query: the one of the level that ends the walk is the frame's.
    const auto client_cookie = xcb_get_geometry(xcb_, window);
    const auto corner_cookie = xcb_translate_coordinates(xcb_, window, root, 0, 0);
    const auto extents_cookie = Property(xcb_, window, atoms_[AtomNetFrameExtents], 4);
    // The root's child above the window.
    xcb_window_t frame = window;
    bool found = parent == root;
    int depth = 0;
    if (parent != XCB_NONE && !found) {
        frame = parent;
        depth = 1;
    }
    Reply<xcb_get_geometry_reply_t> outer;
    for (; !found && depth < FrameDepth; ++depth) {
        const auto tree_cookie = xcb_query_tree(xcb_, frame);
        const auto geometry_cookie = xcb_get_geometry(xcb_, frame);
        auto tree = Answer(xcb_, xcb_query_tree_reply, tree_cookie);
        auto geometry = Answer(xcb_, xcb_get_geometry_reply, geometry_cookie);
        if (tree == nullptr) {
            break;
        }
        if (tree->parent == root) {
            found = true;
            outer = std::move(geometry);
            break;
        }
        frame = tree->parent;
    }
    auto client = Answer(xcb_, xcb_get_geometry_reply, client_cookie);
    auto corner = Answer(xcb_, xcb_translate_coordinates_reply, corner_cookie);
    auto extents = PropertyAnswer(xcb_, extents_cookie);
    if (!found || client == nullptr || corner == nullptr || (frame != window && outer == nullptr)) {
        return std::nullopt;
    }
    // A window right below the root is its own frame.
    const xcb_get_geometry_reply_t& frame_geometry = outer != nullptr ? *outer : *client;
    Place place;
    place.frame = frame;
    // The client's outer corner (with its border) on the root.
    const std::int32_t client_x = corner->dst_x - client->border_width;
    const std::int32_t client_y = corner->dst_y - client->border_width;
    const std::uint32_t client_width = client->width + 2u * client->border_width;
    const std::uint32_t client_height = client->height + 2u * client->border_width;
    const std::span<const std::uint32_t> sides = Items32(extents.get());
    if (frame != window && sides.size() == 4 && sides[0] < 0x8000 && sides[1] < 0x8000 &&
        sides[2] < 0x8000 && sides[3] < 0x8000) {
        // EWMH 5: the frame the manager draws around the client, left, right, top, bottom; it
        // may differ from the root's child (a manager with invisible borders), and it is what
        // the window's gravity refers to.
        const auto left = static_cast<std::int32_t>(sides[0]);
        const auto top = static_cast<std::int32_t>(sides[2]);
        place.rect = {client_x - left, client_y - top, client_width + sides[0] + sides[1],
                      client_height + sides[2] + sides[3]};
        place.client_left = left;
        place.client_top = top;
    } else {
        place.rect = {frame_geometry.x, frame_geometry.y,
                      frame_geometry.width + 2u * frame_geometry.border_width,
                      frame_geometry.height + 2u * frame_geometry.border_width};
        place.client_left = client_x - frame_geometry.x;
        place.client_top = client_y - frame_geometry.y;
    }
    return place;
}

ShowState::Check ShowState::WaitFor(Clock::time_point deadline,
                                    const std::function<Check()>& check) {
    // Any event may be the manager's change (those selected in Hide, KeepPace's answer): the
    // check is made again after each batch.
    Check now = Check::Pending;
    const Waited waited = WaitForEvents(xcb_, deadline, [&] {
        now = check();
        return now != Check::Pending;
    });
    return waited == Waited::Broken ? Check::Gone : now;
}

bool ShowState::Wait::Over() {
    result = (*check)();
    return result != Check::Pending || Clock::now() >= deadline;
}

bool ShowState::Until::await_ready() {
    self.wait_ = {deadline, check, {}, Check::Pending};
    return check_at_once ? self.wait_.Over() : Clock::now() >= deadline;
}

ShowState::Check ShowState::Until::await_resume() {
    // The check refers to the suspended hide's locals: it is not kept past its wait.
    self.wait_.check = nullptr;
    self.wait_.suspended = {};
    return self.wait_.result;
}

Task<bool> ShowState::RoundTrip(Clock::time_point deadline) {
    // GetInputFocus is the cheapest request with a reply; replies come in the order of their
    // requests. Never looked for at once, so that each round trip of a hide gives the caller's
    // loop back before it goes on.
    const unsigned int marker = xcb_get_input_focus(xcb_).sequence;
    if (std::exchange(withdrawn_at_once_, false)) {
        // The climb's first: the hide begins with its withdrawal carried out by the server, not
        // only sent.
        xcb_generic_error_t* error = nullptr;
        std::free(xcb_wait_for_reply(xcb_, marker, &error));
        std::free(error);
        co_return xcb_connection_has_error(xcb_) == 0;
    }
    xcb_flush(xcb_);
    const std::function<Check()> arrived = [&] {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // On a broken connection it says the reply has come: what follows reads nothing.
        if (xcb_poll_for_reply(xcb_, marker, &reply, &error) == 0) {
            return Check::Pending;
        }
        std::free(reply);
        std::free(error);
        return Check::Done;
    };
    const Check came = co_await Until{*this, deadline, &arrived, false};
    if (came != Check::Done) {
        xcb_discard_reply(xcb_, marker);
    }
    co_return came == Check::Done;
}

Task<ShowState::Check> ShowState::Checked(Clock::time_point deadline, Ask ask) {
    // Any event may be the manager's change (those selected in Hide, KeepPace's answer): the
    // check is asked again after each, and an event read while its replies were on their way
    // may be one they do not show yet.
    const std::function<Check()> woken = [&] {
        return xcb_connection_has_error(xcb_) ? Check::Gone
               : events_seen_                 ? Check::Done
                                              : Check::Pending;
    };
    for (;;) {
        events_seen_ = false;
        const Judge judge = ask();
        // Past the deadline the replies are read as they come: they are on their way.
        co_await RoundTrip(deadline);
        const Check now = judge();
        if (now != Check::Pending || Clock::now() >= deadline) {
            co_return now;
        }
        if (co_await Until{*this, deadline, &woken} != Check::Done) {
            co_return Check::Pending;
        }
    }
}

ShowState::PaceRequest ShowState::AskForPace(xcb_window_t root) {
    auto pace = std::find_if(pace_windows_.begin(), pace_windows_.end(),
                             [&](const PaceWindow& p) { return p.root == root; });
    if (pace == pace_windows_.end()) {
        // Never mapped, so never managed; not override-redirect, so that its ConfigureWindow is
        // redirected to the manager, which passes it on for a window it does not manage.
        const xcb_window_t window = xcb_generate_id(xcb_);
        const std::uint32_t values[] = {0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(xcb_, 0, window, root, -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        pace_windows_.push_back({root, window, 1});
        pace = std::prev(pace_windows_.end());
    }
    // A width no request before has asked for lately, so that an answer to an earlier request
    // (one a hide stopped waiting for once the manager had let go) cannot pass for this one's.
    pace->width = static_cast<std::uint16_t>(pace->width % PaceWidths + 1);
    const std::uint32_t value = pace->width;
    xcb_configure_window(xcb_, pace->window, XCB_CONFIG_WINDOW_WIDTH, &value);
    xcb_flush(xcb_);
    return {pace->window, pace->width};
}

ShowState::Judge ShowState::Answered(const PaceRequest& request) {
    const auto cookie = xcb_get_geometry(xcb_, request.window);
    return [this, request, cookie] {
        auto geometry = Answer(xcb_, xcb_get_geometry_reply, cookie);
        if (geometry == nullptr) {
            return Check::Gone;
        }
        return geometry->width == request.width ? Check::Done : Check::Pending;
    };
}

bool ShowState::KeepPace(xcb_window_t root, Clock::time_point deadline) {
    const PaceRequest request = AskForPace(root);
    return WaitFor(deadline, [&] { return Answered(request)(); }) == Check::Done;
}

Task<bool> ShowState::PaceKept(xcb_window_t root, Clock::time_point deadline) {
    const PaceRequest request = AskForPace(root);
    const Check paced = co_await Checked(deadline, [&] { return Answered(request); });
    co_return paced == Check::Done;
}

ShowState::Judge ShowState::LetGo(const Target& target, bool* framed) {
    const auto tree_cookie = xcb_query_tree(xcb_, target.window);
    const auto wm_state_cookie = Property(xcb_, target.window, atoms_[AtomWmState], 2);
    const auto frame_cookie = xcb_get_window_attributes(xcb_, target.frame);
    const auto list_cookie =
        Property(xcb_, target.root, atoms_[AtomNetClientList], ClientListUnits);
    return [=, this] {
        auto tree = Answer(xcb_, xcb_query_tree_reply, tree_cookie);
        auto wm_state = PropertyAnswer(xcb_, wm_state_cookie);
        auto frame = Answer(xcb_, xcb_get_window_attributes_reply, frame_cookie);
        auto list = PropertyAnswer(xcb_, list_cookie);
        if (tree == nullptr) {
            return Check::Gone;  // or the connection broke
        }
        const bool on_root = tree->parent == target.root;
        if (framed != nullptr) {
            *framed = !on_root;
        }
        if (!on_root) {
            return Check::Pending;
        }
        if (target.client_list) {
            // EWMH 3.1: a manager that has let go has dropped the window from _NET_CLIENT_LIST; and
            // its frame is unmapped or gone. A WM_STATE left behind (fluxbox leaves an iconified
            // window's) then says nothing.
            const bool frame_shown = target.frame != target.window && frame != nullptr &&
                                     frame->map_state != XCB_MAP_STATE_UNMAPPED;
            return !frame_shown && !Contains(Items32(list.get()), target.window) ? Check::Done
                                                                                 : Check::Pending;
        }
        // ICCCM 4.1.3.1: a manager without a client list (twm) says it by WithdrawnState or by
        // deleting WM_STATE.
        const std::optional<std::uint32_t> state = First32(wm_state.get());
        return !state || *state == WithdrawnState ? Check::Done : Check::Pending;
    };
}

Task<ShowState::Step> ShowState::Confirm(const Target& target, Clock::time_point deadline) {
    // Done once the manager has answered, whether or not it has let go: it has then acted on
    // every request of the hide, the synthetic UnmapNotify among them, and has none left to act
    // on after the hide, when the window may be shown again. One that lets go and never answers
    // has let go at the deadline.
    const PaceRequest request = AskForPace(target.root);
    bool framed = true;
    Check let_go = Check::Pending;
    const Check paced = co_await Checked(deadline, [&]() -> Judge {
        // The answer first: the server carries out requests in order, so what is read after it
        // is what the manager did before it.
        const Judge answered = Answered(request);
        const Judge released = LetGo(target, &framed);
        return [&let_go, answered, released] {
            const Check answer = answered();
            let_go = released();
            return let_go == Check::Gone ? Check::Gone : answer;
        };
    });
    if (let_go == Check::Done) {
        co_return Step::LetGo;
    }
    if (let_go == Check::Gone) {
        co_return Step::Gone;
    }
    if (paced != Check::Done) {
        co_return Step::OutOfTime;  // a manager that does not answer in time
    }
    if (framed) {
        co_return Step::Framed;  // it has acted on the withdrawal and kept the window
    }
    // Back on the root, but not yet out of the client list or WM_STATE.
    const Check settled = co_await Checked(std::min(deadline, Clock::now() + SettleBound),
                                           [&] { return LetGo(target); });
    switch (settled) {
        case Check::Done:
            co_return Step::LetGo;
        case Check::Gone:
            co_return Step::Gone;
        case Check::Pending:
            break;
    }
    co_return Clock::now() < deadline ? Step::Listed : Step::OutOfTime;
}

Task<ShowState::Step> ShowState::Withdrawn(const Target& target, Clock::time_point deadline) {
    Withdraw(target.window, target.root);
    co_return co_await Confirm(target, deadline);
}

Task<ShowState::Step> ShowState::MovedHere(const Target& target, Clock::time_point deadline) {
    // jwm and herbstluftwm keep a window they unmapped on another desktop when it is withdrawn,
    // and let go of one on the current desktop: it is asked here (EWMH _NET_WM_DESKTOP request,
    // as a pager) while its manager still frames it, and withdrawn again.
    const auto current_cookie = Property(xcb_, target.root, atoms_[AtomNetCurrentDesktop], 1);
    co_await RoundTrip(deadline);
    auto current = PropertyAnswer(xcb_, current_cookie);
    const std::optional<std::uint32_t> here = First32(current.get());
    if (!here) {
        co_return Step::Framed;
    }
    Send(target.root, target.window, atoms_[AtomNetWmDesktop], {*here, FromPager, 0, 0, 0});
    // Once the manager has kept pace it has acted on the request: the withdrawal that follows
    // comes after it, and no request of the hide is left for the manager to act on later.
    if (!co_await PaceKept(target.root, deadline)) {
        Withdraw(target.window, target.root);
        co_return Step::OutOfTime;
    }
    const auto desktop_cookie = Property(xcb_, target.window, atoms_[AtomNetWmDesktop], 1);
    co_await RoundTrip(deadline);
    auto desktop = PropertyAnswer(xcb_, desktop_cookie);
    if (desktop == nullptr) {
        co_return Step::Gone;
    }
    if (First32(desktop.get()) != here) {
        co_return Step::Framed;
    }
    co_return co_await Withdrawn(target, deadline);
}

Task<ShowState::Step> ShowState::MadeNormal(const Target& target, Clock::time_point deadline) {
    // ICCCM 4.1.4: mapping makes the window normal, and the manager then sees its unmap. It is
    // on the screen for about two round trips in between.
    xcb_map_window(xcb_, target.window);
    // Once the manager has kept pace, it has taken the map request in; whether it shows the
    // window (on another desktop it may not) is its own business.
    const bool paced = co_await PaceKept(target.root, deadline);
    const Step step = co_await Withdrawn(target, deadline);
    co_return paced || step != Step::OutOfTime ? step : Step::OutOfTime;
}

void ShowState::Send(xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                     std::array<std::uint32_t, 5> data) {
    SendClientMessage(xcb_, root, ToManager, window, type, data);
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
    SendEvent(xcb_, root, ToManager, unmap);
    xcb_flush(xcb_);
}

Task<ShowState::Climbed> ShowState::Climb(const Target& target, bool elsewhere, Rung first,
                                          Clock::time_point deadline) {
    // A rung that asks the manager to show the window is taken only with time left for its
    // answer, so that the manager has no such request of the hide left to act on later.
    const auto time_for_a_rung = [&] { return deadline - Clock::now() >= RungTime; };
    Climbed climbed{Step::Framed, first};
    if (first == Rung::Withdrawal) {
        climbed.step = co_await Withdrawn(target, deadline);
    } else {
        // The manager let go on this rung last time: the window leaves the screen at once, and
        // the rung follows without waiting to see what the manager makes of the withdrawal. The
        // manager acts on the two in the order they were sent, as it did when it was asked.
        Withdraw(target.window, target.root);
    }
    if (climbed.step == Step::Framed && first <= Rung::MoveHere && elsewhere && time_for_a_rung()) {
        climbed = {co_await MovedHere(target, deadline), Rung::MoveHere};
    }
    if ((climbed.step == Step::Framed || climbed.step == Step::Listed) && time_for_a_rung()) {
        // fluxbox, herbstluftwm and i3 do not fully act on the synthetic UnmapNotify for a
        // window they unmapped themselves.
        climbed = {co_await MadeNormal(target, deadline), Rung::MakeNormal};
    }
    co_return climbed;
}

Task<Withdrawal> ShowState::Hiding(xcb_window_t window, Clock::time_point deadline) {
    const Facts facts = Read(window);
    if (!facts.exists) {
        co_return Withdrawal::NoWindow;
    }
    const xcb_window_t root = facts.root;

    // Managers drop _NET_WM_STATE and _NET_WM_DESKTOP when they let go of a window (EWMH 5),
    // and forget where its frame was: all three are kept on the window until it is shown. A
    // window already withdrawn keeps what its first hide saved, while that still belongs to it.
    std::optional<SavedState> saved;
    std::optional<Place> place;
    // Selected before anything is asked of the manager (the un-maximize, the withdrawal), so that
    // no change it makes goes unseen.
    std::optional<SelectedEvents> selected;
    if (facts.manager) {
        selected.emplace(xcb_, window, facts.window_mask, root, facts.root_mask);
    }
    if (!facts.Withdrawn()) {
        saved.emplace();
        saved->desktop = facts.desktop;
        if (!co_await Unmaximized(window, facts, deadline)) {
            co_return Withdrawal::NoWindow;
        }
        place = PlaceOf(window, root, facts.parent);
        if (place) {
            saved->frame = place->rect;
            saved->client_left = place->client_left;
            saved->client_top = place->client_top;
        }
        // Shown means seen: never hidden again, nor demanding attention, and focus is the
        // manager's to give.
        for (const std::uint32_t state : facts.net_state) {
            if (state != atoms_[AtomNetWmStateHidden] && state != atoms_[AtomNetWmStateFocused] &&
                state != atoms_[AtomNetWmStateDemandsAttention]) {
                saved->states.push_back(state);
            }
        }
        const std::vector<std::uint32_t> items = EncodeSavedState(*saved);
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomSavedState],
                            atoms_[AtomSavedState], 32, static_cast<std::uint32_t>(items.size()),
                            items.data());
    } else if (facts.saved != nullptr) {
        const std::optional<SavedState> earlier = Saved(facts);
        if (!earlier || (earlier->left_as && !SameHide(*earlier->left_as, facts.Left()))) {
            xcb_delete_property(xcb_, window, atoms_[AtomSavedState]);
        }
    }

    Step step = Step::LetGo;
    Withdrawal outcome = Withdrawal::Unmanaged;
    if (!facts.manager) {
        Withdraw(window, root);
        step = Sync(xcb_) ? Step::LetGo : Step::Gone;
    } else {
        const Target target{window, root, place ? place->frame : window, facts.client_list};
        const bool elsewhere = facts.desktop && facts.current_desktop &&
                               *facts.desktop != *facts.current_desktop &&
                               *facts.desktop != AllDesktops;
        const Case kind = elsewhere                       ? Case::OtherDesktop
                          : facts.wm_state == IconicState ? Case::Iconified
                                                          : Case::Normal;
        const std::pair<ManagerKey, Case> key{{root, facts.wm_check.value_or(XCB_NONE)}, kind};
        const auto known = remembered_.find(key);
        const Rung first = known != remembered_.end() ? known->second : Rung::Withdrawal;
        withdrawn_at_once_ = true;
        const Climbed climbed = co_await Climb(target, elsewhere, first, deadline);
        step = climbed.step;
        outcome = climbed.rung == Rung::MoveHere     ? Withdrawal::Moved
                  : climbed.rung == Rung::MakeNormal ? Withdrawal::Remapped
                                                     : Withdrawal::Confirmed;
        if (step == Step::LetGo && climbed.rung != Rung::Withdrawal) {
            remembered_[key] = climbed.rung;
        } else if (first != Rung::Withdrawal) {
            // What worked last time did not: the next hide climbs from the first rung again.
            remembered_.erase(key);
        }
    }
    // The end's round trips each give the caller's loop back, with a bound of their own where
    // the hide's has passed (a manager that did not answer in time).
    const Clock::time_point end = std::max(deadline, Clock::now() + EndBound);
    const bool let_go = step == Step::LetGo && facts.manager;
    const bool record = step != Step::Gone && (saved || let_go);
    std::optional<FactsAsked> asked;
    if (selected) {
        // Put back before the hide ends; the round trip that reads the window after them brings
        // every event they let through.
        selected->PutBack();
    }
    if (record) {
        asked.emplace(AskFacts(window));
    }
    if (selected || record) {
        co_await RoundTrip(end);
    }
    if (selected) {
        DropQueuedEvents(xcb_);
    }
    if (step == Step::Gone) {
        co_return Withdrawal::NoWindow;
    }
    if (record) {
        Facts after = ReceiveFacts(window, *asked);
        if (!after.exists) {
            co_return Withdrawal::NoWindow;
        }
        if (let_go && Kept(after.wm_state)) {
            // ICCCM 4.1.3.1: a manager that has let go withdraws WM_STATE; fluxbox leaves an
            // iconified window's behind, which pagers would take for an icon. It is tidied as
            // the manager should have.
            xcb_delete_property(xcb_, window, atoms_[AtomWmState]);
            after.wm_state.reset();
        }
        if (let_go && after.mapped && after.parent == after.root) {
            // twm maps every child of a window's frame when it comes to the window's MapNotify:
            // a window hidden before then is mapped again in its frame, and the manager, letting
            // go of it, leaves it mapped on the root. It is no longer managed: unmapping it is
            // all.
            xcb_unmap_window(xcb_, window);
        }
        if (saved) {
            RecordLeftAs(window, *saved, after.Left());
        }
        // Carried out by the server before the hide is over.
        co_await RoundTrip(end);
    }
    co_return step == Step::LetGo ? outcome : Withdrawal::Unconfirmed;
}

bool ShowState::BeginHide(xcb_window_t window, std::chrono::milliseconds bound,
                          std::function<void(Withdrawal)> done) {
    hides_.push_back(std::make_unique<HideAsked>(HideAsked{window, bound, std::move(done), {}}));
    if (hides_.size() > 1 || running_) {
        return true;  // its turn comes once the hides before it are over
    }
    const std::optional<Withdrawal> ended = RunHides();
    // The hide's first checks may have brought events into xcb's own queue: Advance is due now.
    events_left_ = Hiding();
    return !(ended && hides_.empty() && *ended == Withdrawal::NoWindow);
}

Withdrawal ShowState::Hide(xcb_window_t window, std::chrono::milliseconds bound) {
    Withdrawal outcome = Withdrawal::NoWindow;
    BeginHide(window, bound, [&outcome](Withdrawal withdrawal) { outcome = withdrawal; });
    FinishHides();
    return outcome;
}

std::optional<Withdrawal> ShowState::RunHides() {
    if (running_) {
        return std::nullopt;
    }
    running_ = true;
    struct Done {
        bool& running;
        ~Done() { running = false; }
    } running{running_};
    std::optional<Withdrawal> ended;
    while (!hides_.empty()) {
        HideAsked& hide = *hides_.front();
        if (!hide.task) {
            hide.task.emplace(Hiding(hide.window, Clock::now() + hide.bound));
            hide.task->Start();
        } else if (wait_.suspended && wait_.Over()) {
            std::exchange(wait_.suspended, {}).resume();
        } else {
            break;  // it waits for the manager
        }
        if (!hide.task->Done()) {
            break;
        }
        const Withdrawal outcome = hide.task->Result();
        const std::unique_ptr<HideAsked> over = std::move(hides_.front());
        hides_.pop_front();
        ended = outcome;
        if (over->done) {
            over->done(outcome);
        }
    }
    return ended;
}

void ShowState::Advance() {
    if (running_) {
        return;
    }
    events_left_ = false;
    const Clock::time_point slice_end = Clock::now() + AdvanceSlice;
    for (;;) {
        events_seen_ = DropEventBatch(xcb_) || events_seen_;
        RunHides();
        if (hides_.empty()) {
            return;
        }
        // A check's replies may have brought events into xcb's own queue, where polling the
        // connection's descriptor never sees them: they are looked at while the slice lasts,
        // and left for the next call once it is over.
        xcb_generic_event_t* queued = xcb_poll_for_queued_event(xcb_);
        if (queued == nullptr) {
            return;
        }
        std::free(queued);
        events_seen_ = true;
        if (Clock::now() >= slice_end) {
            events_left_ = true;
            return;
        }
    }
}

std::optional<ShowState::Clock::time_point> ShowState::NextDeadline() const {
    if (hides_.empty()) {
        return std::nullopt;
    }
    if (events_left_ || !wait_.suspended) {
        return Clock::now();
    }
    return wait_.deadline;
}

void ShowState::FinishHides() {
    while (!hides_.empty()) {
        Advance();
        const std::optional<Clock::time_point> next = NextDeadline();
        if (!next) {
            break;
        }
        // Until the connection is readable (events, or the replies a hide waits for) or the
        // hide's wait is due; Advance reads what came. On a broken connection every wait ends.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        if (left.count() > 0 && xcb_connection_has_error(xcb_) == 0) {
            pollfd readable{xcb_get_file_descriptor(xcb_), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left.count()));
        }
    }
}

Task<bool> ShowState::Unmaximized(xcb_window_t window, const Facts& facts,
                                  Clock::time_point deadline) {
    // A manager keeps the size and place a maximized window un-maximizes to, and forgets them
    // when it lets go; no protocol lets a client read them. Un-maximized first (EWMH
    // _NET_WM_STATE request: remove (0), as a pager), the window shows them, and its saved frame
    // is that one. Mapped back there with the maximized states, it is maximized by the manager
    // as it takes it in, which keeps the frame it had at the map to un-maximize to.
    const xcb_atom_t vertical = atoms_[AtomNetWmStateMaximizedVert];
    const xcb_atom_t horizontal = atoms_[AtomNetWmStateMaximizedHorz];
    const auto maximized = [&](std::span<const std::uint32_t> states) {
        return Contains(states, vertical) || Contains(states, horizontal);
    };
    if (!facts.manager || Contains(facts.net_state, atoms_[AtomNetWmStateFullscreen]) ||
        !maximized(facts.net_state) || (!facts.Supports(vertical) && !facts.Supports(horizontal))) {
        co_return true;
    }
    Send(facts.root, window, atoms_[AtomNetWmState], {0, vertical, horizontal, FromPager, 0});
    xcb_flush(xcb_);
    const Clock::time_point until = std::min(deadline, Clock::now() + UnmaximizeBound);
    // The manager takes the states away as it un-maximizes the window, and may answer other
    // requests before it does (KWin): the wait ends with the PropertyNotify of _NET_WM_STATE.
    const Check unmaximized = co_await Checked(until, [&]() -> Judge {
        const auto cookie = Property(xcb_, window, atoms_[AtomNetWmState]);
        return [&, cookie] {
            auto state = PropertyAnswer(xcb_, cookie);
            if (state == nullptr) {
                return Check::Gone;
            }
            return maximized(Items32(state.get())) ? Check::Pending : Check::Done;
        };
    });
    if (unmaximized != Check::Done) {
        // Out of time, the frame is saved as it is.
        co_return unmaximized != Check::Gone;
    }
    // A manager may give the frame its new size and its new place in more than one step, and
    // write the states between them: the frame is the un-maximized one once a round of keeping
    // pace has left it where it was, so that the manager had nothing more to do on it.
    std::optional<Place> before = PlaceOf(window, facts.root);
    while (before && co_await PaceKept(facts.root, until)) {
        const std::optional<Place> now = PlaceOf(window, facts.root);
        if (!now || (now->rect == before->rect && now->client_left == before->client_left &&
                     now->client_top == before->client_top)) {
            break;
        }
        before = now;
    }
    co_return true;
}

void ShowState::RecordLeftAs(xcb_window_t window, SavedState& saved, const LeftAs& left) {
    // What the manager (or the withdrawal) left on the window: a show that finds something else
    // there knows this hide is over.
    saved.left_as = left;
    const std::vector<std::uint32_t> items = EncodeSavedState(saved);
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomSavedState],
                        atoms_[AtomSavedState], 32, static_cast<std::uint32_t>(items.size()),
                        items.data());
}

bool ShowState::ManagerIs(const Facts& facts, std::string_view name) {
    if (!facts.wm_check) {
        return false;
    }
    auto reply = PropertyAnswer(
        xcb_, Property(xcb_, *facts.wm_check, atoms_[AtomNetWmName], (name.size() + 4) / 4));
    if (reply == nullptr || reply->type != atoms_[AtomUtf8String] || reply->format != 8) {
        return false;
    }
    const std::string_view value(
        static_cast<const char*>(xcb_get_property_value(reply.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    return value == name;
}

ShowState::Hints ShowState::AskForPlace(xcb_window_t window, const Facts& facts,
                                        const SavedState& saved) {
    Hints hints;
    auto reply =
        PropertyAnswer(xcb_, Property(xcb_, window, atoms_[AtomWmNormalHints], SizeHintsItems));
    const std::span<const std::uint32_t> items = Items32(reply.get());
    hints.had = reply != nullptr && reply->type == XCB_ATOM_WM_SIZE_HINTS && !items.empty();
    if (hints.had) {
        hints.items.assign(items.begin(), items.end());
    }
    std::vector<std::uint32_t> asked = hints.items;
    asked.resize(SizeHintsItems, 0);
    if ((asked[0] & PWinGravity) != 0) {
        hints.gravity = asked[SizeHintsItems - 1];
    }
    // A window mapped maximized is given its frame for its maximized state, and the place asked
    // for is where it un-maximizes to. xfwm4 reckons the client's place there from the gravity
    // with the maximized frame's extents (no side borders), 5 pixels up and left of its
    // un-maximized frame; with StaticGravity (ICCCM 4.1.2.3) the client's own place is asked
    // for, which no frame's extents change. openbox and fluxbox take a StaticGravity place
    // wrongly on such a map, and every other manager of the table gets the frame right with the
    // window's own gravity: only xfwm4 (the _NET_WM_NAME of its EWMH check window) is asked so.
    const bool client_place = (Contains(saved.states, atoms_[AtomNetWmStateMaximizedVert]) ||
                               Contains(saved.states, atoms_[AtomNetWmStateMaximizedHorz])) &&
                              ManagerIs(facts, "Xfwm4");
    if (client_place) {
        asked[0] |= PWinGravity;
        asked[SizeHintsItems - 1] = StaticGravity;
    }
    const Corner corner =
        RequestedCorner(saved, client_place ? StaticGravity : hints.gravity,
                        facts.width + 2u * facts.border, facts.height + 2u * facts.border);
    // ICCCM 4.1.2.3: a position the user chose is one every manager takes; the obsolete x and y
    // carry it for the managers that still read them.
    asked[0] |= USPosition | PPosition;
    asked[1] = static_cast<std::uint32_t>(corner.x);
    asked[2] = static_cast<std::uint32_t>(corner.y);
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomWmNormalHints],
                        XCB_ATOM_WM_SIZE_HINTS, 32, SizeHintsItems, asked.data());
    const std::uint32_t place[] = {static_cast<std::uint32_t>(corner.x),
                                   static_cast<std::uint32_t>(corner.y)};
    xcb_configure_window(xcb_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    hints.changed = true;
    return hints;
}

void ShowState::PutBack(xcb_window_t window, const Hints& hints) {
    if (!hints.changed) {
        return;
    }
    if (hints.had) {
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomWmNormalHints],
                            XCB_ATOM_WM_SIZE_HINTS, 32,
                            static_cast<std::uint32_t>(hints.items.size()), hints.items.data());
    } else {
        xcb_delete_property(xcb_, window, atoms_[AtomWmNormalHints]);
    }
}

ShowState::UserTime ShowState::MapWithoutActivation(xcb_window_t window) {
    // EWMH _NET_WM_USER_TIME: 0 asks that the window not be activated when it is mapped. Under
    // KWin's focus stealing prevention a window mapped onto another desktop is otherwise either
    // activated, switching the user's desktop to it, or marked as demanding attention. The time
    // is read where the manager reads it: on the window that _NET_WM_USER_TIME_WINDOW names.
    UserTime time;
    time.window = window;
    auto named = PropertyAnswer(xcb_, Property(xcb_, window, atoms_[AtomNetWmUserTimeWindow], 1));
    if (named != nullptr && named->type == XCB_ATOM_WINDOW) {
        if (const std::optional<std::uint32_t> other = First32(named.get()); other && *other != 0) {
            time.window = *other;
        }
    }
    auto reply = PropertyAnswer(xcb_, Property(xcb_, time.window, atoms_[AtomNetWmUserTime], 1));
    if (reply != nullptr && reply->type == XCB_ATOM_CARDINAL) {
        time.was = First32(reply.get());
    }
    const std::uint32_t never = 0;
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, time.window, atoms_[AtomNetWmUserTime],
                        XCB_ATOM_CARDINAL, 32, 1, &never);
    time.changed = true;
    return time;
}

void ShowState::PutBack(const UserTime& time) {
    if (!time.changed) {
        return;
    }
    if (time.was) {
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, time.window, atoms_[AtomNetWmUserTime],
                            XCB_ATOM_CARDINAL, 32, 1, &*time.was);
    } else {
        xcb_delete_property(xcb_, time.window, atoms_[AtomNetWmUserTime]);
    }
}

bool ShowState::SeenAlready(xcb_window_t window, xcb_window_t root) {
    // KWin marks a window that it maps without activating it as demanding attention, and the
    // task manager flashes it; one shown back by the user has been seen. EWMH _NET_WM_STATE
    // request: remove (0), as a pager.
    auto states = PropertyAnswer(xcb_, Property(xcb_, window, atoms_[AtomNetWmState]));
    if (Contains(Items32(states.get()), atoms_[AtomNetWmStateDemandsAttention])) {
        Send(root, window, atoms_[AtomNetWmState],
             {0, atoms_[AtomNetWmStateDemandsAttention], 0, FromPager, 0});
        return true;
    }
    return false;
}

bool ShowState::Show(xcb_window_t window) {
    const Clock::time_point deadline = Clock::now() + ShowBound;
    const Facts facts = Read(window);
    if (!facts.exists) {
        return false;
    }
    const xcb_window_t root = facts.root;
    std::optional<SavedState> saved = Saved(facts);
    if (facts.saved != nullptr) {
        xcb_delete_property(xcb_, window, atoms_[AtomSavedState]);
    }
    // EWMH 5: a client may set _NET_WM_STATE and _NET_WM_DESKTOP on a withdrawn window, and the
    // manager honours them when it takes the window in. A window that is not withdrawn (its
    // program showed it again), or that no longer carries what the hide left on it, is left as
    // it is: what its program set wins.
    if (saved &&
        (!facts.Withdrawn() || (saved->left_as && !SameHide(*saved->left_as, facts.Left())))) {
        saved.reset();
    }
    // Going back to a desktop other than the current one: the saved one, or one the window's
    // program set on its withdrawn window.
    const std::optional<std::uint32_t> desktop = saved               ? saved->desktop
                                                 : facts.Withdrawn() ? facts.desktop
                                                                     : std::nullopt;
    const bool elsewhere = desktop && *desktop != AllDesktops && facts.current_desktop &&
                           *desktop != *facts.current_desktop;
    Hints hints;
    bool unshade = false;  // shaded only while the manager takes it in (see below)
    if (saved) {
        std::vector<std::uint32_t> states = saved->states;
        // ICCCM 4.1.3.1: a window on another desktop is in IconicState, but openbox takes in a
        // window mapped there without setting any WM_STATE until the user switches to that
        // desktop; lxqt-panel (KWindowSystem) reads a window without one as withdrawn when it
        // enters the client list, and never gives it a button. A window that is shaded is
        // iconic from the start: shaded while it is taken in, out of sight, and unshaded once
        // managed, it is listed as any window sent to another desktop is.
        if (elsewhere && facts.Supports(atoms_[AtomNetWmStateShaded]) &&
            !Contains(states, atoms_[AtomNetWmStateShaded])) {
            states.push_back(atoms_[AtomNetWmStateShaded]);
            unshade = true;
        }
        if (Kept(facts.wm_state)) {
            // ICCCM 4.1.3.1: WM_STATE is the manager's, and one that has let go should have
            // withdrawn it; fluxbox leaves a hidden window's behind, and would take it up again.
            xcb_delete_property(xcb_, window, atoms_[AtomWmState]);
        }
        if (states.empty()) {
            xcb_delete_property(xcb_, window, atoms_[AtomNetWmState]);
        } else {
            xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomNetWmState],
                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(states.size()),
                                states.data());
        }
        if (saved->desktop) {
            xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomNetWmDesktop],
                                XCB_ATOM_CARDINAL, 32, 1, &*saved->desktop);
        }
        if (saved->frame && facts.parent == root) {
            hints = AskForPlace(window, facts, *saved);
        }
    }
    // A window going back to another desktop is not activated (see below), nor by its map.
    UserTime user_time;
    if (elsewhere && facts.manager) {
        user_time = MapWithoutActivation(window);
    }
    // ICCCM 4.1.4: mapping a withdrawn or iconic window makes it normal again.
    xcb_map_window(xcb_, window);
    if (facts.manager) {
        // Once the manager has kept pace it has taken the window in, and read its hints.
        const bool paced = KeepPace(root, deadline);
        PutBack(window, hints);
        PutBack(user_time);
        if (paced && elsewhere && SeenAlready(window, root)) {
            // Once it has kept pace again, no taskbar reads the demand after the show.
            KeepPace(root, deadline);
        }
        if (paced && saved && elsewhere) {
            // herbstluftwm and i3 take a window in on the current desktop whatever its
            // _NET_WM_DESKTOP says: it is asked back to its own (EWMH _NET_WM_DESKTOP request,
            // as a pager).
            auto desktop =
                PropertyAnswer(xcb_, Property(xcb_, window, atoms_[AtomNetWmDesktop], 1));
            if (First32(desktop.get()) != saved->desktop) {
                Send(root, window, atoms_[AtomNetWmDesktop], {*saved->desktop, FromPager, 0, 0, 0});
            }
        }
        if (unshade) {
            // EWMH _NET_WM_STATE request: remove (0), as a pager.
            Send(root, window, atoms_[AtomNetWmState],
                 {0, atoms_[AtomNetWmStateShaded], 0, FromPager, 0});
        }
        const auto has = [&](xcb_atom_t state) { return Contains(saved->states, state); };
        if (paced && saved && saved->frame && facts.Supports(atoms_[AtomNetMoveresizeWindow]) &&
            !has(atoms_[AtomNetWmStateMaximizedVert]) &&
            !has(atoms_[AtomNetWmStateMaximizedHorz]) && !has(atoms_[AtomNetWmStateFullscreen])) {
            // A manager that placed the window by its own rules is asked, as a pager asks, to
            // put its frame back (EWMH 4.3: gravity 0 is the window's own, x and y given).
            const std::optional<Place> now = PlaceOf(window, root);
            if (now && now->frame != window &&
                (now->rect.x != saved->frame->x || now->rect.y != saved->frame->y)) {
                const Corner corner =
                    RequestedCorner(*saved, hints.gravity, facts.width + 2u * facts.border,
                                    facts.height + 2u * facts.border);
                Send(root, window, atoms_[AtomNetMoveresizeWindow],
                     {(1u << 8) | (1u << 9) | (FromPager << 12),
                      static_cast<std::uint32_t>(corner.x), static_cast<std::uint32_t>(corner.y), 0,
                      0});
            }
        }
    }
    if (!elsewhere && facts.Supports(atoms_[AtomNetActiveWindow])) {
        // EWMH 3.5: asking as a pager that it be activated also de-iconifies it. A window going
        // back to another desktop is not activated: managers would pull it to the current
        // desktop, switch the user's desktop, or mark it as demanding attention.
        Send(root, window, atoms_[AtomNetActiveWindow], {FromPager, XCB_CURRENT_TIME, 0, 0, 0});
    }
    // A round trip: the server has carried out everything above before the call returns.
    return Sync(xcb_);
}

}  // namespace tamvirel::x11
