// Drives the program's window manager, composed as the program composes it (the X11 layer where
// DISPLAY names a display, and the session's native backend), from commands on stdin: for the
// tests on a real Wayland desktop, and for looking at one by hand.
//
// The first line printed names the native backend: "backend kwin" or "backend none". Then, one
// command a line:
//   list          one line per titled window, "HANDLE TITLE-IN-HEX", then "end"
//   hide HANDLE   "true" or "false", as ShowWindow(HANDLE, SW_HIDE) returned
//   show HANDLE   the same with SW_SHOW
//   cost          the native backend's latest call: "ROUND-TRIPS MICROSECONDS"
#include "catalogue/listing.h"
#include "platform/desktop/desktop_window_manager.h"
#include "platform/desktop/native_backends.h"
#include "platform/kwin/kwin_backend.h"
#include "platform/x11/xcb_window_manager.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

int main() {
    using namespace tamvirel;
    std::unique_ptr<WindowManager> x11;
    if (std::getenv("DISPLAY") != nullptr) {
        x11 = x11::XcbWindowManager::Open();
    }
    desktop::DesktopWindowManager manager(std::move(x11), desktop::OpenNativeBackend());
    auto* kwin = dynamic_cast<kwin::KwinBackend*>(manager.native());
    std::cout << "backend " << (kwin != nullptr ? "kwin" : "none") << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        HWND handle = 0;
        words >> command;
        if (command == "list") {
            manager.EnumWindows(
                [&](HWND window, LPARAM) {
                    char buffer[TitleLimit + 1];
                    const int n = manager.GetWindowTextA(window, buffer, TitleLimit);
                    if (n > 0) {
                        std::cout << window << ' ';
                        for (int i = 0; i < n; ++i) {
                            char hex[3];
                            std::snprintf(hex, sizeof hex, "%02x",
                                          static_cast<unsigned char>(buffer[i]));
                            std::cout << hex;
                        }
                        std::cout << '\n';
                    }
                    return true;
                },
                0);
            std::cout << "end" << std::endl;
        } else if ((command == "hide" || command == "show") && (words >> handle)) {
            const bool done = manager.ShowWindow(handle, command == "hide" ? SW_HIDE : SW_SHOW);
            std::cout << (done ? "true" : "false") << std::endl;
        } else if (command == "cost" && kwin != nullptr) {
            const kwin::KwinBackend::CallCost cost = kwin->LastCallCost();
            std::cout << cost.round_trips << ' ' << cost.took.count() << std::endl;
        } else {
            std::cout << "?" << std::endl;
        }
    }
    return 0;
}
