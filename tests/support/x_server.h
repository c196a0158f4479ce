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
enum class Manager { None, Openbox, Twm, Fluxbox, Jwm, Herbstluftwm, I3, Metacity };

// Every desktop of the matrix, "no manager" first.
inline constexpr Manager kManagers[] = {Manager::None,    Manager::Openbox, Manager::Twm,
                                        Manager::Fluxbox, Manager::Jwm,     Manager::Herbstluftwm,
                                        Manager::I3,      Manager::Metacity};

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

    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> window_manager_;
    Manager manager_ = Manager::None;
    std::string display_;
    std::string home_;
};

}  // namespace tamvirel::testing
