// The program's window manager on a desktop of the tests, driven from the test over a pipe.
#pragma once

#include "support/child_process.h"
#include "support/wayland_desktop.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamvirel::testing {

// One line of a listing through the program's window manager.
struct Listed {
    std::uint32_t handle;
    std::string title;
};

// The window manager composed as the program composes it (support/desktop_windows_main.cpp),
// run as the desktop's user with the desktop's environment, as the program would be. Every
// answer is waited for within a bound; throws std::runtime_error when none comes.
class DesktopWindows {
  public:
    explicit DesktopWindows(WaylandDesktop& desktop);

    // "backend kwin" or "backend none", as the window manager's start-up chose.
    const std::string& backend() const { return backend_; }

    // One enumeration: every titled window with its handle, in the enumeration's order.
    std::vector<Listed> List();
    // The handles listed with `title`.
    std::vector<std::uint32_t> HandlesOf(const std::string& title);
    // "hide" or "show": what ShowWindow returned.
    bool Command(const std::string& command, std::uint32_t handle);

    // The native backend's latest call.
    struct Cost {
        int round_trips = 0;
        long microseconds = 0;
    };
    Cost LastCost();

    std::string Stderr() const { return process_.Stderr(); }

  private:
    std::string Line();

    ChildProcess& process_;
    std::string backend_;
};

}  // namespace tamvirel::testing
