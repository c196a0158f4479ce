// A private X server (Xvfb) for the tests, with one of several real window managers when asked.
#pragma once

#include "support/child_process.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tamvirel::testing {

// The window managers the tests run under: our users run many, and each reparents, withdraws and
// maps windows in its own way.
// Xfwm4, Marco and KwinX11 run as the XFCE, MATE and KDE Plasma sessions run them: on a session
// bus of their own, xfwm4 with XFCE's settings daemon.
enum class Manager {
    None,
    Openbox,
    Twm,
    Fluxbox,
    Jwm,
    Herbstluftwm,
    I3,
    Metacity,
    Xfwm4,
    Marco,
    KwinX11
};

// Every desktop of the matrix, "no manager" first.
inline constexpr Manager kManagers[] = {Manager::None,    Manager::Openbox,  Manager::Twm,
                                        Manager::Fluxbox, Manager::Jwm,      Manager::Herbstluftwm,
                                        Manager::I3,      Manager::Metacity, Manager::Xfwm4,
                                        Manager::Marco,   Manager::KwinX11};

// The manager's name as tests print it ("NoManager", "Openbox", ...).
const char* ManagerName(Manager manager);
// Whether the manager keeps EWMH's _NET_CLIENT_LIST (twm keeps only ICCCM's WM_STATE).
bool KeepsClientList(Manager manager);

// A desktop of the matrix, as a test parameter, prints and names itself by its manager
// ("NoManager", "Openbox", ...).
inline void PrintTo(Manager manager, std::ostream* out) {
    *out << ManagerName(manager);
}
inline std::string DesktopName(const ::testing::TestParamInfo<Manager>& info) {
    return ManagerName(info.param);
}

class XServer {
  public:
    struct Options {
        Manager manager = Manager::None;
        int width = 1280;
        int height = 1024;
        // With the panel of the manager's desktop session as well (SessionPanel).
        bool panel = false;
    };

    // Starts Xvfb on a display number it picks itself (-displayfd) and waits until it accepts
    // connections; with a manager, also starts it and waits until it manages new windows.
    // Throws std::runtime_error when either cannot be started.
    XServer();
    explicit XServer(Options options);
    // Ends the manager and Xvfb.
    ~XServer();

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The display name, such as ":7".
    const std::string& display() const { return display_; }
    // {"DISPLAY=:7"}, ready for ChildProcess::Options::env.
    std::vector<std::string> Env() const { return {"DISPLAY=" + display_}; }

    // Starts `manager` with a private home and configuration, and waits until it manages a
    // window mapped after its start.
    void StartWindowManager(Manager manager = Manager::Openbox);
    // Starts the panel of the running manager's desktop session (mate-panel under marco,
    // xfce4-panel under xfwm4) and waits until it has taken its edge of the screen (EWMH
    // _NET_WM_STRUT_PARTIAL); throws std::runtime_error when it does not, or where the session
    // has none that runs here.
    void StartPanel();
    // Ends the manager (SIGKILL when `abruptly`, leaving its properties behind) and waits for it.
    void StopWindowManager(bool abruptly = false);
    bool HasWindowManager() const { return window_manager_ != nullptr; }
    // The running manager (None when there is none).
    Manager manager() const { return window_manager_ != nullptr ? manager_ : Manager::None; }

    // Ends the X server itself (for tests of a server that goes away).
    void StopServer();

  private:
    // Starts Xvfb and sets display_ once it answers; leaves display_ empty when it does not.
    void StartServer(const Options& options);
    // The environment the manager and its session's programs run in; starts the session bus
    // first for a manager that runs on one.
    std::vector<std::string> SessionEnv(Manager manager);
    // Starts a program of the running manager's session beside it.
    void StartSessionProgram(std::vector<std::string> argv);

    std::unique_ptr<ChildProcess> server_;
    // The session bus of a manager that runs on one, the programs its session runs beside it
    // (a settings daemon, a panel), and the manager; ended in the opposite order.
    std::unique_ptr<ChildProcess> session_bus_;
    std::string session_address_;
    std::vector<std::unique_ptr<ChildProcess>> session_programs_;
    std::unique_ptr<ChildProcess> window_manager_;
    Manager manager_ = Manager::None;
    std::string display_;
    std::string home_;
};

}  // namespace tamvirel::testing
