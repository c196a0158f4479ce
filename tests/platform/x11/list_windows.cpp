// Lists the titled top-level windows of a display through the X11 layer: handle, tab, title.
// Usage: x11_list_windows [display]. Prints the time the enumeration took to stderr. A tool for
// looking at a real desktop as the layer sees it; list_windows_test runs it on a private one.
#include "catalogue/listing.h"
#include "platform/x11/xcb_window_manager.h"

#include <chrono>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    using tamvirel::HWND;
    std::unique_ptr<tamvirel::x11::XcbWindowManager> manager =
        tamvirel::x11::XcbWindowManager::Open(argc > 1 ? argv[1] : nullptr);
    if (manager == nullptr) {
        std::fprintf(stderr, "x11_list_windows: cannot open the display\n");
        return 1;
    }
    long visited = 0;
    long titled = 0;
    const auto start = std::chrono::steady_clock::now();
    manager->EnumWindows(
        [&](HWND window, tamvirel::LPARAM) {
            ++visited;
            char buffer[tamvirel::TitleLimit + 1];
            if (manager->GetWindowTextA(window, buffer, tamvirel::TitleLimit) != 0) {
                ++titled;
                std::printf("%u\t%s\n", window, buffer);
            }
            return true;
        },
        0);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "%ld windows visited, %ld titled, in %.1f ms\n", visited, titled,
                 took.count());
    return 0;
}
