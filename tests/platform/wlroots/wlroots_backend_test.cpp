// The wlroots backend's bounded round trips, against a peer that is not a compositor.
#include "platform/wlroots/wlroots_backend.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace tamvirel::wlroots {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds Timeout{300};

// The peer reads the registry request and then, as the case says, never answers, hangs up,
// or answers with bytes that are no Wayland message. None of them is a backend, and none
// holds the probe beyond its bound.
TEST(WlrootsBackend, APeerThatIsNoCompositorIsNoBackend) {
    const struct {
        const char* label;
        bool hang_up;
        std::string_view garbage;
    } cases[] = {
        {"silent", false, {}},
        {"hangs up", true, {}},
        {"garbage", false, std::string_view("\x01\x00\x00\x00\xff\xff\xff\xff not wayland", 20)},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        if (c.hang_up) {
            ::close(fds[1]);
            fds[1] = -1;
        } else if (!c.garbage.empty()) {
            ASSERT_GT(::write(fds[1], c.garbage.data(), c.garbage.size()), 0);
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(WlrootsBackend::Open(fds[0], nullptr, Timeout), nullptr) << c.label;
        EXPECT_LT(std::chrono::steady_clock::now() - started, Timeout * 10) << c.label;
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
}

TEST(WlrootsBackend, NoWaylandSocketIsNoBackend) {
    const char* saved = std::getenv("WAYLAND_DISPLAY");
    const std::string old = saved != nullptr ? saved : "";
    ::setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-9", 1);
    EXPECT_EQ(OpenWlrootsBackend(), nullptr);
    if (saved != nullptr) {
        ::setenv("WAYLAND_DISPLAY", old.c_str(), 1);
    } else {
        ::unsetenv("WAYLAND_DISPLAY");
    }
}

}  // namespace
}  // namespace tamvirel::wlroots
