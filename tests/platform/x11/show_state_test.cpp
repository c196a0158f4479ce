// Hiding and showing windows under every manager of the test desktop, watched from another client.
#include "platform/x11/show_state.h"

#include "platform/x11/xcb_window_manager.h"
#include "platform/xcb/atoms.h"
#include "platform/xcb/reply.h"
#include "support/child_process.h"
#include "support/held_manager.h"
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"
#include "support/x_wait.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <poll.h>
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

using xcb::Reply;

// EWMH properties read, and requests made, from the observer's connection, as a pager does.
class Pager {
  public:
    explicit Pager(XObserver& observer) : observer_(observer), xcb_(observer.connection()) {}

    xcb_atom_t Atom(const char* name) { return xcb::InternAtom(xcb_, name); }

    std::vector<std::uint32_t> Values(std::uint32_t window, const char* name) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            xcb_, xcb_get_property(xcb_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        const std::span<const std::uint32_t> items = xcb::Items32(reply.get());
        return {items.begin(), items.end()};
    }
    std::optional<std::uint32_t> Cardinal(std::uint32_t window, const char* name) {
        const std::vector<std::uint32_t> values = Values(window, name);
        return values.empty() ? std::nullopt : std::optional(values.front());
    }

    // The window's _NET_WM_STATE without the states a manager gives and takes by itself (KWin
    // writes its older name of ABOVE, _NET_WM_STATE_STAYS_ON_TOP, beside it).
    std::set<std::uint32_t> States(std::uint32_t window) {
        std::set<std::uint32_t> states;
        for (const std::uint32_t state : Values(window, "_NET_WM_STATE")) {
            if (state != Atom("_NET_WM_STATE_HIDDEN") && state != Atom("_NET_WM_STATE_FOCUSED") &&
                state != Atom("_NET_WM_STATE_STAYS_ON_TOP")) {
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

enum class Kind { Normal, Minimized, OtherDesktop, Maximized, Sticky, Withdrawn };

struct Case {
    const char* name;
    Kind kind;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"Normal", Kind::Normal},
    {"Minimized", Kind::Minimized},
    {"OtherDesktop", Kind::OtherDesktop},
    {"Maximized", Kind::Maximized},
    {"Sticky", Kind::Sticky},
    // Off the screen before anyone hid it: withdrawn by its own program (ICCCM 4.1.4).
    {"WithdrawnByItsProgram", Kind::Withdrawn},
};

// Whether `manager` can bring a window into the case's state, as its _NET_SUPPORTED and its own
// tools say: the table has a row only where it can. Without a manager there is no such state.
bool CanBringInto(Manager manager, Kind kind) {
    switch (kind) {
        case Kind::Normal:
            return true;
        case Kind::Withdrawn:
            // twm now and then keeps framing a window that its program withdrew (ICCCM 4.1.4):
            // in 3 of 27 runs here it was not put back on the root within 10 s.
            return manager != Manager::Twm;
        case Kind::Minimized:
            // i3 has no iconic state (ICCCM 4.1.4).
            return manager != Manager::None && manager != Manager::I3;
        case Kind::OtherDesktop:
            // twm has no desktops (EWMH _NET_NUMBER_OF_DESKTOPS).
            return manager != Manager::None && manager != Manager::Twm;
        case Kind::Maximized:
            return manager == Manager::Openbox || manager == Manager::Fluxbox ||
                   manager == Manager::Jwm || manager == Manager::Metacity;
        case Kind::Sticky:
            return manager == Manager::Fluxbox || manager == Manager::Jwm ||
                   manager == Manager::I3 || manager == Manager::Metacity;
    }
    return false;
}

// Every manager of the matrix with every case it can bring a window into.
std::vector<std::tuple<Manager, Case>> HideAndShowRows() {
    std::vector<std::tuple<Manager, Case>> rows;
    for (const Manager manager : kManagers) {
        for (const Case& c : kCases) {
            if (CanBringInto(manager, c.kind)) {
                rows.emplace_back(manager, c);
            }
        }
    }
    return rows;
}

// The managers of the matrix for which `keep` holds.
template <typename Keep>
std::vector<Manager> ManagersThat(Keep keep) {
    std::vector<Manager> managers;
    std::copy_if(std::begin(kManagers), std::end(kManagers), std::back_inserter(managers), keep);
    return managers;
}

// A private desktop under one manager, watched by the observer, with a connection of its own
// for ShowState.
class OnDesktop {
  protected:
    explicit OnDesktop(Manager manager) : manager_(manager) {}
    ~OnDesktop() {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }

    Manager manager() const { return manager_; }
    bool Managed() const { return manager() != Manager::None; }
    bool HasDesktops() { return Managed() && pager.Supports("_NET_NUMBER_OF_DESKTOPS"); }

    // Runs a command-line tool of the manager (i3-msg, herbstclient) on the private display.
    void Tool(std::vector<std::string> argv) {
        ChildProcess tool({.argv = std::move(argv), .env = server.Env(), .capture_stderr = true});
        ASSERT_EQ(tool.Wait(10s), 0) << tool.Stderr();
    }

    std::optional<std::uint32_t> CurrentDesktop() {
        return pager.Cardinal(observer.root(), "_NET_CURRENT_DESKTOP");
    }

    // A titled window of the client, mapped and taken in by the manager.
    std::uint32_t CreateShown(const char* title) {
        const std::uint32_t window = client.CreateTitled(title);
        EXPECT_TRUE(WaitOn(window, [&] { return Shown(window); })) << "not shown";
        return window;
    }
    bool Shown(std::uint32_t window) {
        return observer.GetMapState(window) == MapState::Viewable &&
               (!Managed() || observer.WmState(window) == 1u) &&
               (!testing::KeepsClientList(manager()) || observer.InClientList(window));
    }

    // Waits until `condition` holds, looking again after each event of `window` and of the
    // root's properties (testing::WaitForXEvents).
    bool WaitOn(std::uint32_t window, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = 10s) {
        return testing::WaitForXEvents(server.display(), window, testing::kWindowEvents,
                                       testing::kRootEvents, condition, timeout);
    }

    // Whether a hide ended as it should: without a manager, with the unmap; under one, with the
    // manager letting go of the window (ICCCM 4.1.4), at once or once the window was asked onto
    // this desktop or made normal.
    bool LetGo(Withdrawal withdrawal) const {
        return Managed() ? withdrawal == Withdrawal::Confirmed || withdrawal == Withdrawal::Moved ||
                               withdrawal == Withdrawal::Remapped
                         : withdrawal == Withdrawal::Unmanaged;
    }

    // How many times the X11 layer's listing visits `window`.
    int ListedTimes(std::uint32_t window) {
        const std::unique_ptr<XcbWindowManager> layer =
            XcbWindowManager::Open(server.display().c_str());
        if (layer == nullptr) {
            ADD_FAILURE() << "cannot open " << server.display();
            return 0;
        }
        int times = 0;
        layer->EnumWindows(
            [&](HWND visited, LPARAM) {
                times += visited == window ? 1 : 0;
                return true;
            },
            0);
        return times;
    }

    // Moves the window to desktop 1 (i3: workspace 9, which i3 makes as it goes).
    void MoveToOtherDesktop(std::uint32_t window) {
        if (manager() == Manager::I3) {
            Tool({"i3-msg", "[id=" + std::to_string(window) + "] move container to workspace 9"});
        } else {
            pager.Request(window, "_NET_WM_DESKTOP", 1, 2);
        }
        // KWin, compositing, keeps a window on another desktop mapped and draws it nowhere.
        const bool stays_mapped = manager() == Manager::KwinX11;
        ASSERT_TRUE(WaitOn(window, [&] {
            const auto desktop = pager.Cardinal(window, "_NET_WM_DESKTOP");
            return desktop && desktop != CurrentDesktop() &&
                   (stays_mapped || observer.GetMapState(window) != MapState::Viewable);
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
        ASSERT_TRUE(WaitOn(observer.root(), [&] { return CurrentDesktop() == desktop; }))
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

    // The events ShowState's connection selects on the root.
    // Carries the hides begun on `show_state` on as the program's event loop does (a poll on
    // the connection until it is readable or the next deadline, then Advance) until none goes
    // on; false when they were still going on after `patience`, far past the hide's bound.
    bool DriveLikeTheLoop(ShowState& show_state, std::chrono::milliseconds patience = 10s) {
        const auto give_up = std::chrono::steady_clock::now() + patience;
        while (show_state.Hiding()) {
            if (std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            const auto next = show_state.NextDeadline().value_or(give_up);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                next - std::chrono::steady_clock::now());
            pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            show_state.Advance();
        }
        return true;
    }

    std::uint32_t RootMaskOfShowState() {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, observer.root()), nullptr));
        return attributes ? attributes->your_event_mask : 0xFFFFFFFF;
    }

    // The events about the root or `window` waiting on ShowState's connection once the server
    // has answered everything sent before: those the masks of a hide let through, had it left
    // them for its caller. Every structure event and PropertyNotify names the window it was
    // selected on right after its sequence number.
    int RootEventsLeftQueued(std::uint32_t window) {
        Reply<xcb_get_input_focus_reply_t> synced(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        int left = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if ((type >= XCB_CREATE_NOTIFY && type <= XCB_CIRCULATE_NOTIFY) ||
                type == XCB_PROPERTY_NOTIFY) {
                std::uint32_t about = 0;
                std::memcpy(&about, reinterpret_cast<const char*>(event) + 4, sizeof about);
                left += about == observer.root() || about == window ? 1 : 0;
            }
            std::free(event);
        }
        return left;
    }

    Manager manager_;
    XServer server{{.manager = manager_}};
    WindowClient client{server.display()};
    XObserver observer{server.display()};
    Pager pager{observer};
    xcb_connection_t* connection = xcb_connect(server.display().c_str(), nullptr);
    const xcb::Atoms atoms{connection};
};

// One window of the tests' client, brought into a case's state under one manager, hidden and
// shown by ShowState over a connection of its own, and watched by the observer.
class HideAndShow : public ::testing::TestWithParam<std::tuple<Manager, Case>>, public OnDesktop {
  protected:
    HideAndShow() : OnDesktop(std::get<0>(GetParam())) {}
    Kind kind() const { return std::get<1>(GetParam()).kind; }
    const char* CaseName() const { return std::get<1>(GetParam()).name; }

    // Brings the window into the case's state (CanBringInto says the manager can), and fails
    // where the manager has stopped announcing what that takes.
    void BringIntoCase(std::uint32_t window) {
        switch (kind()) {
            case Kind::Normal:
                break;
            case Kind::Minimized:
                client.Iconify(window);
                ASSERT_TRUE(WaitOn(window, [&] { return observer.WmState(window) == 3u; }));
                break;
            case Kind::OtherDesktop:
                ASSERT_TRUE(HasDesktops()) << ManagerName(manager()) << " has no desktops";
                if (manager() == Manager::Herbstluftwm) {
                    Tool({"herbstclient", "add", "second"});  // it starts with one tag only
                    ASSERT_TRUE(WaitOn(observer.root(), [&] {
                        return pager.Cardinal(observer.root(), "_NET_NUMBER_OF_DESKTOPS") == 2u;
                    }));
                }
                if (manager() == Manager::I3) {
                    // i3 drops a workspace once it is empty: another window keeps workspace 9.
                    const std::uint32_t other = client.CreateTitled("keeps workspace 9");
                    ASSERT_TRUE(WaitOn(other, [&] { return observer.InClientList(other); }));
                    MoveToOtherDesktop(other);
                }
                MoveToOtherDesktop(window);
                break;
            case Kind::Maximized:
                ASSERT_TRUE(pager.Supports("_NET_WM_STATE_MAXIMIZED_VERT"))
                    << ManagerName(manager()) << " does not maximize windows";
                pager.AddStates(window, "_NET_WM_STATE_MAXIMIZED_VERT",
                                "_NET_WM_STATE_MAXIMIZED_HORZ");
                ASSERT_TRUE(WaitOn(window, [&] { return pager.States(window).size() == 2; }));
                break;
            case Kind::Sticky:
                ASSERT_TRUE(pager.Supports("_NET_WM_STATE_STICKY"))
                    << ManagerName(manager()) << " has no sticky windows";
                pager.AddStates(window, "_NET_WM_STATE_STICKY");
                ASSERT_TRUE(WaitOn(window, [&] { return pager.States(window).size() == 1; }));
                break;
            case Kind::Withdrawn:
                client.Withdraw(window);
                ASSERT_TRUE(WaitOn(window, [&] {
                    return observer.GetMapState(window) == MapState::Unmapped &&
                           !observer.InClientList(window) &&
                           observer.Parent(window) == observer.root();
                }));
                break;
        }
    }
};

TEST_P(HideAndShow, HidesUntilTheManagerLetsGoAndShowsTheWindowAsItWas) {
    const std::uint32_t window = CreateShown("hidden and shown");
    ASSERT_NO_FATAL_FAILURE(BringIntoCase(window));
    const std::set<std::uint32_t> states = pager.States(window);
    const std::optional<std::uint32_t> desktop = pager.Cardinal(window, "_NET_WM_DESKTOP");
    const std::optional<std::uint32_t> current = CurrentDesktop();
    const std::uint32_t old_frame = Frame(window);

    ShowState show_state(connection, atoms);
    const auto start = std::chrono::steady_clock::now();
    const Withdrawal withdrawal = show_state.Hide(window);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::cout << "[ " << ManagerName(manager()) << " " << CaseName() << " ] hidden in "
              << took.count() << " ms, withdrawal: "
              << (withdrawal == Withdrawal::Unmanaged   ? "unmanaged"
                  : withdrawal == Withdrawal::Confirmed ? "confirmed"
                  : withdrawal == Withdrawal::Moved     ? "moved to this desktop"
                  : withdrawal == Withdrawal::Remapped  ? "remapped"
                                                        : "not confirmed")
              << std::endl;
    EXPECT_TRUE(LetGo(withdrawal)) << static_cast<int>(withdrawal);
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
    // A hidden window is still listed, so that it can be shown again.
    EXPECT_EQ(ListedTimes(window), 1) << "once hidden";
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
    // A window that had no desktop (withdrawn by its program, its manager took it away) is
    // shown on the current one.
    std::optional<std::uint32_t> expected_desktop = desktop ? desktop : CurrentDesktop();
    if (desktop && current && *desktop != *current && *desktop != 0xFFFFFFFFu) {
        // Back on its own desktop, where the user finds it.
        ASSERT_TRUE(
            WaitOn(window, [&] { return pager.Cardinal(window, "_NET_WM_DESKTOP") == desktop; }))
            << "not back on desktop " << *desktop << " but on "
            << pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(99);
        SwitchDesktop(*desktop);
        if (manager() == Manager::I3) {
            // i3 numbers the workspaces that exist: with workspace 1 empty and left, workspace 9
            // is desktop 0.
            expected_desktop = CurrentDesktop();
        }
    }
    EXPECT_TRUE(WaitOn(window,
                       [&] {
                           return observer.GetMapState(window) == MapState::Viewable &&
                                  (!Managed() || observer.WmState(window) == 1u) &&
                                  (!testing::KeepsClientList(manager()) ||
                                   observer.InClientList(window));
                       }))
        << "not shown: desktop " << pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(99) << " of "
        << desktop.value_or(99) << ", current " << CurrentDesktop().value_or(99);
    // Showing a shown window changes nothing.
    EXPECT_TRUE(show_state.Show(window));
    const std::uint32_t frame = Frame(window);
    EXPECT_EQ(observer.GetMapState(frame), MapState::Viewable);
    // (A window withdrawn by its program had no frame: the old one is the window itself.)
    if (old_frame != frame && old_frame != window) {
        EXPECT_NE(observer.GetMapState(old_frame), MapState::Viewable) << "an empty frame is left";
    }
    if (Managed()) {
        EXPECT_TRUE(WaitOn(window,
                           [&] {
                               return pager.States(window) == states &&
                                      pager.Cardinal(window, "_NET_WM_DESKTOP") == expected_desktop;
                           }))
            << "the state before the hide is lost: " << pager.States(window).size() << " states of "
            << states.size() << ", desktop "
            << pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(99) << " of "
            << desktop.value_or(99);
    }
    EXPECT_EQ(pager.Values(window, "_TAMVIREL_SAVED_STATE").size(), 0u);
    // Shown back to its own desktop, it is not marked as demanding attention.
    const std::vector<std::uint32_t> now = pager.Values(window, "_NET_WM_STATE");
    EXPECT_EQ(std::count(now.begin(), now.end(), pager.Atom("_NET_WM_STATE_DEMANDS_ATTENTION")), 0);
    // The show asks the manager to activate it (EWMH 3.5 _NET_ACTIVE_WINDOW).
    if (testing::KeepsClientList(manager())) {
        EXPECT_TRUE(WaitOn(window, [&] { return observer.ActiveWindow() == window; }))
            << "not activated";
    }

    // A second round: hidden and shown again, its program running all along. (How soon the
    // manager lets go is the first round's to check; on a busy machine it may take longer than
    // the hide's own bound, so this round waits for it.)
    EXPECT_NE(show_state.Hide(window), Withdrawal::NoWindow);
    EXPECT_TRUE(WaitOn(window, [&] {
        return observer.GetMapState(window) == MapState::Unmapped &&
               observer.Parent(window) == observer.root() && !observer.InClientList(window) &&
               observer.WmState(window) != 1u && observer.WmState(window) != 3u;
    })) << "not hidden again";
    expect_hidden("hidden again");
    EXPECT_EQ(ListedTimes(window), 1) << "hidden again";
    EXPECT_TRUE(show_state.Show(window));
    EXPECT_TRUE(WaitOn(window, [&] { return Shown(window); })) << "not shown again";
    EXPECT_TRUE(client.process().Running());
}

INSTANTIATE_TEST_SUITE_P(Desktops, HideAndShow, ::testing::ValuesIn(HideAndShowRows()),
                         [](const ::testing::TestParamInfo<std::tuple<Manager, Case>>& info) {
                             return std::string(ManagerName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A hide's wait had no bound while events kept coming: another client creating, mapping and
// destroying windows and retitling the hidden one the whole time held it as long as that
// lasted. The hide returns, the window is unmapped and the other client still answers.
TEST_P(HideAndShow, EventFloodDuringTheHideDoesNotHoldIt) {
    const std::uint32_t window = CreateShown("hidden in a flood");
    ASSERT_NO_FATAL_FAILURE(BringIntoCase(window));
    WindowClient flood(server.display());
    flood.Churn(true);
    flood.Retitle(window, true);
    ShowState show_state(connection, atoms);
    const Withdrawal withdrawal = show_state.Hide(window);
    flood.Retitle(window, false);
    flood.Churn(false);
    EXPECT_NE(withdrawal, Withdrawal::NoWindow);
    EXPECT_EQ(observer.GetMapState(window), MapState::Unmapped);
    EXPECT_EQ(RootMaskOfShowState(), 0u);
    EXPECT_TRUE(flood.process().Running());
}

// The same flood during a hide carried on from an event loop, through its fallbacks where the
// manager needs them: each Advance hands the loop back (the window would answer its user in
// between), the hide ends, the window is unmapped and the events it selected are put back, none
// of what they let through left queued for the caller.
TEST_P(HideAndShow, EventFloodDuringAHideFromTheLoopEndsIt) {
    const std::uint32_t window = CreateShown("hidden from the loop in a flood");
    BringIntoCase(window);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    WindowClient flood(server.display());
    flood.Churn(true);
    flood.Retitle(window, true);
    ShowState show_state(connection, atoms);
    std::optional<Withdrawal> withdrawal;
    EXPECT_TRUE(show_state.BeginHide(window, ShowState::HideBound,
                                     [&](Withdrawal outcome) { withdrawal = outcome; }));
    if (kind() != Kind::Maximized) {
        // (A maximized window is un-maximized first, which BeginHide does not wait for; it leaves
        // the screen as the loop carries the hide on.)
        EXPECT_NE(observer.GetMapState(window), MapState::Viewable);
    }
    const bool ended = DriveLikeTheLoop(show_state);
    flood.Retitle(window, false);
    flood.Churn(false);
    EXPECT_TRUE(ended);
    ASSERT_TRUE(withdrawal.has_value());
    EXPECT_NE(*withdrawal, Withdrawal::NoWindow);
    EXPECT_EQ(observer.GetMapState(window), MapState::Unmapped);
    EXPECT_EQ(RootMaskOfShowState(), 0u);
    EXPECT_EQ(RootEventsLeftQueued(window), 0);
    EXPECT_TRUE(flood.process().Running());
}

// A hide used to hold its caller until the manager had answered. Under a manager of the test's
// own that holds its answer, BeginHide returns with the window withdrawn and the hide still
// waiting; Advance hands back without it; once the manager answers and lets go, the hide ends,
// confirmed, with its events put back. A second hide begun meanwhile waits its turn.
class PendingHide : public ::testing::Test, public OnDesktop {
  protected:
    PendingHide() : OnDesktop(Manager::None) {}

    // Makes `window` maximized under `held`, as a manager would have: the states, which its
    // _NET_SUPPORTED announces, and the whole screen. Returns the states.
    std::vector<std::uint32_t> Maximize(testing::HeldManager& held, std::uint32_t window) {
        const std::vector<std::uint32_t> states = {pager.Atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                                   pager.Atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
        xcb_connection_t* writer = observer.connection();
        xcb_change_property(writer, XCB_PROP_MODE_REPLACE, observer.root(),
                            pager.Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 2, states.data());
        xcb_change_property(writer, XCB_PROP_MODE_REPLACE, window, pager.Atom("_NET_WM_STATE"),
                            XCB_ATOM_ATOM, 32, 2, states.data());
        xcb::Sync(writer);
        held.SetWmState(window, 1);  // NormalState, ICCCM 4.1.3.1
        held.Place(window, 0, 0, 1280, 1024);
        return states;
    }
};

TEST_F(PendingHide, WaitsForTheManagersAnswerWithoutHoldingItsCaller) {
    constexpr std::uint32_t kWithdrawn = 0;  // ICCCM 4.1.3.1
    constexpr std::uint32_t kNormal = 1;
    const std::uint32_t first = CreateShown("waits for its manager");
    const std::uint32_t second = CreateShown("waits its turn");
    testing::HeldManager held(server.display());
    ASSERT_TRUE(held.Redirect());
    held.SetWmState(first, kNormal);
    held.SetWmState(second, kNormal);
    ShowState show_state(connection, atoms);
    std::vector<std::pair<std::uint32_t, Withdrawal>> ended;
    const auto note = [&](std::uint32_t window) {
        return [&ended, window](Withdrawal outcome) { ended.emplace_back(window, outcome); };
    };

    ASSERT_TRUE(show_state.BeginHide(first, ShowState::HideBound, note(first)));
    EXPECT_TRUE(show_state.BeginHide(second, ShowState::HideBound, note(second)));
    EXPECT_TRUE(show_state.Hiding());
    EXPECT_EQ(observer.GetMapState(first), MapState::Unmapped);
    EXPECT_EQ(observer.GetMapState(second), MapState::Viewable);
    const std::optional<xcb_configure_request_event_t> pace = held.NextConfigureRequest();
    ASSERT_TRUE(pace.has_value());
    show_state.Advance();
    EXPECT_TRUE(show_state.Hiding());
    EXPECT_TRUE(ended.empty());

    held.SetWmState(first, kWithdrawn);
    held.PassOn(*pace);
    // The first ends, and the second begins: its own request to keep pace comes.
    const std::optional<xcb_configure_request_event_t> next = [&] {
        std::optional<xcb_configure_request_event_t> request;
        EXPECT_TRUE(XObserver::WaitUntil([&] {
            show_state.Advance();
            return (request = held.NextConfigureRequest(std::chrono::milliseconds(20))) !=
                   std::nullopt;
        }));
        return request;
    }();
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], std::make_pair(first, Withdrawal::Confirmed));
    EXPECT_EQ(observer.GetMapState(second), MapState::Unmapped);

    held.SetWmState(second, kWithdrawn);
    held.PassOn(*next);
    EXPECT_TRUE(DriveLikeTheLoop(show_state));
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1], std::make_pair(second, Withdrawal::Confirmed));
    EXPECT_EQ(RootMaskOfShowState(), 0u);
}

// twm maps every child of a window's frame when it comes to the window's MapNotify: a window
// hidden just after it was mapped was mapped again in its frame, and left mapped on the root as
// twm let go of it, the hide confirmed. Under the held manager doing the same, the hide ends with
// the window unmapped.
TEST_F(PendingHide, WindowMappedAgainByItsManagerAsItLetsGoEndsUnmapped) {
    const std::uint32_t window = CreateShown("mapped again as its manager lets go");
    testing::HeldManager held(server.display());
    ASSERT_TRUE(held.Redirect());
    held.Frame(window);
    held.SetWmState(window, 1);  // NormalState, ICCCM 4.1.3.1
    ShowState show_state(connection, atoms);
    std::optional<Withdrawal> ended;
    ASSERT_TRUE(show_state.BeginHide(window, ShowState::HideBound,
                                     [&](Withdrawal outcome) { ended = outcome; }));
    const std::optional<xcb_configure_request_event_t> pace = held.NextConfigureRequest();
    ASSERT_TRUE(pace.has_value());
    held.Map(window);
    held.LetGo(window);
    ASSERT_EQ(observer.GetMapState(window), MapState::Viewable);
    held.PassOn(*pace);
    EXPECT_TRUE(DriveLikeTheLoop(show_state));
    EXPECT_EQ(ended, Withdrawal::Confirmed);
    EXPECT_EQ(observer.GetMapState(window), MapState::Unmapped);
    EXPECT_EQ(RootMaskOfShowState(), 0u);
}

// A maximized window's hide held its caller until the manager had un-maximized it (the frame
// it goes back to is saved once it has). Under the held manager, BeginHide returns with the
// un-maximize asked for and the window still on the screen; the manager takes the states away
// and only then gives the window its former size, and its place one answer later; once the
// frame stays where it is for one answer, the hide withdraws the window and saves that frame,
// with the maximized states to map it back with.
TEST_F(PendingHide, MaximizedWindowIsUnmaximizedWithoutHoldingItsCaller) {
    constexpr std::uint32_t kWithdrawn = 0;  // ICCCM 4.1.3.1
    const std::uint32_t window = CreateShown("maximized, its manager held");
    testing::HeldManager held(server.display());
    ASSERT_TRUE(held.Redirect());
    const std::vector<std::uint32_t> maximized = Maximize(held, window);
    xcb_connection_t* writer = observer.connection();
    ShowState show_state(connection, atoms);
    std::optional<Withdrawal> ended;

    ASSERT_TRUE(show_state.BeginHide(window, ShowState::HideBound,
                                     [&](Withdrawal outcome) { ended = outcome; }));
    EXPECT_TRUE(show_state.Hiding());
    EXPECT_EQ(observer.GetMapState(window), MapState::Viewable);
    const std::optional<testing::HeldManager::Request> request = held.NextRequest(10s);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, XCB_CLIENT_MESSAGE);
    EXPECT_EQ(request->message, pager.Atom("_NET_WM_STATE"));
    EXPECT_EQ(request->data[0], 0u);  // remove
    EXPECT_EQ(std::set<std::uint32_t>({request->data[1], request->data[2]}),
              std::set<std::uint32_t>(maximized.begin(), maximized.end()));
    show_state.Advance();
    EXPECT_TRUE(show_state.Hiding());
    EXPECT_FALSE(ended.has_value());
    EXPECT_EQ(observer.GetMapState(window), MapState::Viewable);

    xcb_delete_property(writer, window, pager.Atom("_NET_WM_STATE"));
    xcb::Sync(writer);
    const auto next_pace = [&] {
        std::optional<xcb_configure_request_event_t> next;
        EXPECT_TRUE(XObserver::WaitUntil([&] {
            show_state.Advance();
            return (next = held.NextConfigureRequest(std::chrono::milliseconds(20))) !=
                   std::nullopt;
        }));
        return next;
    };
    // The former size first, at the maximized corner; the place only after one more answer.
    const std::optional<xcb_configure_request_event_t> pace = next_pace();
    ASSERT_TRUE(pace.has_value());
    EXPECT_EQ(observer.GetMapState(window), MapState::Viewable);
    held.Place(window, 0, 0, 300, 200);
    held.PassOn(*pace);
    const std::optional<xcb_configure_request_event_t> again = next_pace();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(observer.GetMapState(window), MapState::Viewable);
    held.Place(window, 210, 170, 300, 200);
    held.SetWmState(window, kWithdrawn);
    held.PassOnAlways(again->window);
    held.PassOn(*again);
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        show_state.Advance();
        held.ConfigureRequestWaiting();
        return !show_state.Hiding();
    }));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, Withdrawal::Confirmed);
    EXPECT_EQ(observer.GetMapState(window), MapState::Unmapped);
    EXPECT_EQ(RootMaskOfShowState(), 0u);

    const std::vector<std::uint32_t> items = pager.Values(window, "_TAMVIREL_SAVED_STATE");
    const std::uint32_t saved_atom = pager.Atom("_TAMVIREL_SAVED_STATE");
    const std::optional<SavedState> saved = DecodeSavedState(
        {saved_atom, 32, items, 0}, {saved_atom, std::nullopt, {0, 0, 1280, 1024}, maximized, {}});
    ASSERT_TRUE(saved.has_value());
    const XObserver::Geometry now = observer.GeometryOf(window).value_or(XObserver::Geometry{});
    ASSERT_TRUE(saved->frame.has_value());
    EXPECT_EQ(*saved->frame, (Rect{210, 170, static_cast<std::uint32_t>(now.width),
                                   static_cast<std::uint32_t>(now.height)}));
    EXPECT_EQ(std::set<std::uint32_t>(saved->states.begin(), saved->states.end()),
              std::set<std::uint32_t>(maximized.begin(), maximized.end()));
}

// Whatever ends a hide while it waits for the un-maximize (the window destroyed by its program,
// the program's own end), the events it selected for the wait are put back.
TEST_F(PendingHide, HideEndedDuringTheUnmaximizeLeavesNoEventSelected) {
    for (const bool window_destroyed : {true, false}) {
        SCOPED_TRACE(window_destroyed ? "window destroyed" : "hides ended with their ShowState");
        const std::uint32_t window = CreateShown("maximized, then ended");
        testing::HeldManager held(server.display());
        ASSERT_TRUE(held.Redirect());
        Maximize(held, window);
        std::optional<Withdrawal> ended;
        {
            ShowState show_state(connection, atoms);
            ASSERT_TRUE(show_state.BeginHide(window, ShowState::HideBound,
                                             [&](Withdrawal outcome) { ended = outcome; }));
            const std::optional<testing::HeldManager::Request> request = held.NextRequest(10s);
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(request->message, pager.Atom("_NET_WM_STATE"));
            EXPECT_NE(RootMaskOfShowState(), 0u);
            if (window_destroyed) {
                client.Destroy(window);
                EXPECT_TRUE(DriveLikeTheLoop(show_state));
                EXPECT_EQ(ended, Withdrawal::NoWindow);
            }
        }
        EXPECT_EQ(RootMaskOfShowState(), 0u);
        EXPECT_EQ(xcb_connection_has_error(connection), 0);
        if (!window_destroyed) {
            client.Destroy(window);
        }
    }
}

// A rung that let a manager go on a hide is remembered for the run, per manager and per case of
// the window: the next hide of that case withdraws the window and sends the rung's request at
// once, without waiting for the manager's answer to the withdrawal. The tests' own manager frames
// the windows and holds every request, so the order of the hide's requests is seen as the
// manager sees it; it keeps the window on its withdrawal, as fluxbox keeps an iconified window
// and lets go once it was mapped (made normal), and jwm one on another desktop and lets go once
// it was asked onto this desktop.
struct RungCase {
    const char* name;
    bool iconified;     // else on another desktop
    std::uint8_t rung;  // what the rung asks: XCB_MAP_REQUEST, or XCB_CLIENT_MESSAGE to the root
    Withdrawal outcome;
};

void PrintTo(const RungCase& c, std::ostream* out) {
    *out << c.name;
}

class RememberedRung : public ::testing::TestWithParam<RungCase>, public OnDesktop {
  protected:
    using Request = testing::HeldManager::Request;

    RememberedRung() : OnDesktop(Manager::None) {}

    // Puts a window shown before the manager came into the row's case, framed; `in_case` false
    // makes it a normal window on the current desktop.
    void Manage(std::uint32_t window, bool in_case) {
        held.Frame(window);
        held.SetWmState(window, in_case && GetParam().iconified ? kIconic : kNormal);
        held.SetCardinal(window, "_NET_WM_DESKTOP", in_case && !GetParam().iconified ? 1 : 0);
    }

    // The next request the manager holds, the hides carried on meanwhile as from the loop.
    std::optional<Request> Next(ShowState& show_state) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < give_up) {
            show_state.Advance();
            if (const std::optional<Request> request = held.NextRequest(20ms)) {
                return request;
            }
        }
        return std::nullopt;
    }
    // Passes on the manager's next request, which must be a hide's request to keep pace.
    void PassOnPace(ShowState& show_state, const char* which) {
        const std::optional<Request> pace = Next(show_state);
        ASSERT_TRUE(pace.has_value()) << "no request to keep pace " << which;
        ASSERT_EQ(pace->type, XCB_CONFIGURE_REQUEST) << which;
        held.PassOn(pace->configure);
    }

    // Hides a window of the row's case, the manager keeping it on the withdrawal and letting go
    // once it has taken the row's rung. With `remembered` the rung's request must be the hide's
    // first; else the withdrawal's request to keep pace must come first, and nothing else
    // before the manager has answered it.
    void HideTakingTheRung(ShowState& show_state, std::uint32_t window, bool remembered) {
        std::optional<Withdrawal> ended;
        ASSERT_TRUE(
            show_state.BeginHide(window, 10s, [&](Withdrawal outcome) { ended = outcome; }));
        EXPECT_EQ(observer.GetMapState(window), MapState::Unmapped) << "not withdrawn at once";
        if (!remembered) {
            ASSERT_NO_FATAL_FAILURE(PassOnPace(show_state, "after the withdrawal"));
        }
        const std::optional<Request> rung = Next(show_state);
        ASSERT_TRUE(rung.has_value()) << "the rung was not taken";
        ASSERT_EQ(rung->type, GetParam().rung)
            << (remembered ? "the rung did not come first" : "another rung was taken");
        EXPECT_EQ(rung->window, window);
        if (rung->type == XCB_CLIENT_MESSAGE) {
            EXPECT_EQ(rung->message, pager.Atom("_NET_WM_DESKTOP"));
            held.SetCardinal(window, "_NET_WM_DESKTOP", 0);
        }
        ASSERT_NO_FATAL_FAILURE(PassOnPace(show_state, "after the rung"));
        // The withdrawal after the rung, on which the manager lets go.
        held.LetGo(window);
        ASSERT_NO_FATAL_FAILURE(PassOnPace(show_state, "after the second withdrawal"));
        EXPECT_TRUE(DriveLikeTheLoop(show_state));
        EXPECT_EQ(ended, GetParam().outcome);
    }

    // Hides a window of the row's case that the manager keeps whatever it is asked: the
    // remembered rung comes first, every request to keep pace is answered, and the hide ends
    // unconfirmed once no rung is left.
    void HideKeptOnTheRung(ShowState& show_state, std::uint32_t window) {
        std::optional<Withdrawal> ended;
        ASSERT_TRUE(
            show_state.BeginHide(window, 10s, [&](Withdrawal outcome) { ended = outcome; }));
        const std::optional<Request> rung = Next(show_state);
        ASSERT_TRUE(rung.has_value()) << "the rung was not taken";
        ASSERT_EQ(rung->type, GetParam().rung) << "the rung did not come first";
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (show_state.Hiding() && std::chrono::steady_clock::now() < give_up) {
            show_state.Advance();
            const std::optional<Request> request = held.NextRequest(20ms);
            if (request && request->type == XCB_CONFIGURE_REQUEST) {
                held.PassOn(request->configure);
            }
        }
        EXPECT_EQ(ended, Withdrawal::Unconfirmed);
    }

    static constexpr std::uint32_t kNormal = 1;  // ICCCM 4.1.3.1
    static constexpr std::uint32_t kIconic = 3;
    testing::HeldManager held{server.display()};
};

TEST_P(RememberedRung, IsTakenAtOnceByTheNextHideOfTheCaseUnderTheSameManagerUntilItFails) {
    const std::uint32_t first = CreateShown("climbs the rungs");
    const std::uint32_t second = CreateShown("takes the rung at once");
    const std::uint32_t kept = CreateShown("kept on the rung");
    const std::uint32_t again = CreateShown("climbs the rungs again");
    const std::uint32_t normal = CreateShown("of another case");
    const std::uint32_t later = CreateShown("under another manager");
    ASSERT_TRUE(held.Redirect());
    held.SetCardinal(observer.root(), "_NET_CURRENT_DESKTOP", 0);
    held.SetCardinal(observer.root(), "_NET_NUMBER_OF_DESKTOPS", 2);
    for (const std::uint32_t window : {first, second, kept, again, later}) {
        Manage(window, true);
    }
    Manage(normal, false);
    ShowState show_state(connection, atoms);

    ASSERT_NO_FATAL_FAILURE(HideTakingTheRung(show_state, first, false));
    ASSERT_NO_FATAL_FAILURE(HideTakingTheRung(show_state, second, true));

    // Once the rung no longer lets the manager go, the next hide of the case climbs from the
    // withdrawal again.
    ASSERT_NO_FATAL_FAILURE(HideKeptOnTheRung(show_state, kept));
    ASSERT_NO_FATAL_FAILURE(HideTakingTheRung(show_state, again, false));

    // A window of another case is withdrawn and asks for pace only: the manager lets go on the
    // withdrawal, then answers.
    std::optional<Withdrawal> ended;
    ASSERT_TRUE(show_state.BeginHide(normal, 10s, [&](Withdrawal outcome) { ended = outcome; }));
    held.LetGo(normal);
    ASSERT_NO_FATAL_FAILURE(PassOnPace(show_state, "of a normal window"));
    EXPECT_TRUE(DriveLikeTheLoop(show_state));
    EXPECT_EQ(ended, Withdrawal::Confirmed);

    // A manager that replaced the one that took the rung is asked from the first rung again.
    held.AnnounceNewManager();
    ASSERT_NO_FATAL_FAILURE(HideTakingTheRung(show_state, later, false));
    EXPECT_EQ(RootMaskOfShowState(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HeldManager, RememberedRung,
    ::testing::Values(RungCase{"KeptWhenIconified", true, XCB_MAP_REQUEST, Withdrawal::Remapped},
                      RungCase{"KeptOnAnotherDesktop", false, XCB_CLIENT_MESSAGE,
                               Withdrawal::Moved}),
    [](const ::testing::TestParamInfo<RungCase>& info) { return std::string(info.param.name); });

// One window under each manager of the table.
class OneWindow : public ::testing::TestWithParam<Manager>, public OnDesktop {
  protected:
    OneWindow() : OnDesktop(GetParam()) {}
};

// A window destroyed during the hide (its program ends it on its UnmapNotify) used to leave the
// root's events selected, so that the server queued every root event for the program.
TEST_P(OneWindow, WindowDestroyedMidHideLeavesNoEventSelected) {
    const std::uint32_t window = CreateShown("ends on its unmap");
    client.Vanish(window);
    ShowState show_state(connection, atoms);
    show_state.Hide(window);
    EXPECT_TRUE(WaitOn(window, [&] { return observer.GetMapState(window) == MapState::Gone; }));
    EXPECT_EQ(RootMaskOfShowState(), 0u);
    EXPECT_EQ(xcb_connection_has_error(connection), 0);
}

// One window under a manager that leaves its place to the user: all but i3, which tiles its
// windows and places them itself.
class OneFloatingWindow : public OneWindow {};

// A window came back where the manager chose, not where its frame was.
TEST_P(OneFloatingWindow, PlaceAfterShowIsTheFramesOwnForThreeRounds) {
    const std::uint32_t window = CreateShown("comes back to its place");
    const auto place = [&] {
        return observer.GeometryOf(Frame(window)).value_or(XObserver::Geometry{});
    };
    if (Managed() && manager() != Manager::Twm && manager() != Manager::Herbstluftwm) {
        // Somewhere no manager places a new window by itself, as the user would drag it (twm
        // has no pager requests, herbstluftwm takes none for a floating window).
        const XObserver::Geometry before = place();
        pager.Request(window, "_NET_MOVERESIZE_WINDOW", (1u << 8) | (1u << 9) | (2u << 12), 333,
                      222);
        EXPECT_TRUE(WaitOn(window, [&] {
            const XObserver::Geometry now = place();
            return now.x != before.x || now.y != before.y;
        })) << "the manager did not move the window";
    }
    const XObserver::Geometry was = place();
    ShowState show_state(connection, atoms);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_NE(show_state.Hide(window), Withdrawal::NoWindow);
        ASSERT_TRUE(show_state.Show(window));
        EXPECT_TRUE(WaitOn(window,
                           [&] {
                               const XObserver::Geometry now = place();
                               return Shown(window) && now.x == was.x && now.y == was.y;
                           }))
            << "round " << round << ": at " << place().x << "," << place().y << ", was at " << was.x
            << "," << was.y << "; map state " << static_cast<int>(observer.GetMapState(window))
            << ", WM_STATE " << observer.WmState(window).value_or(99) << ", listed "
            << observer.InClientList(window);
    }
}

// One window under a manager with two desktops and more, the above state, and the desktop and
// state its program asks for on a withdrawn window kept at the next map (EWMH 5): openbox,
// fluxbox, jwm, metacity, xfwm4, marco and KWin. Twm has no desktops; herbstluftwm and i3 place
// a window by their own rules.
class OneWindowOnTwoDesktops : public OneWindow {};

// A saved state outlived its hide: a window shown again by its own program, moved to desktop 1
// and set above, then withdrawn by its program with that desktop and state for its next map
// (EWMH 5), came back on desktop 0 without its state.
TEST_P(OneWindowOnTwoDesktops, StaleSavedStateLosesToWhatItsProgramSet) {
    ASSERT_GE(pager.Cardinal(observer.root(), "_NET_NUMBER_OF_DESKTOPS").value_or(0), 2u);
    ASSERT_TRUE(pager.Supports("_NET_WM_STATE_ABOVE"));
    const std::uint32_t window = CreateShown("shown again by its program");
    ShowState show_state(connection, atoms);
    ASSERT_NE(show_state.Hide(window), Withdrawal::NoWindow);
    client.Map(window);
    ASSERT_TRUE(WaitOn(window, [&] { return Shown(window); }));
    const std::uint32_t above = pager.Atom("_NET_WM_STATE_ABOVE");
    pager.AddStates(window, "_NET_WM_STATE_ABOVE");
    ASSERT_TRUE(WaitOn(window, [&] { return pager.States(window).contains(above); }));
    client.Withdraw(window);
    ASSERT_TRUE(WaitOn(window, [&] {
        return observer.GetMapState(window) == MapState::Unmapped &&
               !observer.InClientList(window) && observer.Parent(window) == observer.root();
    }));
    // EWMH 5: a manager that lets go removes _NET_WM_STATE, and may do it a moment after it has
    // dropped the window from its list (metacity); the program sets its wishes after that.
    WaitOn(
        window, [&] { return pager.States(window).empty(); }, 2s);
    // Its program's wishes for the next map, set on its withdrawn window.
    xcb_connection_t* program = observer.connection();
    const std::uint32_t desktop = 1;
    xcb_change_property(program, XCB_PROP_MODE_REPLACE, window, pager.Atom("_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &desktop);
    xcb_change_property(program, XCB_PROP_MODE_REPLACE, window, pager.Atom("_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 1, &above);
    // A round trip: the server holds both wishes before the map, sent on another connection,
    // reaches it. Written after the manager took the window in, they would be its own to
    // overwrite (metacity and marco rewrite _NET_WM_STATE once they have placed the window).
    ASSERT_TRUE(xcb::Sync(program));
    ASSERT_TRUE(show_state.Show(window));
    EXPECT_TRUE(WaitOn(window,
                       [&] {
                           return observer.InClientList(window) &&
                                  pager.Cardinal(window, "_NET_WM_DESKTOP") == desktop &&
                                  pager.States(window) == std::set<std::uint32_t>{above};
                       }))
        << "on desktop " << pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(99) << " with "
        << pager.States(window).size() << " states";
    EXPECT_EQ(CurrentDesktop(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OneWindow, ::testing::ValuesIn(kManagers), testing::DesktopName);
INSTANTIATE_TEST_SUITE_P(Desktops, OneFloatingWindow,
                         ::testing::ValuesIn(ManagersThat([](Manager m) {
                             return m != Manager::I3;
                         })),
                         testing::DesktopName);
INSTANTIATE_TEST_SUITE_P(Desktops, OneWindowOnTwoDesktops,
                         ::testing::ValuesIn(ManagersThat([](Manager m) {
                             return m == Manager::Openbox || m == Manager::Fluxbox ||
                                    m == Manager::Jwm || m == Manager::Metacity ||
                                    m == Manager::Xfwm4 || m == Manager::Marco ||
                                    m == Manager::KwinX11;
                         })),
                         testing::DesktopName);

// The desktop sessions whose users met the faults below: MATE (marco, its settings daemon and
// mate-panel), XFCE (xfwm4, xfsettingsd and xfce4-panel) and KDE Plasma on X11 (KWin on its
// session bus; plasmashell needs over 200 packages and is left out).
class InSession : public ::testing::TestWithParam<Manager>, public OnDesktop {
  protected:
    InSession() : OnDesktop(GetParam()) {
        if (GetParam() == Manager::Marco || GetParam() == Manager::Xfwm4) {
            server.StartPanel();
        }
    }

    XObserver::Geometry FramePlace(std::uint32_t window) {
        return observer.GeometryOf(Frame(window)).value_or(XObserver::Geometry{});
    }
    bool Maximized(std::uint32_t window) {
        const std::set<std::uint32_t> states = pager.States(window);
        return states.contains(pager.Atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
               states.contains(pager.Atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    }
    bool DemandsAttention(std::uint32_t window) {
        const std::vector<std::uint32_t> states = pager.Values(window, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(),
                         pager.Atom("_NET_WM_STATE_DEMANDS_ATTENTION")) != states.end();
    }
    // xterm, a real client of its own toolkit, at `geometry`; 0 when it did not appear.
    std::uint32_t StartXterm(const std::string& title, const std::string& geometry) {
        xterm_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            .argv = {"xterm", "-geometry", geometry, "-T", title, "-e", "sleep", "600"},
            .env = server.Env(),
            .capture_stderr = true});
        std::uint32_t window = 0;
        XObserver::WaitUntil([&] {
            const std::vector<std::uint32_t> found = observer.FindByTitle(title);
            window = found.empty() ? 0 : found.front();
            return window != 0 && Shown(window);
        });
        return window;
    }

    // An xterm maximized, hidden and shown back, then un-maximized: it gets back the frame it had
    // before it was maximized.
    void ExpectMaximizedXtermShownBackToUnmaximizeToItsFormerFrame() {
        const std::uint32_t window = StartXterm("maximized xterm", "60x20+210+170");
        ASSERT_NE(window, 0u) << xterm_->Stderr();
        const XObserver::Geometry was = FramePlace(window);
        pager.AddStates(window, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        ASSERT_TRUE(XObserver::WaitUntil([&] {
            return Maximized(window) && FramePlace(window).width > was.width;
        })) << "not maximized";
        const XObserver::Geometry maximized = FramePlace(window);
        ShowState show_state(connection, atoms);
        ASSERT_NE(show_state.Hide(window), Withdrawal::NoWindow);
        ASSERT_TRUE(show_state.Show(window));
        // Maximized again over the work area (KWin may fit it to xterm's size increments anew).
        ASSERT_TRUE(XObserver::WaitUntil([&] {
            const XObserver::Geometry now = FramePlace(window);
            return Shown(window) && Maximized(window) && now.width > was.width &&
                   now.height > was.height;
        })) << "not shown back maximized: "
            << Maximized(window) << " at " << FramePlace(window).x << "," << FramePlace(window).y
            << " " << FramePlace(window).width << "x" << FramePlace(window).height << ", was "
            << maximized.x << "," << maximized.y << " " << maximized.width << "x"
            << maximized.height;
        // EWMH _NET_WM_STATE request: remove (0), as a pager.
        pager.Request(window, "_NET_WM_STATE", 0, pager.Atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                      pager.Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2);
        // (xfwm4 un-maximized it 5 pixels up and left of its former frame, having placed the client
        // by its gravity with the maximized frame's extents.)
        EXPECT_TRUE(XObserver::WaitUntil([&] {
            const XObserver::Geometry now = FramePlace(window);
            return !Maximized(window) && now.x == was.x && now.y == was.y &&
                   now.width == was.width && now.height == was.height;
        })) << "un-maximized to "
            << FramePlace(window).x << "," << FramePlace(window).y << " "
            << FramePlace(window).width << "x" << FramePlace(window).height << ", was " << was.x
            << "," << was.y << " " << was.width << "x" << was.height;
    }

    std::unique_ptr<ChildProcess> xterm_;
};

// The same under the other managers of the table that maximize windows, without a session:
// openbox and fluxbox take a StaticGravity place wrongly on a maximized map, where xfwm4 needs it.
class OneMaximizedXterm : public InSession {};

TEST_P(OneMaximizedXterm, ShownBackUnmaximizesToItsFormerFrame) {
    ExpectMaximizedXtermShownBackToUnmaximizeToItsFormerFrame();
}

// In MATE a window hidden and shown back did not come back to its place.
TEST_P(InSession, WindowShownBackComesBackToItsPlace) {
    const std::uint32_t window = CreateShown("back to its place");
    const XObserver::Geometry before = FramePlace(window);
    pager.Request(window, "_NET_MOVERESIZE_WINDOW", (1u << 8) | (1u << 9) | (2u << 12), 333, 222);
    ASSERT_TRUE(XObserver::WaitUntil([&] {
        const XObserver::Geometry now = FramePlace(window);
        return now.x != before.x || now.y != before.y;
    })) << "the manager did not move the window";
    const XObserver::Geometry was = FramePlace(window);
    ShowState show_state(connection, atoms);
    ASSERT_NE(show_state.Hide(window), Withdrawal::NoWindow);
    ASSERT_TRUE(show_state.Show(window));
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        const XObserver::Geometry now = FramePlace(window);
        return Shown(window) && now.x == was.x && now.y == was.y;
    })) << "at "
        << FramePlace(window).x << "," << FramePlace(window).y << ", was at " << was.x << ","
        << was.y;
}

// In XFCE a maximized xterm hidden and shown back, then un-maximized, did not get back the size
// and place it had before it was maximized.
TEST_P(InSession, MaximizedXtermShownBackUnmaximizesToItsFormerFrame) {
    ExpectMaximizedXtermShownBackToUnmaximizeToItsFormerFrame();
}

// In KDE Plasma on X11 a window shown back to its own desktop, another than the current one,
// was marked as demanding attention, and the task manager flashed it.
TEST_P(InSession, WindowShownBackToItsOwnDesktopDemandsNoAttention) {
    const std::uint32_t window = CreateShown("back on desktop 1");
    pager.Request(window, "_NET_WM_DESKTOP", 1, 2);
    ASSERT_TRUE(
        XObserver::WaitUntil([&] { return pager.Cardinal(window, "_NET_WM_DESKTOP") == 1u; }));
    ShowState show_state(connection, atoms);
    ASSERT_NE(show_state.Hide(window), Withdrawal::NoWindow);
    ASSERT_TRUE(show_state.Show(window));
    // The manager has taken the window in when the show returns.
    EXPECT_TRUE(observer.InClientList(window));
    EXPECT_FALSE(DemandsAttention(window)) << "marked as demanding attention";
    ASSERT_TRUE(XObserver::WaitUntil([&] {
        return observer.InClientList(window) && pager.Cardinal(window, "_NET_WM_DESKTOP") == 1u;
    })) << "not back on desktop 1";
    EXPECT_FALSE(XObserver::WaitUntil([&] { return DemandsAttention(window); }, 500ms))
        << "marked as demanding attention";
    EXPECT_EQ(CurrentDesktop(), 0u) << "the user's desktop was switched";
}

INSTANTIATE_TEST_SUITE_P(Sessions, InSession,
                         ::testing::Values(Manager::Marco, Manager::Xfwm4, Manager::KwinX11),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                             return std::string(ManagerName(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Desktops, OneMaximizedXterm,
                         ::testing::Values(Manager::Openbox, Manager::Fluxbox, Manager::Jwm,
                                           Manager::Metacity),
                         testing::DesktopName);

// A forged _TAMVIREL_SAVED_STATE was applied as it stood: any client can write it. Each row is
// written over what a hide saved; the window comes back on the screen, on a desktop that
// exists, with no state the manager does not know, and the property is removed.
TEST(ForgedSavedState, IsCheckedBeforeItIsUsed) {
    XServer server({.manager = Manager::Openbox});
    WindowClient client(server.display());
    XObserver observer(server.display());
    Pager pager(observer);
    xcb_connection_t* connection = xcb_connect(server.display().c_str(), nullptr);
    xcb_connection_t* forger = observer.connection();
    const std::uint32_t saved_atom = pager.Atom("_TAMVIREL_SAVED_STATE");
    const std::uint32_t above = pager.Atom("_NET_WM_STATE_ABOVE");
    const std::uint32_t fullscreen = pager.Atom("_NET_WM_STATE_FULLSCREEN");
    const struct {
        const char* name;
        std::uint32_t type;  // 0: the property's own
        std::uint8_t format;
        std::vector<std::uint32_t> items;
    } rows[] = {
        {"place off the screen",
         0,
         32,
         {2, 0, 0xFFFF8000u, 32767, 200, 120, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"desktop 0xFFFFFFFE", 0, 32, {1, 0xFFFFFFFEu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"states that are no atoms",
         0,
         32,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0xFFFFFFFFu, 123456}},
        {"another type", XCB_ATOM_CARDINAL, 32, {1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"format 8", 0, 8, {1, 3, 0, 0}},
        {"cut short", 0, 32, {3, 1, 5000}},
    };
    ShowState show_state(connection, xcb::Atoms(connection));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint32_t window = client.CreateTitled(row.name);
        ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.InClientList(window); }));
        ASSERT_EQ(show_state.Hide(window), Withdrawal::Confirmed);
        const std::uint32_t length = row.format == 32 ? row.items.size() : row.items.size() * 4;
        xcb_change_property(forger, XCB_PROP_MODE_REPLACE, window, saved_atom,
                            row.type != 0 ? row.type : saved_atom, row.format, length,
                            row.items.data());
        xcb::Sync(forger);
        ASSERT_TRUE(show_state.Show(window));
        EXPECT_TRUE(XObserver::WaitUntil([&] {
            return observer.GetMapState(window) == MapState::Viewable &&
                   observer.InClientList(window);
        }));
        const XObserver::Geometry frame =
            observer.GeometryOf(observer.Parent(window)).value_or(XObserver::Geometry{});
        EXPECT_TRUE(frame.x + frame.width > 16 && frame.x < 1280 - 16 &&
                    frame.y + frame.height > 16 && frame.y < 1024 - 16)
            << "at " << frame.x << "," << frame.y;
        EXPECT_LT(pager.Cardinal(window, "_NET_WM_DESKTOP").value_or(0),
                  pager.Cardinal(observer.root(), "_NET_NUMBER_OF_DESKTOPS").value_or(0));
        const std::vector<std::uint32_t> supported =
            pager.Values(observer.root(), "_NET_SUPPORTED");
        for (const std::uint32_t state : pager.Values(window, "_NET_WM_STATE")) {
            EXPECT_NE(std::find(supported.begin(), supported.end(), state), supported.end())
                << "state " << state;
            EXPECT_NE(state, fullscreen);
            EXPECT_NE(state, above);
        }
        EXPECT_TRUE(pager.Values(window, "_TAMVIREL_SAVED_STATE").empty());
        client.Destroy(window);
    }
    xcb_disconnect(connection);
}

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
        ShowState show_state(connection, xcb::Atoms(connection));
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
