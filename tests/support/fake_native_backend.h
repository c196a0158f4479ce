// A compositor's native windows made of a table, for testing the composed window manager.
#pragma once

#include "platform/desktop/native_backend.h"

#include <string>
#include <utility>
#include <vector>

namespace tamvirel::testing {

class FakeNativeBackend : public desktop::NativeBackend {
  public:
    bool ListWindows(std::vector<desktop::NativeWindow>& out) override {
        ++listings;
        out.clear();
        if (!answers) {
            return false;
        }
        out = windows;
        return true;
    }

    bool Hide(const std::string& id) override {
        calls.emplace_back("hide", id);
        return answers;
    }

    bool Show(const std::string& id) override {
        calls.emplace_back("show", id);
        return answers;
    }

    std::vector<desktop::NativeWindow> windows;  // what the next listing gives
    bool answers = true;                         // false: the compositor does not answer
    int listings = 0;
    std::vector<std::pair<std::string, std::string>> calls;  // (command, id)
};

}  // namespace tamvirel::testing
