// The fixture of the tests that run the program: one test desktop per case, the program on it,
// and short names for the desktop's parts and for what the cases wait for.
#pragma once

#include "support/test_desktop.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tamvirel::testing {

// The desktop starts with the fixture (a test parameter may choose its manager: the fixture's
// constructor may call GetParam()) and ends with it, the program first.
class ProgramOnDesktop {
  protected:
    explicit ProgramOnDesktop(Manager manager = Manager::None)
        : desktop_(manager),
          observer_(desktop_.observer()),
          client_(desktop_.client()),
          user_(desktop_.user()) {}

    // Starts build/tamvirel with `args` and `env` (TestDesktop::StartProgram) and waits for its
    // main window; a fatal failure of the case when it does not appear.
    void StartProgram(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
        const bool started = desktop_.StartProgram(std::move(args), std::move(env));
        program_ = &desktop_.program();
        main_ = desktop_.main_window();
        ASSERT_TRUE(started) << "the main window did not appear: " << program_->Stderr();
    }

    std::uint32_t CreateShown(const std::string& title) { return desktop_.CreateShown(title); }
    bool Managed() const { return desktop_.Managed(); }
    bool IsShown(std::uint32_t window) { return desktop_.IsShown(window); }
    bool IsHidden(std::uint32_t window) { return desktop_.IsHidden(window); }
    bool WaitShown(std::uint32_t window) { return desktop_.WaitShown(window); }
    bool WaitHidden(std::uint32_t window) { return desktop_.WaitHidden(window); }
    // Shown by the program's show command, which under a manager also asks for the window to be
    // activated (EWMH _NET_ACTIVE_WINDOW). The manager may do that a moment after mapping it;
    // waiting for it keeps it from taking the focus in the middle of the next keys.
    bool WaitShownByProgram(std::uint32_t window) {
        return WaitShown(window) && desktop_.WaitActivated(window);
    }
    bool NoErrorBox() { return !desktop_.ErrorBoxShown(); }
    static std::string AppTitle() { return TestDesktop::ProgramTitle(); }
    void CloseAndExpectNormalEnd() { desktop_.CloseAndExpectNormalEnd(); }
    // Expects the program to end with status 0, having written nothing at all to stderr.
    void ExpectNormalEndInSilence() {
        desktop_.ExpectNormalEnd();
        EXPECT_EQ(program_->Stderr(), "");
    }

    // The main window's outer window: the manager's frame, or the window itself without one.
    std::uint32_t Outer() { return Managed() ? observer_.Parent(main_) : main_; }
    // Where the outer window is; 0,0 when it is gone.
    XObserver::Geometry OuterGeometry() {
        return observer_.GeometryOf(Outer()).value_or(XObserver::Geometry{});
    }

    TestDesktop desktop_;
    XObserver& observer_;
    WindowClient& client_;
    DesktopUser& user_;
    ChildProcess* program_ = nullptr;
    std::uint32_t main_ = 0;
};

}  // namespace tamvirel::testing
