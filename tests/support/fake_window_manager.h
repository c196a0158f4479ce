// A window manager made of a table of windows, for testing the catalogue without X.
#pragma once

#include "catalogue/window_manager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tamvirel::testing {

// One row of the table; `shown` is what ShowWindow last set, true at start.
struct FakeWindow {
    HWND handle;
    std::string title;
    bool shown = true;
};

class FakeWindowManager : public WindowManager {
  public:
    // Windows are reported in the order given here.
    explicit FakeWindowManager(std::vector<FakeWindow> windows) : windows_(std::move(windows)) {}

    // The records start anew on each call. Each handle visited is recorded with the extra passed
    // to it, and the first callback that returns false ends the walk with false.
    bool EnumWindows(const WindowEnumProc& callback, LPARAM extra) override {
        extras_seen.clear();
        visited.clear();
        for (const FakeWindow& window : windows_) {
            visited.push_back(window.handle);
            extras_seen.push_back(extra);
            if (!callback(window.handle, extra)) {
                return false;
            }
        }
        return true;
    }

    // Behaves as the real call promises: the title cut to count-1 bytes, closed by a NUL.
    int GetWindowTextA(HWND window, char* buffer, int count) override {
        // Every count asked with is kept, including those for unknown windows.
        counts_seen.push_back(count);
        const FakeWindow* found = Find(window);
        // An unknown window, or no room for even the NUL, writes nothing and returns 0. With title
        // "Calc" and count 3: length is min(4, 2) = 2, the buffer gets "Ca" and a NUL, and 2 is
        // returned.
        if (found == nullptr || count <= 0) {
            return 0;
        }
        const std::size_t length =
            std::min(found->title.size(), static_cast<std::size_t>(count - 1));
        std::memcpy(buffer, found->title.data(), length);
        buffer[length] = '\0';
        return static_cast<int>(length);
    }

    bool ShowWindow(HWND window, int command) override {
        show_calls.emplace_back(window, command);
        for (FakeWindow& w : windows_) {
            if (w.handle == window) {
                // Any command other than SW_HIDE counts as showing; the first window with the
                // handle is the one changed.
                w.shown = command != SW_HIDE;
                return true;
            }
        }
        return false;
    }

    // Only for handles in the table: Find gives null for others.
    bool IsShown(HWND window) const { return Find(window)->shown; }

    std::vector<HWND> visited;
    std::vector<LPARAM> extras_seen;
    std::vector<int> counts_seen;
    std::vector<std::pair<HWND, int>> show_calls;

  private:
    // A linear search; with duplicate handles the first one listed is found.
    const FakeWindow* Find(HWND window) const {
        for (const FakeWindow& w : windows_) {
            if (w.handle == window) {
                return &w;
            }
        }
        return nullptr;
    }

    std::vector<FakeWindow> windows_;
};

}  // namespace tamvirel::testing
