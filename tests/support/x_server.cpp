// A private X server (Xvfb) for the tests, with openbox as its window manager when asked.
#include "support/x_server.h"

#include "support/x_observer.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <stdexcept>
#include <unistd.h>

namespace tamvirel::testing {

XServer::XServer() : XServer(Options{}) {}

XServer::XServer(Options options) {
    // A server that wrote its number but does not answer lost a race for that display to
    // another one starting at the same moment: it is ended and another started.
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
        StartServer(options);
    }
    if (display_.empty()) {
        throw std::runtime_error("Xvfb did not start: " + server_->Stderr());
    }

    char home[] = "/tmp/tamvirel-home-XXXXXX";
    if (::mkdtemp(home) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    home_ = home;

    if (options.window_manager) {
        StartWindowManager();
    }
}

void XServer::StartServer(const Options& options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    ChildProcess::Options server;
    const std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    server.argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                   "-screen",   "0",          screen,
                   "-nolisten", "tcp",        "-noreset"};
    server.inherit_fd = fds[1];
    server.capture_stderr = true;  // Xvfb's start-up chatter is not the tests' business
    server_ = std::make_unique<ChildProcess>(server);
    ::close(fds[1]);

    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        return;
    }
    const bool answers = XObserver::WaitUntil(
        [&] {
            try {
                XObserver probe(":" + number);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        },
        std::chrono::seconds(5));
    if (answers && server_->Running()) {
        display_ = ":" + number;
    }
}

XServer::~XServer() {
    window_manager_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

void XServer::StartWindowManager() {
    StopWindowManager();
    ChildProcess::Options wm;
    wm.argv = {"openbox", "--sm-disable"};
    // A home of its own, so that no user configuration changes how it behaves.
    wm.env = {"DISPLAY=" + display_, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config"};
    wm.capture_stderr = true;
    wm.stdout_to_stderr = true;  // openbox writes its notes to both
    window_manager_ = std::make_unique<ChildProcess>(wm);

    // openbox announces itself (EWMH _NET_SUPPORTING_WM_CHECK) before it handles map
    // requests, and drops those that arrive during its start-up; so a probe window is mapped
    // again until the manager lists it, which shows that it manages new windows.
    XObserver observer(display_);
    const std::uint32_t probe = observer.CreateProbe();
    const bool ready = XObserver::WaitUntil([&] {
        if (!window_manager_->Running()) {
            return false;
        }
        observer.MapProbe(probe);
        return observer.SupportingWmCheck() != 0 && observer.InClientList(probe);
    });
    observer.DestroyProbe(probe);
    XObserver::WaitUntil([&] { return !observer.InClientList(probe); });
    if (!ready) {
        const std::string output = window_manager_->Stderr();
        window_manager_.reset();
        throw std::runtime_error("openbox did not start: " + output);
    }
}

void XServer::StopWindowManager(bool abruptly) {
    if (window_manager_ == nullptr) {
        return;
    }
    if (abruptly) {
        window_manager_->Signal(SIGKILL);
        window_manager_->Wait(std::chrono::seconds(5));
    }
    window_manager_.reset();
}

void XServer::StopServer() {
    window_manager_.reset();
    server_.reset();
}

}  // namespace tamvirel::testing
