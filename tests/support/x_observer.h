// Watches a display from a connection of the tests' own: map states, WM_STATE, the client list.
#pragma once

#include "platform/xcb/atoms.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::testing {

class XObserver {
  public:
    enum class MapState { Unmapped, Unviewable, Viewable, Gone };

    // Connects to `display`; throws std::runtime_error when it cannot.
    explicit XObserver(const std::string& display);
    ~XObserver();

    XObserver(const XObserver&) = delete;
    XObserver& operator=(const XObserver&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    std::uint32_t root() const { return root_; }
    // The program's atoms on the observer's connection.
    const xcb::Atoms& atoms() const { return atoms_; }

    MapState GetMapState(std::uint32_t window);
    // The state field of the window's ICCCM WM_STATE (0 withdrawn, 1 normal, 3 iconic).
    std::optional<std::uint32_t> WmState(std::uint32_t window);
    // The root's EWMH _NET_ACTIVE_WINDOW (0 when none, or without a manager).
    std::uint32_t ActiveWindow();
    // The root's EWMH _NET_CLIENT_LIST (empty without a manager).
    std::vector<std::uint32_t> ClientList();
    bool InClientList(std::uint32_t window);
    // The window's _NET_WM_NAME, else WM_NAME, as bytes (empty when it has neither).
    std::string Title(std::uint32_t window);
    // Every window in the tree whose Title() equals `title`.
    std::vector<std::uint32_t> FindByTitle(std::string_view title);
    // The window's parent (the frame under a reparenting manager).
    std::uint32_t Parent(std::uint32_t window);
    // A window's place in its parent and its outer size (with its border).
    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    // The window's geometry; nullopt when it is gone.
    std::optional<Geometry> GeometryOf(std::uint32_t window);
    // The first window a WINDOW property of `window` names, such as "WM_CLIENT_LEADER"; 0 when
    // it has no such property.
    std::uint32_t WindowProperty(std::uint32_t window, const char* name);
    // The 32-bit items of a property of `window` of any type, such as the root's _NET_WORKAREA;
    // empty when it has no such property.
    std::vector<std::uint32_t> Items(std::uint32_t window, const char* name);
    // The manager's EWMH check window, when one is running (the root's
    // _NET_SUPPORTING_WM_CHECK names a live window that names itself); 0 otherwise.
    std::uint32_t SupportingWmCheck();

    // Whether a client holds SubstructureRedirect on the root: whether a manager is running.
    bool RootRedirected();

    // Takes SubstructureRedirect on the root, as a manager does, without managing anything: the
    // stand-in for a manager whose announcements the test sets itself. False when another client
    // holds it.
    bool RedirectRoot();
    // Sets a property of 32-bit window ids (type WINDOW), such as the root's _NET_CLIENT_LIST.
    void SetWindows(std::uint32_t window, const char* name, const std::vector<std::uint32_t>& ids);

    // Asks the window to close as a manager's close button does (ICCCM 4.1.2.7
    // WM_DELETE_WINDOW).
    void RequestClose(std::uint32_t window);
    // Asks the window manager to close the window as a pager does (EWMH _NET_CLOSE_WINDOW); the
    // manager then does what its close button does (WM_DELETE_WINDOW, or kill a client that
    // does not take part in it).
    void AskManagerToClose(std::uint32_t window);
    // Sends the manager an EWMH request about `window` (a client message of `type` to the root,
    // with up to four items), as a pager does.
    void RequestOfManager(std::uint32_t window, const char* type, std::uint32_t data0,
                          std::uint32_t data1 = 0, std::uint32_t data2 = 0,
                          std::uint32_t data3 = 0);

    // A window of the observer's own, for checking that a manager handles new windows. The
    // observer is sent its changes (structure and properties), for WaitForEvents.
    std::uint32_t CreateProbe();
    void MapProbe(std::uint32_t window);
    void DestroyProbe(std::uint32_t window);

    // Has the server send the observer `window`'s events of `event_mask` (XCB_EVENT_MASK_...),
    // for WaitForEvents. Only for an observer of its own: the events pile up until waited for.
    void Watch(std::uint32_t window, std::uint32_t event_mask);
    // Re-checks `condition` at the start and after each event the observer is sent (of the
    // windows it watches or made), until it holds or `timeout` passes; returns whether it held.
    // When no event has come for `quiet`, calls `on_quiet` (a request that a manager may have
    // dropped, sent again) and goes on waiting.
    bool WaitForEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                       const std::function<void()>& on_quiet = {},
                       std::chrono::milliseconds quiet = std::chrono::milliseconds(200));

    // Re-checks `condition` (each check may make round trips) until it holds or `timeout`
    // passes; returns whether it held. A short bounded poll for states the tests cannot get
    // an event for from another client.
    static bool WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    std::uint32_t Atom(const char* name);
    // Sends a 32-bit client message of `type` about `window`, with its first four items, to
    // `destination`'s clients that selected `event_mask` (none: the destination's owner).
    void SendClientMessage(std::uint32_t destination, std::uint32_t event_mask,
                           std::uint32_t window, const char* type, std::uint32_t data0,
                           std::uint32_t data1, std::uint32_t data2 = 0, std::uint32_t data3 = 0);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    xcb::Atoms atoms_;
};

}  // namespace tamvirel::testing
