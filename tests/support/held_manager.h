// A window manager of the tests' own that takes nothing in and answers only when the test says:
// the stand-in for a manager that is slow to act on a hide, which the test holds at will.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace tamvirel::testing {

// Holds the root's SubstructureRedirect on a connection of its own, as a manager does, so that
// every client's ConfigureWindow and MapWindow of a top-level window comes to it as a request;
// it carries out none of them by itself. What a hide waits for (its request to keep pace, a
// ConfigureRequest) is held until the test passes it on; the map requests and the client messages
// to the root (EWMH's requests of pagers) are held too, to be seen in the order they came. It can
// frame a window and let go of it, as a reparenting manager does. It also pings windows as a
// manager does (EWMH _NET_WM_PING), which is how a desktop tells whether a window answers its user.
class HeldManager {
  public:
    explicit HeldManager(const std::string& display);
    ~HeldManager();
    HeldManager(const HeldManager&) = delete;
    HeldManager& operator=(const HeldManager&) = delete;

    // Takes SubstructureRedirect on the root; false when another client holds it.
    bool Redirect();

    // Has every ConfigureRequest of `window` carried out as it comes (a program raising its own
    // window), rather than held.
    void PassOnAlways(std::uint32_t window) { passed_on_ = window; }
    // The next ConfigureRequest held, within `timeout`; nullopt when none came.
    std::optional<xcb_configure_request_event_t> NextConfigureRequest(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What a client asked of the manager.
    struct Request {
        std::uint8_t type;  // XCB_CONFIGURE_REQUEST, XCB_MAP_REQUEST or XCB_CLIENT_MESSAGE
        std::uint32_t window;
        xcb_atom_t message = XCB_NONE;              // a client message's type
        xcb_configure_request_event_t configure{};  // a ConfigureRequest as it came
        std::array<std::uint32_t, 5> data{};        // a client message's data (format 32)
    };
    // The next request held, of any of these kinds, in the order they came, within `timeout`;
    // nullopt when none came.
    std::optional<Request> NextRequest(std::chrono::milliseconds timeout);
    // Whether a ConfigureRequest is held and not taken yet, after a round trip.
    bool ConfigureRequestWaiting();
    // Carries out a ConfigureRequest as the manager passes it on for a window it does not manage.
    void PassOn(const xcb_configure_request_event_t& request);

    // Moves and resizes `window` as a manager does, carried out once the call returns.
    void Place(std::uint32_t window, std::int16_t x, std::int16_t y, std::uint16_t width,
               std::uint16_t height);

    // Sets the window's WM_STATE (ICCCM 4.1.3.1), as a manager does.
    void SetWmState(std::uint32_t window, std::uint32_t state);
    // Sets a CARDINAL property of one item on `window` (the root's _NET_CURRENT_DESKTOP, a
    // window's _NET_WM_DESKTOP), as a manager does.
    void SetCardinal(std::uint32_t window, const char* name, std::uint32_t value);
    // Announces a manager by a new window of its own in the root's _NET_SUPPORTING_WM_CHECK
    // (EWMH 3.1), as a manager that replaced the one before does.
    void AnnounceNewManager();
    // Reparents `window` into a frame of its own, as a reparenting manager takes it in.
    void Frame(std::uint32_t window);
    // Maps `window` itself, as a manager maps the windows it frames.
    void Map(std::uint32_t window);
    // Lets go of a framed window (ICCCM 4.1.4): reparents it back onto the root, destroys its
    // frame and sets WM_STATE to WithdrawnState.
    void LetGo(std::uint32_t window);

    // Sends `window` a _NET_WM_PING and waits for its answer within `timeout`; whether it came.
    bool Ping(std::uint32_t window, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    // Reads the events that come until `taken` takes one, or `timeout` passes.
    template <typename Taken>
    bool Read(std::chrono::milliseconds timeout, Taken taken);

    xcb_connection_t* xcb_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t protocols_ = XCB_NONE;  // WM_PROTOCOLS, the type of a ping and of its answer
    std::deque<Request> requests_;
    // The frames of Frame, by the window they hold.
    std::map<std::uint32_t, xcb_window_t> frames_;
    std::uint32_t last_ping_ = 0;
    std::uint32_t passed_on_ = XCB_NONE;
};

}  // namespace tamvirel::testing
