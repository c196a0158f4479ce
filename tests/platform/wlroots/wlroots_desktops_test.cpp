// The sway and wlroots backends on real compositors, through the composed window manager as the
// program uses it, observed from outside: swaymsg's get_tree on sway, the wlr toplevel protocol
// (what a taskbar sees) on every compositor of the table.
#include "platform/desktop/desktop_window_manager.h"
#include "platform/desktop/native_backends.h"
#include "platform/desktop/unix_socket.h"
#include "platform/sway/sway_commands.h"
#include "platform/wlroots/wlroots_backend.h"
#include "platform/x11/xcb_window_manager.h"
#include "support/wayland_desktop.h"
#include "wlr_toplevel_observer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tamvirel::testing {
namespace {

using desktop::DesktopWindowManager;
using std::chrono::milliseconds;

const std::string NativeTitle = "Árvíztűrő tükörfúrógép – natív ŐŰ";
const std::string XWaylandTitle = "xlogo: ékezetes ű";

bool IsSway(Compositor compositor) {
    return compositor == Compositor::Sway17 || compositor == Compositor::SwayNew;
}

// A window as swaymsg's get_tree shows it.
struct SwayNode {
    std::int64_t con_id = 0;
    std::string workspace;
    bool floating = false;
    bool visible = false;
    bool focused = false;
};

// The environment of a client of the desktop, set in the test's own process for the backend's
// probes, and put back as it was afterwards.
class ClientEnvironment {
  public:
    explicit ClientEnvironment(const WaylandDesktop& desktop) {
        Set("XDG_RUNTIME_DIR", desktop.runtime_dir().string());
        Set("WAYLAND_DISPLAY", desktop.wayland_display());
        Set("DISPLAY", desktop.x_display());
        Set("XAUTHORITY", desktop.xauthority());
        Set("SWAYSOCK", desktop.swaysock());
        Set("XDG_SESSION_TYPE", "wayland");
    }
    ~ClientEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// sway's window events on a connection of the test's own (sway-ipc(7), SUBSCRIBE): once the
// subscription is answered, no change of a window goes by unseen.
class SwayWindowEvents {
  public:
    explicit SwayWindowEvents(const std::string& socket) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        fd_ = desktop::ConnectUnixSocket(socket, deadline);
        const std::string payload = "[\"window\"]";
        std::string message = "i3-ipc";
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), 2};
        message.append(reinterpret_cast<const char*>(header), sizeof(header));
        message += payload;
        if (fd_ < 0 || !desktop::WriteAll(fd_, message.data(), message.size(), deadline) ||
            !Next(deadline)) {
            ADD_FAILURE() << "sway did not take the test's subscription";
        }
    }
    ~SwayWindowEvents() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Reads the next message; false when none comes by `deadline`.
    bool Next(desktop::Deadline deadline) {
        char header[14];
        std::uint32_t length = 0;
        if (fd_ < 0 || !desktop::ReadExact(fd_, header, sizeof(header), deadline)) {
            return false;
        }
        std::memcpy(&length, header + 6, sizeof(length));
        std::string payload(length, '\0');
        return desktop::ReadExact(fd_, payload.data(), length, deadline);
    }

  private:
    int fd_ = -1;
};

class WlrootsDesktopTest : public ::testing::TestWithParam<Compositor> {
  protected:
    void SetUp() override {
        if (const auto why = WaylandDesktop::Unavailable(GetParam())) {
            GTEST_SKIP() << *why;
        }
        desktop_ = std::make_unique<WaylandDesktop>(GetParam());
        environment_ = std::make_unique<ClientEnvironment>(*desktop_);
        observer_ = std::make_unique<WlrToplevelObserver>(desktop_->runtime_dir() /
                                                          desktop_->wayland_display());
    }

    // The window manager as the program composes it on this desktop.
    std::unique_ptr<DesktopWindowManager> OpenManager() {
        return std::make_unique<DesktopWindowManager>(
            x11::XcbWindowManager::Open(desktop_->x_display().c_str()),
            desktop::OpenNativeBackend());
    }

    static std::vector<std::pair<HWND, std::string>> List(DesktopWindowManager& manager) {
        std::vector<HWND> handles;
        manager.EnumWindows(
            [](HWND window, LPARAM extra) {
                reinterpret_cast<std::vector<HWND>*>(extra)->push_back(window);
                return true;
            },
            reinterpret_cast<LPARAM>(&handles));
        std::vector<std::pair<HWND, std::string>> listed;
        for (const HWND handle : handles) {
            char title[1025];
            const int length = manager.GetWindowTextA(handle, title, sizeof(title));
            if (length > 0) {
                listed.emplace_back(handle, std::string(title, length));
            }
        }
        return listed;
    }

    // The one listed window of that title; 0 when there is none or more than one.
    static HWND HandleOf(DesktopWindowManager& manager, const std::string& title) {
        HWND found = 0;
        for (const auto& [handle, listed] : List(manager)) {
            if (listed == title) {
                if (found != 0) {
                    return 0;
                }
                found = handle;
            }
        }
        return found;
    }

    // swaymsg's answer, as JSON.
    nlohmann::json Swaymsg(const std::vector<std::string>& arguments) {
        ChildProcess::Options options;
        options.argv = {"swaymsg", "-s", desktop_->swaysock(), "-r"};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.pipe_stdout = true;
        ChildProcess swaymsg(options);
        std::string out;
        while (const auto line = swaymsg.ReadLine(std::chrono::seconds(10))) {
            out += *line + "\n";
        }
        swaymsg.Wait(std::chrono::seconds(10));
        return nlohmann::json::parse(out, nullptr, false);
    }

    void SwayCommand(const std::string& command) {
        const nlohmann::json reply = Swaymsg({"--", command});
        ASSERT_TRUE(reply.is_array() && !reply.empty() && reply[0].value("success", false))
            << command << ": " << reply.dump();
    }

    // The window of that title in sway's tree, read through swaymsg; nullopt when there is
    // none or more than one.
    std::optional<SwayNode> SwayWindow(const std::string& title) {
        std::optional<SwayNode> found;
        int count = 0;
        const std::function<void(const nlohmann::json&, const std::string&, bool)> walk =
            [&](const nlohmann::json& node, const std::string& workspace, bool floating) {
                const std::string here =
                    node.value("type", "") == "workspace" ? node.value("name", "") : workspace;
                if (node.contains("shell") && node["name"].is_string() && node["name"] == title) {
                    ++count;
                    found = SwayNode{node["id"].get<std::int64_t>(), here, floating,
                                     node.value("visible", false), node.value("focused", false)};
                }
                for (const auto& child : node.value("nodes", nlohmann::json::array())) {
                    walk(child, here, floating && node.value("type", "") != "workspace");
                }
                for (const auto& child : node.value("floating_nodes", nlohmann::json::array())) {
                    walk(child, here, true);
                }
            };
        walk(Swaymsg({"-t", "get_tree"}), "", false);
        return count == 1 ? found : std::nullopt;
    }

    std::string FocusedWorkspace() {
        for (const auto& workspace : Swaymsg({"-t", "get_workspaces"})) {
            if (workspace.value("focused", false)) {
                return workspace.value("name", "");
            }
        }
        return {};
    }

    // The toplevel of that title once `condition` holds for it in the taskbar's view.
    bool WaitForToplevel(
        const std::string& title,
        const std::function<bool(const WlrToplevelObserver::Toplevel*)>& condition) {
        return observer_->WaitFor([&](const WlrToplevelObserver::Toplevels& toplevels) {
            return condition(WlrToplevelObserver::Find(toplevels, title));
        });
    }

    std::unique_ptr<WaylandDesktop> desktop_;
    std::unique_ptr<ClientEnvironment> environment_;
    std::unique_ptr<WlrToplevelObserver> observer_;
};

TEST_P(WlrootsDesktopTest, ListsEveryTargetOnceByteExact) {
    desktop_->StartNativeWindow(NativeTitle);
    desktop_->StartXWaylandWindow(XWaylandTitle);
    auto manager = OpenManager();
    ASSERT_NE(manager->native(), nullptr) << "no native backend chosen";
    ASSERT_NE(manager->x11(), nullptr);

    int native = 0;
    int xwayland = 0;
    for (const auto& [handle, title] : List(*manager)) {
        if (title == NativeTitle) {
            ++native;
            EXPECT_TRUE(desktop::IsNativeHandle(handle));
        } else if (title == XWaylandTitle) {
            ++xwayland;
            EXPECT_FALSE(desktop::IsNativeHandle(handle)) << "an XWayland window listed as native";
        }
    }
    EXPECT_EQ(native, 1);
    EXPECT_EQ(xwayland, 1);
}

// sway offers the wlr toplevel protocol too: without its IPC socket the wlroots backend is
// chosen, and there it must leave the XWayland toplevel to the X11 layer by itself, having only
// titles to go by.
// The cases that take sway's IPC: labwc has none, and runs the toplevel backend in every case.
class SwayDesktopTest : public WlrootsDesktopTest {};

TEST_P(SwayDesktopTest, TheToplevelBackendLeavesXWaylandWindowsToX11) {
    desktop_->StartNativeWindow(NativeTitle);
    desktop_->StartXWaylandWindow(XWaylandTitle);
    ::unsetenv("SWAYSOCK");
    auto manager = OpenManager();
    ASSERT_NE(dynamic_cast<wlroots::WlrootsBackend*>(manager->native()), nullptr);
    std::vector<std::pair<bool, std::string>> listed;
    for (const auto& [handle, title] : List(*manager)) {
        if (title == NativeTitle || title == XWaylandTitle) {
            listed.emplace_back(desktop::IsNativeHandle(handle), title);
        }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::pair<bool, std::string>>{{false, XWaylandTitle},
                                                                 {true, NativeTitle}}));
}

// Hide: the window leaves the screen, its program runs on; show: it is back, focused, on its
// workspace, floating or tiled as it was. sway: scratchpad (the taskbar still lists it);
// elsewhere: minimized.
TEST_P(WlrootsDesktopTest, HidesAndShowsANativeWindow) {
    const bool sway = IsSway(GetParam());
    for (const bool floating : sway ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
        SCOPED_TRACE(floating ? "floating" : "tiled");
        const std::string title = NativeTitle + (floating ? " lebegő" : " csempézett");
        ChildProcess& program = desktop_->StartNativeWindow(title);
        auto manager = OpenManager();
        const HWND handle = HandleOf(*manager, title);
        ASSERT_NE(handle, 0u);
        std::optional<SwayNode> before;
        if (sway) {
            before = SwayWindow(title);
            ASSERT_TRUE(before);
            if (floating) {
                SwayCommand("[con_id=" + std::to_string(before->con_id) + "] floating enable");
                before = SwayWindow(title);
            }
            ASSERT_EQ(before->floating, floating);
        }

        const auto hide_started = std::chrono::steady_clock::now();
        ASSERT_TRUE(manager->ShowWindow(handle, SW_HIDE));
        const auto hide_time = std::chrono::steady_clock::now() - hide_started;
        EXPECT_TRUE(program.Running());
        if (sway) {
            const auto hidden = SwayWindow(title);
            ASSERT_TRUE(hidden);
            EXPECT_EQ(hidden->workspace, "__i3_scratch");
            EXPECT_FALSE(hidden->visible);
            // What sway cannot do: a taskbar still lists it.
            EXPECT_TRUE(WaitForToplevel(title, [](const auto* t) { return t != nullptr; }));
        } else {
            EXPECT_TRUE(WaitForToplevel(title, [](const auto* t) { return t && t->minimized; }));
        }

        const auto show_started = std::chrono::steady_clock::now();
        ASSERT_TRUE(manager->ShowWindow(handle, SW_SHOW));
        const auto show_time = std::chrono::steady_clock::now() - show_started;
        if (sway) {
            const auto shown = SwayWindow(title);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->workspace, before->workspace);
            EXPECT_EQ(shown->floating, floating);
            EXPECT_TRUE(shown->visible);
            EXPECT_TRUE(shown->focused);
        } else {
            EXPECT_TRUE(WaitForToplevel(
                title, [](const auto* t) { return t && !t->minimized && t->activated; }));
        }
        RecordProperty(
            std::string(floating ? "floating" : "tiled") + "_hide_us",
            std::to_string(
                std::chrono::duration_cast<std::chrono::microseconds>(hide_time).count()));
        RecordProperty(
            std::string(floating ? "floating" : "tiled") + "_show_us",
            std::to_string(
                std::chrono::duration_cast<std::chrono::microseconds>(show_time).count()));
        program.Stop();
    }
}

// The XWayland window stays the X11 layer's: its withdrawal takes it out of the taskbar's list.
TEST_P(WlrootsDesktopTest, HidesTheXWaylandWindowThroughX11) {
    desktop_->StartXWaylandWindow(XWaylandTitle);
    auto manager = OpenManager();
    const HWND handle = HandleOf(*manager, XWaylandTitle);
    ASSERT_NE(handle, 0u);
    ASSERT_FALSE(desktop::IsNativeHandle(handle));
    ASSERT_TRUE(manager->ShowWindow(handle, SW_HIDE));
    EXPECT_TRUE(WaitForToplevel(XWaylandTitle, [](const auto* t) { return t == nullptr; }));
    ASSERT_TRUE(manager->ShowWindow(handle, SW_SHOW));
    EXPECT_TRUE(WaitForToplevel(XWaylandTitle, [](const auto* t) { return t != nullptr; }));
}

// A window that closed after its listing: hiding or showing it changes nothing and fails.
TEST_P(WlrootsDesktopTest, AVanishedWindowChangesNothing) {
    const std::string gone = NativeTitle + " bezárul";
    const std::string stays = NativeTitle + " marad";
    ChildProcess& closing = desktop_->StartNativeWindow(gone);
    desktop_->StartNativeWindow(stays);
    auto manager = OpenManager();
    const HWND handle = HandleOf(*manager, gone);
    ASSERT_NE(handle, 0u);
    closing.Stop();
    ASSERT_TRUE(WaitForToplevel(gone, [](const auto* t) { return t == nullptr; }));
    const std::optional<SwayNode> before = IsSway(GetParam()) ? SwayWindow(stays) : std::nullopt;

    EXPECT_FALSE(manager->ShowWindow(handle, SW_HIDE));
    EXPECT_FALSE(manager->ShowWindow(handle, SW_SHOW));

    const auto toplevels = observer_->Now();
    const auto* other = WlrToplevelObserver::Find(toplevels, stays);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->minimized);
    if (IsSway(GetParam())) {
        const auto after = SwayWindow(stays);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(after->workspace, before->workspace);
        EXPECT_EQ(after->visible, before->visible);
        EXPECT_EQ(after->focused, before->focused);
    }
}

// Workspace names that would be commands, variables or criteria if put into a command as they
// stand: the window goes back to exactly that workspace, and nothing else runs. A name that no
// argument can give exactly (a backslash) brings it back on the focused workspace.
TEST_P(SwayDesktopTest, ShowsBackOntoHostileWorkspaceNames) {
    const std::filesystem::path canary = desktop_->runtime_dir() / "canary";
    const std::string touch = "exec touch " + canary.string();
    const struct {
        std::string name;
        bool exact;
    } cases[] = {
        {"a; " + touch, true},  {"\"; " + touch + "; \"", true},
        {"a, " + touch, true},  {"[con_id=1] kill", true},
        {"$mod és $$", true},   {"'\"'", true},
        {" Munka: ő ű ", true}, {"number 7", true},
        {"back\\slash", false},
    };
    SwayCommand("set $mod Mod4");
    ChildProcess& program = desktop_->StartNativeWindow(NativeTitle);
    auto manager = OpenManager();
    const HWND handle = HandleOf(*manager, NativeTitle);
    ASSERT_NE(handle, 0u);
    const auto window = SwayWindow(NativeTitle);
    ASSERT_TRUE(window);
    const std::string criteria = "[con_id=" + std::to_string(window->con_id) + "] ";
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.name + "]");
        // The workspace is made by renaming the window's own, so that sway is the judge of what
        // name it got.
        SwayCommand(criteria + "focus");
        SwayCommand("rename workspace to " +
                    sway::QuoteWorkspaceName(c.name).value_or("\"" + c.name + "\""));
        ASSERT_EQ(SwayWindow(NativeTitle)->workspace, c.name);
        ASSERT_TRUE(manager->ShowWindow(handle, SW_HIDE));
        SwayCommand("workspace elsewhere");
        ASSERT_TRUE(manager->ShowWindow(handle, SW_SHOW));
        const auto shown = SwayWindow(NativeTitle);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->workspace, c.exact ? c.name : "elsewhere");
        EXPECT_TRUE(shown->focused);
        EXPECT_TRUE(program.Running());
        EXPECT_FALSE(std::filesystem::exists(canary));
    }
}

// The road of use on sway, with the real program and real keys: the program is an X11 client on
// sway's XWayland, so its keys go through XTEST there. "Programok listázása", the native
// window's line, "Eltüntet": it is in the scratchpad, its program running; "Megjelenít": it is
// back on its workspace, focused.
// The program's window is given the focus through sway's IPC.
TEST_P(SwayDesktopTest, RoadOfUseWithTheProgramAndRealKeys) {
    // First in any collation, so that it is the first line.
    const std::string title = "AAA " + NativeTitle;
    ChildProcess& target = desktop_->StartNativeWindow(title);
    const auto before = SwayWindow(title);
    ASSERT_TRUE(before);
    ChildProcess& program = desktop_->Start(
        {.argv = {desktop_->Runnable(TAMVIREL_PROGRAM)}, .env = {}, .capture_stderr = true});
    ASSERT_TRUE(desktop_->WaitForToplevels([](const std::vector<std::string>& titles) {
        return std::find(titles.begin(), titles.end(), "Tamvirel v0.9") != titles.end();
    })) << program.Stderr();

    // Each batch of keys goes to the program's main window, given the focus first, as a person
    // clicks on a window before typing into it.
    const auto press = [&](std::vector<std::string> keys) {
        SwayCommand("[title=\"^Tamvirel v0\\.9$\"] focus");
        ChildProcess::Options options;
        options.argv = {"xdotool", "key", "--delay", "20"};
        options.argv.insert(options.argv.end(), keys.begin(), keys.end());
        options.env = {"DISPLAY=" + desktop_->x_display(), "XAUTHORITY=" + desktop_->xauthority()};
        options.capture_stderr = true;
        ChildProcess xdotool(options);
        EXPECT_EQ(xdotool.Wait(std::chrono::seconds(10)), 0) << xdotool.Stderr();
    };
    // Waits on sway's window events until the window is as `condition` wants it.
    const auto wait_for = [&](const std::function<bool(const SwayNode&)>& condition) {
        SwayWindowEvents events(desktop_->swaysock());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto window = SwayWindow(title);
            if (window && condition(*window)) {
                return true;
            }
            if (!events.Next(deadline)) {
                return false;
            }
        }
    };

    // Focus starts on "Programok listázása"; Tab goes to the list, Home selects its first line,
    // Tab goes on to "Eltüntet".
    press({"space", "Tab", "Home", "Tab", "space"});
    EXPECT_TRUE(wait_for([](const SwayNode& w) { return w.workspace == "__i3_scratch"; }))
        << program.Stderr();
    EXPECT_TRUE(target.Running());
    // From "Eltüntet", Tab goes to "Megjelenít".
    press({"Tab", "space"});
    EXPECT_TRUE(wait_for([&](const SwayNode& w) {
        return w.workspace == before->workspace && w.visible && w.focused && !w.floating;
    }));
    EXPECT_TRUE(program.Running()) << program.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Compositors, WlrootsDesktopTest,
                         ::testing::Values(Compositor::Sway17, Compositor::SwayNew,
                                           Compositor::Labwc),
                         CompositorTestName<::testing::TestParamInfo<Compositor>>);
INSTANTIATE_TEST_SUITE_P(Compositors, SwayDesktopTest,
                         ::testing::Values(Compositor::Sway17, Compositor::SwayNew),
                         CompositorTestName<::testing::TestParamInfo<Compositor>>);

}  // namespace
}  // namespace tamvirel::testing
