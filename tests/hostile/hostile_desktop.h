// The real program on a private desktop of troublemakers: starting it, watching windows, ending it.
#pragma once

#include "e2e/desktop_user.h"
#include "support/child_process.h"
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tamvirel::testing {

// What can be seen of a window from outside.
struct WindowState {
    XObserver::MapState map_state = XObserver::MapState::Gone;
    bool override_redirect = false;
    // Among the manager's clients (EWMH _NET_CLIENT_LIST).
    bool in_client_list = false;

    bool operator==(const WindowState&) const = default;
};

// A private X server (under openbox when asked), the tests' window client, a watching connection,
// a person at the keyboard, and build/tamvirel with its stderr captured.
class HostileDesktop {
  public:
    explicit HostileDesktop(bool window_manager);
    ~HostileDesktop();

    HostileDesktop(const HostileDesktop&) = delete;
    HostileDesktop& operator=(const HostileDesktop&) = delete;

    XServer& server() { return *server_; }
    XObserver& observer() { return *observer_; }
    WindowClient& client() { return *client_; }
    DesktopUser& user() { return *user_; }
    ChildProcess& program() { return *program_; }
    std::uint32_t main_window() const { return main_; }

    // Starts the program and waits for its main window; false when it did not appear.
    bool StartProgram();

    // Whether a manager runs now (its EWMH check window is alive).
    bool Managed() { return observer_->SupportingWmCheck() != 0; }

    // The state of each window, read with one round trip for all of them.
    std::vector<WindowState> States(const std::vector<std::uint32_t>& windows);
    // On the screen: viewable and, under a manager, among its clients unless the manager does
    // not handle it (override-redirect).
    bool IsShown(const WindowState& state, bool managed) const;
    bool IsShown(std::uint32_t window);
    // Off the screen: not mapped, and under a manager not among its clients (ICCCM 4.1.4
    // withdrawn). A manager that died leaves its client list behind, which then means nothing.
    static bool IsHidden(const WindowState& state, bool managed);
    bool IsHidden(std::uint32_t window);
    bool WaitShown(std::uint32_t window, std::chrono::milliseconds timeout);
    bool WaitHidden(std::uint32_t window, std::chrono::milliseconds timeout);

    // The root's EWMH _NET_ACTIVE_WINDOW (0 when unset).
    std::uint32_t ActiveWindow();

    // The titled top-level windows with their titles, as the X11 layer lists them: the windows
    // whose lines a listing of the program puts into its list.
    std::vector<std::pair<std::uint32_t, std::string>> TitledWindows();

    // Runs xdotool's key command with `keys` (xdotool's names) on the display.
    void Keys(const std::vector<std::string>& keys);

    // Asks the main window to close as a manager's close button does (ICCCM 4.1.2.7
    // WM_DELETE_WINDOW) and expects the program to end normally, which shows that it was still
    // running its event loop.
    void CloseAndExpectNormalEnd();

  private:
    std::unique_ptr<XServer> server_;
    std::unique_ptr<XObserver> observer_;
    std::unique_ptr<WindowClient> client_;
    std::unique_ptr<DesktopUser> user_;
    std::unique_ptr<ChildProcess> program_;
    std::filesystem::path runtime_dir_;
    std::uint32_t main_ = 0;
};

}  // namespace tamvirel::testing
