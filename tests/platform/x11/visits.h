// What the X11 layer's tests read of a listing: each window an enumeration visits, with its title.
#pragma once

#include "catalogue/listing.h"
#include "platform/x11/xcb_window_manager.h"
#include "support/x_server.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tamvirel::x11 {

using testing::XServer;

// One window as an enumeration reported it, with the title read while it was visited.
struct Visit {
    HWND window;
    std::string title;
};

// Reads each visited window's title as the listing does, into a buffer with room for `count`.
inline std::vector<Visit> List(XcbWindowManager& manager, int count = TitleLimit) {
    std::vector<Visit> visits;
    const bool finished = manager.EnumWindows(
        [&](HWND window, LPARAM) {
            std::vector<char> buffer(static_cast<std::size_t>(count) + 1, 'Z');
            const int length = manager.GetWindowTextA(window, buffer.data(), count);
            EXPECT_GE(length, 0);
            EXPECT_LT(length, count);
            EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
            visits.push_back(
                {window, std::string(buffer.data(), static_cast<std::size_t>(length))});
            return true;
        },
        0);
    EXPECT_TRUE(finished);
    return visits;
}

// The title as read outside an enumeration.
inline std::string TitleOf(XcbWindowManager& manager, HWND window, int count = TitleLimit) {
    std::vector<char> buffer(static_cast<std::size_t>(count) + 1, 'Z');
    const int length = manager.GetWindowTextA(window, buffer.data(), count);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

inline std::vector<const Visit*> VisitsOf(const std::vector<Visit>& visits, HWND window) {
    std::vector<const Visit*> found;
    for (const Visit& visit : visits) {
        if (visit.window == window) {
            found.push_back(&visit);
        }
    }
    return found;
}

inline std::unique_ptr<XcbWindowManager> OpenOrFail(const XServer& server) {
    std::unique_ptr<XcbWindowManager> manager = XcbWindowManager::Open(server.display().c_str());
    if (manager == nullptr) {
        ADD_FAILURE() << "cannot open " << server.display();
    }
    return manager;
}

}  // namespace tamvirel::x11
