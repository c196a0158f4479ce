// The one private desktop of the tests that run the program: Xvfb, a manager of the matrix or
// none, the tests' window client and other programs' windows, the program, and a person at it.
#pragma once

#include "support/child_process.h"
#include "support/desktop_user.h"
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tamvirel::testing {

// What can be seen of a window from outside.
struct WindowState {
    XObserver::MapState map_state = XObserver::MapState::Gone;
    bool override_redirect = false;
    // Kept by the manager: among its clients (EWMH _NET_CLIENT_LIST), or, under a manager without
    // that list, in the Normal or Iconic state (ICCCM 4.1.3.1).
    bool kept = false;

    bool operator==(const WindowState&) const = default;
};

// Starts Xvfb (and the manager) at construction and ends everything it started, the program
// first, at destruction. Throws std::runtime_error when the server, the manager or the window
// client does not start.
class TestDesktop {
  public:
    explicit TestDesktop(Manager manager = Manager::None);
    ~TestDesktop();

    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    XServer& server() { return *server_; }
    XObserver& observer() { return *observer_; }
    WindowClient& client() { return *client_; }
    DesktopUser& user() { return *user_; }
    const std::string& display() const { return server_->display(); }

    // Whether a manager runs now (none once it was stopped), and whether it keeps EWMH's client
    // list and active window (all but twm).
    bool Managed() const { return server_->HasWindowManager(); }
    bool Ewmh() const { return KeepsClientList(server_->manager()); }

    // Starts another program (a real client of a toolkit, such as xlogo) and waits until its
    // window captioned `title` is viewable and, under a manager, kept by it. Returns the window,
    // 0 when it did not appear. The program runs until the desktop ends.
    std::uint32_t StartOther(std::vector<std::string> argv, const std::string& title);
    // The program started by the `index`th StartOther, from 0.
    ChildProcess& other(std::size_t index) { return *others_.at(index); }

    // A titled window of the window client, mapped and shown (a failure of the current test when
    // it is not).
    std::uint32_t CreateShown(const std::string& title);

    // Starts build/tamvirel and waits until its main window is on the screen (DesktopUser's
    // FindMainWindow); false when it did not appear within `timeout`. The program gets DISPLAY
    // and a runtime directory of its own (XDG_RUNTIME_DIR), as a desktop session gives every
    // program; `env` adds to or replaces those.
    bool StartProgram(std::vector<std::string> args = {}, std::vector<std::string> env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));
    ChildProcess& program() { return *program_; }
    bool HasProgram() const { return program_ != nullptr; }
    std::uint32_t main_window() const { return main_; }
    // Ends the program, if it runs.
    void StopProgram();
    // The program's private runtime directory.
    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }

    // The application title of build/tamvirel, which captions its error box.
    static std::string ProgramTitle();
    // Whether the program's error box is on the screen.
    bool ErrorBoxShown();

    // Expects the program to end by itself with status 0, not by a signal.
    void ExpectNormalEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Asks the main window to close as a manager's close button does (ICCCM 4.1.2.7
    // WM_DELETE_WINDOW) and expects the program to end normally: proof that it was still
    // running its event loop.
    void CloseAndExpectNormalEnd();

    // The state of each window, read with one round trip for all of them (two under a manager
    // without a client list).
    std::vector<WindowState> States(const std::vector<std::uint32_t>& windows);
    WindowState State(std::uint32_t window) { return States({window}).front(); }
    // On the screen: viewable and, under a manager, kept by it unless the manager does not
    // handle it (override-redirect).
    static bool IsShown(const WindowState& state, bool managed);
    // Off the screen but still there: not mapped and, under a manager, withdrawn from its
    // clients (ICCCM 4.1.4). A manager that died leaves its client list behind, which then
    // means nothing.
    static bool IsHidden(const WindowState& state, bool managed);
    bool IsShown(std::uint32_t window) { return IsShown(State(window), Managed()); }
    bool IsHidden(std::uint32_t window) { return IsHidden(State(window), Managed()); }
    bool Kept(std::uint32_t window) { return State(window).kept; }
    bool WaitShown(std::uint32_t window,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitHidden(std::uint32_t window,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Under a manager that keeps EWMH's active window, waits until `window` is the active one
    // (EWMH 3.5 _NET_ACTIVE_WINDOW), as a window shown by the program's show command becomes a
    // moment after it is mapped; true at once under other desktops.
    bool WaitActivated(std::uint32_t window,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until `condition` holds, looking again after each event that tells of a change of
    // `window` (mapped, unmapped, reparented, its properties) or of the root's properties (the
    // manager's client list and active window), and whenever the display has been quiet for a
    // moment; false once `timeout` has passed.
    bool WaitForWindow(std::uint32_t window, const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    std::unique_ptr<XServer> server_;
    std::unique_ptr<XObserver> observer_;
    std::unique_ptr<WindowClient> client_;
    std::unique_ptr<DesktopUser> user_;
    std::vector<std::unique_ptr<ChildProcess>> others_;
    std::unique_ptr<ChildProcess> program_;
    std::filesystem::path runtime_dir_;
    std::uint32_t main_ = 0;
};

}  // namespace tamvirel::testing
