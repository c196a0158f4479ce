// Checks that every Wayland compositor of the table comes up headless, shows a native Qt window
// and an XWayland one in its own toplevel view, and leaves no process behind.
#include "support/wayland_desktop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace tamvirel::testing {
namespace {

class WaylandDesktopTest : public ::testing::TestWithParam<Compositor> {};

std::size_t Count(const std::vector<std::string>& titles, const std::string& title) {
    return static_cast<std::size_t>(std::count(titles.begin(), titles.end(), title));
}

TEST_P(WaylandDesktopTest, ShowsNativeAndXWaylandWindowsAndEndsWithNothingLeft) {
    if (const auto why = WaylandDesktop::Unavailable(GetParam())) {
        GTEST_SKIP() << *why;
    }
    const std::string native_title = "Árvíztűrő tükörfúrógép – ablak";
    const std::string x_title = "xlogo on XWayland";

    std::vector<pid_t> processes;
    std::string mark;
    std::filesystem::path runtime_dir;
    auto ending = std::chrono::steady_clock::now();
    {
        WaylandDesktop desktop(GetParam());
        std::cout << CompositorName(GetParam()) << " came up in " << desktop.start_time().count()
                  << " ms: WAYLAND_DISPLAY=" << desktop.wayland_display()
                  << " DISPLAY=" << desktop.x_display() << "\n";
        RecordProperty("start_ms", std::to_string(desktop.start_time().count()));
        EXPECT_FALSE(desktop.wayland_display().empty());
        EXPECT_FALSE(desktop.x_display().empty());
        EXPECT_EQ(desktop.swaysock().empty(),
                  GetParam() != Compositor::Sway17 && GetParam() != Compositor::SwayNew);

        ChildProcess& native = desktop.StartNativeWindow(native_title);
        ChildProcess& xlogo = desktop.StartXWaylandWindow(x_title);
        const std::vector<std::string> titles = desktop.ToplevelTitles();
        EXPECT_EQ(Count(titles, native_title), 1u) << ::testing::PrintToString(titles);
        EXPECT_EQ(Count(titles, x_title), 1u) << ::testing::PrintToString(titles);

        // A window that closes leaves the compositor's view.
        xlogo.Stop();
        EXPECT_TRUE(desktop.WaitForToplevels([&](const auto& now) {
            return Count(now, x_title) == 0 && Count(now, native_title) == 1;
        })) << ::testing::PrintToString(desktop.ToplevelTitles());
        EXPECT_TRUE(native.Running());
        EXPECT_TRUE(desktop.Alive()) << desktop.Log();

        mark = desktop.mark();
        runtime_dir = desktop.runtime_dir();
        processes = WaylandDesktop::MarkedProcesses(mark);
        // The compositor, its XWayland, the bus and the native window at least.
        EXPECT_GE(processes.size(), 4u);
        ending = std::chrono::steady_clock::now();
    }
    std::cout << CompositorName(GetParam()) << " ended in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - ending)
                     .count()
              << " ms\n";
    EXPECT_TRUE(WaylandDesktop::MarkedProcesses(mark).empty());
    for (const pid_t pid : processes) {
        // Not even a zombie: kill(pid, 0) succeeds on one until it is reaped.
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " remains";
    }
    EXPECT_FALSE(std::filesystem::exists(runtime_dir));
}

class DeadDesktopTest : public ::testing::TestWithParam<Compositor> {};

// A compositor that dies under a test is the desktop's failure, reported with its log, and the
// rest of its desktop still goes. One row for each way its view is read (Plasma, the Shell, wlr).
TEST_P(DeadDesktopTest, IsReportedWithItsLogAndLeavesNothing) {
    if (const auto why = WaylandDesktop::Unavailable(GetParam())) {
        GTEST_SKIP() << *why;
    }
    std::string mark;
    {
        WaylandDesktop desktop(GetParam());
        desktop.StartNativeWindow("Árvíztűrő");
        mark = desktop.mark();
        ::kill(desktop.compositor_pid(), SIGKILL);
        try {
            desktop.WaitForToplevels([](const auto&) { return false; }, std::chrono::seconds(10));
            ADD_FAILURE() << "no failure reported";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(CompositorName(GetParam()) + " ended"),
                      std::string::npos)
                << error.what();
        }
        EXPECT_FALSE(desktop.Alive());
    }
    EXPECT_TRUE(WaylandDesktop::MarkedProcesses(mark).empty());
}

// A desktop whose tests' process died without ending it (a sanitizer's abort, a runner's
// timeout) is ended by the next desktop that starts: its processes and its runtime directory.
TEST(AbandonedDesktopTest, IsEndedByTheNextDesktop) {
    if (const auto why = WaylandDesktop::Unavailable(Compositor::Sway17)) {
        GTEST_SKIP() << *why;
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t tests = ::fork();
    ASSERT_GE(tests, 0);
    if (tests == 0) {
        // A tests' process that starts a desktop and dies at once, running no destructor.
        ::close(pipe_fds[0]);
        try {
            WaylandDesktop desktop(Compositor::Sway17);
            const std::string line = desktop.mark() + "\n";
            (void)!::write(pipe_fds[1], line.data(), line.size());
            ::_exit(0);
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string mark;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
        mark += c;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(tests, &status, 0);
    ASSERT_FALSE(mark.empty()) << "the abandoned desktop did not start";
    const std::filesystem::path runtime_dir = mark.substr(mark.find(':') + 1);
    ASSERT_TRUE(std::filesystem::exists(runtime_dir));

    WaylandDesktop next(Compositor::Sway17);
    EXPECT_TRUE(WaylandDesktop::MarkedProcesses(mark).empty());
    EXPECT_FALSE(std::filesystem::exists(runtime_dir));
}

INSTANTIATE_TEST_SUITE_P(Compositors, DeadDesktopTest,
                         ::testing::Values(Compositor::Kwin5, Compositor::Gnome43,
                                           Compositor::Sway17),
                         CompositorTestName<::testing::TestParamInfo<Compositor>>);

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandDesktopTest, ::testing::ValuesIn(AllCompositors()),
                         CompositorTestName<::testing::TestParamInfo<Compositor>>);

}  // namespace
}  // namespace tamvirel::testing
