// Hiding and showing windows under every manager of the test desktop, watched from another client.
#include "platform/x11/show_state.h"

#include "platform/x11/xcb_reply.h"
#include "support/child_process.h"
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tamvirel::x11 {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kManagers;
using testing::Manager;
using testing::ManagerName;
using testing::WindowClient;
using testing::XObserver;
using testing::XServer;
using MapState = XObserver::MapState;

using x11::Reply;

// EWMH properties read, and requests made, from the observer's connection, as a pager does.
class Pager {
  public:
    explicit Pager(XObserver& observer) : observer_(observer), xcb_(observer.connection()) {}

    xcb_atom_t Atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            xcb_, xcb_intern_atom(xcb_, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::vector<std::uint32_t> Values(std::uint32_t window, const char* name) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            xcb_, xcb_get_property(xcb_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (!reply || reply->format != 32) {
            return {};
        }
        const auto* begin = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        return {begin, begin + xcb_get_property_value_length(reply.get()) / 4};
    }
    std::optional<std::uint32_t> Cardinal(std::uint32_t window, const char* name) {
        const std::vector<std::uint32_t> values = Values(window, name);
        return values.empty() ? std::nullopt : std::optional(values.front());
    }

    // The window's _NET_WM_STATE without the states a manager gives and takes by itself.
    std::set<std::uint32_t> States(std::uint32_t window) {
        std::set<std::uint32_t> states;
        for (const std::uint32_t state : Values(window, "_NET_WM_STATE")) {
            if (state != Atom("_NET_WM_STATE_HIDDEN") && state != Atom("_NET_WM_STATE_FOCUSED")) {
                states.insert(state);
            }
        }
        return states;
    }
    bool Supports(const char* name) {
        const std::vector<std::uint32_t> supported = Values(observer_.root(), "_NET_SUPPORTED");
        return std::find(supported.begin(), supported.end(), Atom(name)) != supported.end();
    }

    // EWMH client messages to the root, from a pager (source indication 2).
    void Request(std::uint32_t window, const char* type, std::uint32_t d0, std::uint32_t d1 = 0,
                 std::uint32_t d2 = 0, std::uint32_t d3 = 0) {
        observer_.RequestOfManager(window, type, d0, d1, d2, d3);
    }
    void AddStates(std::uint32_t window, const char* first, const char* second = nullptr) {
        Request(window, "_NET_WM_STATE", 1, Atom(first), second ? Atom(second) : 0, 2);
    }

  private:
    XObserver& observer_;
    xcb_connection_t* xcb_;
};

enum class Kind { Normal, Minimized, OtherDesktop, Maximized, Sticky };

struct Case {
    const char* name;
    Kind kind;
};

const Case kCases[] = {
    {"Normal", Kind::Normal},
    {"Minimized", Kind::Minimized},
    {"OtherDesktop", Kind::OtherDesktop},
    {"Maximized", Kind::Maximized},
    {"Sticky", Kind::Sticky},
};

// One window of the tests' client, brought into a case's state under one manager, hidden and
// shown by ShowState over a connection of its own, and watched by the observer.
class HideAndShow : public ::testing::TestWithParam<std::tuple<Manager, Case>> {
  protected:
    Manager manager() const { return std::get<0>(GetParam()); }
    Kind kind() const { return std::get<1>(GetParam()).kind; }
    bool Managed() const { return manager() != Manager::None; }
    bool HasDesktops() { return Managed() && pager.Supports("_NET_NUMBER_OF_DESKTOPS"); }

    void TearDown() override {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }

    // Runs a command-line tool of the manager (i3-msg, herbstclient) on the private display.
    void Tool(std::vector<std::string> argv) {
        ChildProcess tool({.argv = std::move(argv), .env = server.Env(), .capture_stderr = true});
        ASSERT_EQ(tool.Wait(10s), 0) << tool.Stderr();
    }

    std::optional<std::uint32_t> CurrentDesktop() {
        return pager.Cardinal(observer.root(), "_NET_CURRENT_DESKTOP");
    }

    // Moves the window to desktop 1 (i3: workspace 9, which i3 makes as it goes).
    void MoveToOtherDesktop(std::uint32_t window) {
        if (manager() == Manager::I3) {
            Tool({"i3-msg", "[id=" + std::to_string(window) + "] move container to workspace 9"});
        } else {
            pager.Request(window, "_NET_WM_DESKTOP", 1, 2);
        }
        ASSERT_TRUE(XObserver::WaitUntil([&] {
            const auto desktop = pager.Cardinal(window, "_NET_WM_DESKTOP");
            return desktop && desktop != CurrentDesktop() &&
                   observer.GetMapState(window) != MapState::Viewable;
        })) << "the window did not move to another desktop";
    }

    void SwitchDesktop(std::uint32_t desktop) {
        if (manager() == Manager::I3) {
            // i3 numbers its workspaces' desktops in the order they exist.
            // and drops an empty one it leaves; i3-msg answers once i3 has switched.
            Tool({"i3-msg", desktop == 0 ? "workspace 1" : "workspace 9"});
            return;
        }
        pager.Request(observer.root(), "_NET_CURRENT_DESKTOP", desktop, XCB_CURRENT_TIME);
        ASSERT_TRUE(XObserver::WaitUntil([&] { return CurrentDesktop() == desktop; }))
            << "the manager did not switch to desktop " << desktop;
    }

    // The root's child above the window: its frame under a reparenting manager, else itself.
    std::uint32_t Frame(std::uint32_t window) {
        std::uint32_t frame = window;
        for (std::uint32_t parent = observer.Parent(frame);
             parent != 0 && parent != observer.root(); parent = observer.Parent(frame)) {
            frame = parent;
        }
        return frame;
    }

    XServer server{{.manager = manager()}};
    WindowClient client{server.display()};
    XObserver observer{server.display()};
    Pager pager{observer};
    xcb_connection_t* connection = xcb_connect(server.display().c_str(), nullptr);
};

TEST_P(HideAndShow, HidesUntilTheManagerLetsGoAndShowsTheWindowAsItWas) {
    const std::uint32_t window = client.CreateTitled("hidden and shown");
    ASSERT_TRUE(XObserver::WaitUntil([&] {
        return observer.GetMapState(window) == MapState::Viewable &&
               (!Managed() || observer.WmState(window) == 1u) &&
               (!testing::KeepsClientList(manager()) || observer.InClientList(window));
    }));

    switch (kind()) {
        case Kind::Normal:
            break;
        case Kind::Minimized:
            if (!Managed() || manager() == Manager::I3) {
                GTEST_SKIP() << ManagerName(manager()) << " does not iconify windows";
            }
            client.Iconify(window);
            ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.WmState(window) == 3u; }));
            break;
        case Kind::OtherDesktop:
            if (!HasDesktops()) {
                GTEST_SKIP() << ManagerName(manager()) << " has no desktops";
            }
            if (manager() == Manager::Herbstluftwm) {
                Tool({"herbstclient", "add", "second"});  // it starts with one tag only
                ASSERT_TRUE(XObserver::WaitUntil([&] {
                    return pager.Cardinal(observer.root(), "_NET_NUMBER_OF_DESKTOPS") == 2u;
                }));
            }
            if (manager() == Manager::I3) {
                // i3 drops a workspace once it is empty: another window keeps workspace 9.
                const std::uint32_t other = client.CreateTitled("keeps workspace 9");
                ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.InClientList(other); }));
                MoveToOtherDesktop(other);
            }
            MoveToOtherDesktop(window);
            break;
        case Kind::Maximized:
            if (!Managed() || !pager.Supports("_NET_WM_STATE_MAXIMIZED_VERT")) {
                GTEST_SKIP() << ManagerName(manager()) << " does not maximize windows";
            }
            pager.AddStates(window, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
            ASSERT_TRUE(XObserver::WaitUntil([&] { return pager.States(window).size() == 2; }));
            break;
        case Kind::Sticky:
            if (!Managed() || !pager.Supports("_NET_WM_STATE_STICKY")) {
                GTEST_SKIP() << ManagerName(manager()) << " has no sticky windows";
            }
            pager.AddStates(window, "_NET_WM_STATE_STICKY");
            ASSERT_TRUE(XObserver::WaitUntil([&] { return pager.States(window).size() == 1; }));
            break;
    }
    const std::set<std::uint32_t> states = pager.States(window);
    const std::optional<std::uint32_t> desktop = pager.Cardinal(window, "_NET_WM_DESKTOP");
    const std::optional<std::uint32_t> current = CurrentDesktop();
    const std::uint32_t old_frame = Frame(window);

    ShowState show_state(connection);
    const auto start = std::chrono::steady_clock::now();
    const Withdrawal withdrawal = show_state.Hide(window);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::cout << "[ " << ManagerName(manager()) << " " << std::get<1>(GetParam()).name
              << " ] hidden in " << took.count() << " ms, withdrawal: "
              << (withdrawal == Withdrawal::Unmanaged   ? "unmanaged"
                  : withdrawal == Withdrawal::Confirmed ? "confirmed"
                  : withdrawal == Withdrawal::Moved     ? "moved to this desktop"
                  : withdrawal == Withdrawal::Remapped  ? "remapped"
                                                        : "not confirmed")
              << std::endl;
    EXPECT_EQ(withdrawal, Managed() ? withdrawal : Withdrawal::Unmanaged);
    EXPECT_NE(withdrawal, Withdrawal::Unconfirmed);
    EXPECT_NE(withdrawal, Withdrawal::NoWindow);
    // Hiding a hidden window changes nothing, and keeps what the first hide saved.
    EXPECT_EQ(show_state.Hide(window), Managed() ? Withdrawal::Confirmed : Withdrawal::Unmanaged);

    const auto expect_hidden = [&](const char* when) {
        EXPECT_EQ(observer.GetMapState(window), MapState::Unmapped) << when;
        EXPECT_NE(observer.WmState(window), 1u) << when;
        EXPECT_NE(observer.WmState(window), 3u) << when;
        EXPECT_FALSE(observer.InClientList(window)) << when;
        EXPECT_EQ(observer.Parent(window), observer.root()) << "still framed " << when;
        EXPECT_NE(observer.GetMapState(old_frame), MapState::Viewable) << "empty frame " << when;
    };
    expect_hidden("once hidden");
    EXPECT_TRUE(client.process().Running());
    if (HasDesktops() && current) {
        // On its own desktop (or another one), then back: it stays hidden.
        const std::uint32_t elsewhere = desktop && *desktop != *current && *desktop != 0xFFFFFFFFu
                                            ? *desktop
                                            : (*current == 0 ? 1 : 0);
        const std::optional<std::uint32_t> desktops =
            pager.Cardinal(observer.root(), "_NET_NUMBER_OF_DESKTOPS");
        // i3 makes a workspace as it switches to it; herbstluftwm starts with one tag only.
        if (manager() == Manager::I3 || elsewhere < desktops.value_or(0)) {
            SwitchDesktop(elsewhere);
            EXPECT_FALSE(XObserver::WaitUntil(
                [&] { return observer.GetMapState(window) != MapState::Unmapped; }, 300ms))
                << "back on desktop " << elsewhere;
            expect_hidden("after a desktop switch");
            SwitchDesktop(*current);
        }
    }

    EXPECT_TRUE(show_state.Show(window));
    std::optional<std::uint32_t> expected_desktop = desktop;
    if (desktop && current && *desktop != *current && *desktop != 0xFFFFFFFFu) {
        // Back on its own desktop, where the user finds it.
        ASSERT_TRUE(XObserver::WaitUntil([&] {
            return pager.Cardinal(window, "_NET_WM_DESKTOP") == desktop;
        })) << "not back on desktop "
            << *desktop << " but on " << pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(99);
        SwitchDesktop(*desktop);
        if (manager() == Manager::I3) {
            // i3 numbers the workspaces that exist: with workspace 1 empty and left, workspace 9
            // is desktop 0.
            expected_desktop = CurrentDesktop();
        }
    }
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer.GetMapState(window) == MapState::Viewable &&
               (!Managed() || observer.WmState(window) == 1u) &&
               (!testing::KeepsClientList(manager()) || observer.InClientList(window));
    })) << "not shown: desktop "
        << pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(99) << " of " << desktop.value_or(99)
        << ", current " << CurrentDesktop().value_or(99);
    // Showing a shown window changes nothing.
    EXPECT_TRUE(show_state.Show(window));
    const std::uint32_t frame = Frame(window);
    EXPECT_EQ(observer.GetMapState(frame), MapState::Viewable);
    if (old_frame != frame) {
        EXPECT_NE(observer.GetMapState(old_frame), MapState::Viewable) << "an empty frame is left";
    }
    if (Managed()) {
        EXPECT_TRUE(XObserver::WaitUntil([&] {
            return pager.States(window) == states &&
                   pager.Cardinal(window, "_NET_WM_DESKTOP") == expected_desktop;
        })) << "the state before the hide is lost: "
            << pager.States(window).size() << " states of " << states.size() << ", desktop "
            << pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(99) << " of "
            << desktop.value_or(99);
    }
    EXPECT_EQ(pager.Values(window, "_TAMVIREL_SAVED_STATE").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Desktops, HideAndShow,
                         ::testing::Combine(::testing::ValuesIn(kManagers),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Manager, Case>>& info) {
                             return std::string(ManagerName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A window closed while hidden: showing it changes nothing and prints nothing, whatever the
// manager.
class ClosedWhileHidden : public ::testing::TestWithParam<Manager> {};

TEST_P(ClosedWhileHidden, ShowingItChangesNothing) {
    XServer server({.manager = GetParam()});
    WindowClient client(server.display());
    XObserver observer(server.display());
    const std::uint32_t steady = client.CreateTitled("steady");
    const std::uint32_t window = client.CreateTitled("closed while hidden");
    ASSERT_TRUE(XObserver::WaitUntil([&] {
        return observer.GetMapState(window) == MapState::Viewable &&
               observer.GetMapState(steady) == MapState::Viewable &&
               (GetParam() == Manager::None || observer.WmState(window) == 1u);
    }));
    xcb_connection_t* connection = xcb_connect(server.display().c_str(), nullptr);
    ::testing::internal::CaptureStderr();
    {
        ShowState show_state(connection);
        EXPECT_NE(show_state.Hide(window), Withdrawal::NoWindow);
        client.Destroy(window);
        EXPECT_FALSE(show_state.Show(window));
        EXPECT_EQ(show_state.Hide(window), Withdrawal::NoWindow);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(xcb_connection_has_error(connection), 0);
    xcb_disconnect(connection);
    EXPECT_EQ(observer.GetMapState(steady), MapState::Viewable);
    EXPECT_EQ(observer.GetMapState(window), MapState::Gone);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ClosedWhileHidden, ::testing::ValuesIn(kManagers),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                             return std::string(ManagerName(info.param));
                         });

}  // namespace
}  // namespace tamvirel::x11
