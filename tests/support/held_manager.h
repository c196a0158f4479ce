// A window manager of the tests' own that takes nothing in and answers only when the test says:
// the stand-in for a manager that is slow to act on a hide, which the test holds at will.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tamvirel::testing {

// Holds the root's SubstructureRedirect on a connection of its own, as a manager does, so that
// every client's ConfigureWindow and MapWindow of a top-level window comes to it as a request;
// it carries out none of them by itself. What a hide waits for (its request to keep pace, a
// ConfigureRequest) is held until the test passes it on. It also pings windows as a manager
// does (EWMH _NET_WM_PING), which is how a desktop tells whether a window answers its user.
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
    // Whether a ConfigureRequest is held and not taken yet, after a round trip.
    bool ConfigureRequestWaiting();
    // Carries out a ConfigureRequest as the manager passes it on for a window it does not manage.
    void PassOn(const xcb_configure_request_event_t& request);

    // The next client message to the root of type `type` (an EWMH request such as
    // _NET_WM_STATE) within `timeout`; nullopt when none came.
    std::optional<xcb_client_message_event_t> NextRequest(
        const char* type, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Moves and resizes `window` as a manager does, carried out once the call returns.
    void Place(std::uint32_t window, std::int16_t x, std::int16_t y, std::uint16_t width,
               std::uint16_t height);

    // Sets the window's WM_STATE (ICCCM 4.1.3.1), as a manager does.
    void SetWmState(std::uint32_t window, std::uint32_t state);

    // Sends `window` a _NET_WM_PING and waits for its answer within `timeout`; whether it came.
    bool Ping(std::uint32_t window, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    // Reads the events that come until `taken` takes one, or `timeout` passes.
    template <typename Taken>
    bool Read(std::chrono::milliseconds timeout, Taken taken);

    xcb_connection_t* xcb_;
    xcb_window_t root_ = XCB_NONE;
    std::deque<xcb_configure_request_event_t> requests_;
    std::deque<xcb_client_message_event_t> messages_;
    std::uint32_t last_ping_ = 0;
    std::uint32_t passed_on_ = XCB_NONE;
};

}  // namespace tamvirel::testing
