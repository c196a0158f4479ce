// What a wlroots taskbar sees: the toplevels of the wlr foreign-toplevel protocol with their
// minimized and activated states, read on a connection of the test's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tamvirel::testing {

class WlrToplevelObserver {
  public:
    struct Toplevel {
        std::string title;
        bool minimized = false;
        bool activated = false;
    };
    using Toplevels = std::vector<Toplevel>;

    // Connects to the compositor's socket and reads its toplevels; throws std::runtime_error
    // when it does not offer the protocol or does not answer within a bound.
    explicit WlrToplevelObserver(const std::filesystem::path& socket);
    ~WlrToplevelObserver();

    // The toplevels as of one bounded round trip.
    Toplevels Now();
    // Waits, reading the compositor's events as they come, until `condition` holds; false when
    // it does not within `timeout`.
    bool WaitFor(const std::function<bool(const Toplevels&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The toplevel of that title; nullptr when there is none or more than one.
    static const Toplevel* Find(const Toplevels& toplevels, const std::string& title);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace tamvirel::testing
