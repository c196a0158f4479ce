// A private X server (Xvfb) for the tests, with openbox as its window manager when asked.
#pragma once

#include "support/child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace tamvirel::testing {

class XServer {
  public:
    struct Options {
        bool window_manager = false;
        int width = 1280;
        int height = 1024;
    };

    // Starts Xvfb on a display number it picks itself (-displayfd) and waits until it accepts
    // connections; with window_manager, also starts openbox and waits until it manages the
    // screen. Throws std::runtime_error when either cannot be started.
    XServer();
    explicit XServer(Options options);
    // Ends openbox and Xvfb.
    ~XServer();

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The display name, such as ":7".
    const std::string& display() const { return display_; }
    // {"DISPLAY=:7"}, ready for ChildProcess::Options::env.
    std::vector<std::string> Env() const { return {"DISPLAY=" + display_}; }

    // Starts openbox and waits until it has announced itself on the root window (EWMH
    // _NET_SUPPORTING_WM_CHECK).
    void StartWindowManager();
    // Ends openbox (SIGKILL when `abruptly`, leaving its properties behind) and waits for it.
    void StopWindowManager(bool abruptly = false);
    bool HasWindowManager() const { return window_manager_ != nullptr; }

    // Ends the X server itself (for tests of a server that goes away).
    void StopServer();

  private:
    // Starts Xvfb and sets display_ once it answers; leaves display_ empty when it does not.
    void StartServer(const Options& options);

    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> window_manager_;
    std::string display_;
    std::string home_;
};

}  // namespace tamvirel::testing
