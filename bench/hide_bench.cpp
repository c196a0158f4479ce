// How long a hide takes to have the window withdrawn and let go, and the longest it holds the
// calling thread, per manager and per case of the window: a hide that blocks, and one carried on
// from an event loop.
#include "platform/x11/show_state.h"
#include "platform/xcb/atoms.h"
#include "platform/xcb/reply.h"
#include "support/child_process.h"
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamvirel {
namespace {

using testing::ChildProcess;
using testing::Manager;
using testing::ManagerName;
using testing::WindowClient;
using testing::XObserver;
using testing::XServer;
using Clock = std::chrono::steady_clock;

enum class Kind { Normal, Minimized, OtherDesktop };

struct Case {
    const char* name;
    Kind kind;
    bool flood;  // another client creates, maps and destroys windows and retitles this one
};

const Case kCases[] = {
    {"Normal", Kind::Normal, false},
    {"Minimized", Kind::Minimized, false},
    {"OtherDesktop", Kind::OtherDesktop, false},
    {"NormalInAFlood", Kind::Normal, true},
    {"MinimizedInAFlood", Kind::Minimized, true},
};

const Manager kBenchManagers[] = {Manager::None,    Manager::Openbox,  Manager::Twm,
                                  Manager::Fluxbox, Manager::Jwm,      Manager::Herbstluftwm,
                                  Manager::I3,      Manager::Metacity, Manager::Xfwm4,
                                  Manager::Marco,   Manager::KwinX11};

// How the hide is carried on: ShowState::Hide, which holds its caller until it is over; or
// BeginHide and Advance, as the program's event loop drives them (a poll on the connection until
// it is readable or the next deadline, then Advance).
enum class Drive { Blocking, FromTheLoop };

std::optional<std::uint32_t> Cardinal(const XObserver& observer, std::uint32_t window,
                                      xcb::Atom name) {
    xcb_connection_t* xcb = observer.connection();
    xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, window, observer.atoms()[name], XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    return xcb::First32(reply.get());
}

void Tool(const XServer& server, std::vector<std::string> argv) {
    ChildProcess tool({.argv = std::move(argv), .env = server.Env(), .capture_stderr = true});
    tool.Wait(std::chrono::seconds(10));
}

// Brings `window` into the case; false where the manager has no such case.
bool BringIntoCase(Manager manager, Kind kind, const XServer& server, WindowClient& client,
                   XObserver& observer, std::uint32_t window) {
    if (manager == Manager::None) {
        return kind == Kind::Normal;
    }
    switch (kind) {
        case Kind::Normal:
            return true;
        case Kind::Minimized:
            if (manager == Manager::I3) {
                return false;
            }
            client.Iconify(window);
            return XObserver::WaitUntil([&] { return observer.WmState(window) == 3u; });
        case Kind::OtherDesktop:
            if (manager == Manager::Twm) {
                return false;
            }
            if (manager == Manager::I3) {
                Tool(server, {"i3-msg",
                              "[id=" + std::to_string(window) + "] move container to workspace 9"});
            } else {
                if (manager == Manager::Herbstluftwm &&
                    Cardinal(observer, observer.root(), xcb::AtomNetNumberOfDesktops).value_or(1) <
                        2) {
                    Tool(server, {"herbstclient", "add", "second"});
                    XObserver::WaitUntil([&] {
                        return Cardinal(observer, observer.root(), xcb::AtomNetNumberOfDesktops) ==
                               2u;
                    });
                }
                observer.RequestOfManager(window, "_NET_WM_DESKTOP", 1, 2);
            }
            return XObserver::WaitUntil([&] {
                // KWin, compositing, keeps a window on another desktop mapped and draws it
                // nowhere.
                return (manager == Manager::KwinX11 ||
                        observer.GetMapState(window) != XObserver::MapState::Viewable) &&
                       Cardinal(observer, window, xcb::AtomNetWmDesktop) !=
                           Cardinal(observer, observer.root(), xcb::AtomNetCurrentDesktop);
            });
    }
    return false;
}

// One hide as the program's event loop carries it on: the time until it is over (the window
// withdrawn and let go, or the bound passed), and the longest the loop is held by one call.
struct Timed {
    x11::Withdrawal withdrawal = x11::Withdrawal::NoWindow;
    double took_ms = 0;
    double longest_hold_ms = 0;
};

Timed HideFromTheLoop(x11::ShowState& show_state, xcb_connection_t* connection,
                      std::uint32_t window) {
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    Timed timed;
    bool over = false;
    const auto start = Clock::now();
    Clock::time_point end = start;
    show_state.BeginHide(window, x11::ShowState::HideBound, [&](x11::Withdrawal withdrawal) {
        over = true;
        timed.withdrawal = withdrawal;
        end = Clock::now();
    });
    timed.longest_hold_ms = ms(Clock::now() - start);
    while (!over) {
        const std::optional<Clock::time_point> next = show_state.NextDeadline();
        if (!next) {
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        if (left.count() > 0) {
            pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left.count()));
        }
        const auto called = Clock::now();
        show_state.Advance();
        timed.longest_hold_ms = std::max(timed.longest_hold_ms, ms(Clock::now() - called));
    }
    timed.took_ms = ms(end - start);
    return timed;
}

// Each iteration hides a fresh window brought into the case, timing it, then shows it untimed.
// The iterations share one ShowState, as the program's run does: what a manager did on the first
// hide of a case is remembered for the next.
void BM_Hide(benchmark::State& state, Manager manager, Case c, Drive drive) {
    XServer server({.manager = manager});
    WindowClient client(server.display());
    XObserver observer(server.display());
    std::unique_ptr<WindowClient> flood;
    if (c.flood) {
        flood = std::make_unique<WindowClient>(server.display());
    }
    if (manager == Manager::I3 && c.kind == Kind::OtherDesktop) {
        // i3 drops a workspace once it is empty: another window keeps workspace 9.
        const std::uint32_t keeper = client.CreateTitled("keeps workspace 9");
        XObserver::WaitUntil([&] { return observer.InClientList(keeper); });
        Tool(server,
             {"i3-msg", "[id=" + std::to_string(keeper) + "] move container to workspace 9"});
    }
    xcb_connection_t* connection = xcb_connect(server.display().c_str(), nullptr);
    std::vector<double> times;
    double longest_hold = 0;
    {
        x11::ShowState show_state(connection, xcb::Atoms(connection));
        for (auto _ : state) {
            const std::uint32_t window = client.CreateTitled("hidden");
            XObserver::WaitUntil([&] {
                return observer.GetMapState(window) == XObserver::MapState::Viewable &&
                       (manager == Manager::None || observer.WmState(window) == 1u);
            });
            if (!BringIntoCase(manager, c.kind, server, client, observer, window)) {
                state.SkipWithError("no such case under this manager");
                break;
            }
            if (flood) {
                flood->Churn(true);
                flood->Retitle(window, true);
            }
            Timed timed;
            if (drive == Drive::Blocking) {
                const auto start = Clock::now();
                timed.withdrawal = show_state.Hide(window);
                timed.took_ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                timed.longest_hold_ms = timed.took_ms;
            } else {
                timed = HideFromTheLoop(show_state, connection, window);
            }
            if (flood) {
                flood->Retitle(window, false);
                flood->Churn(false);
            }
            state.SetIterationTime(timed.took_ms / 1000);
            times.push_back(timed.took_ms);
            longest_hold = std::max(longest_hold, timed.longest_hold_ms);
            if (timed.withdrawal == x11::Withdrawal::NoWindow ||
                timed.withdrawal == x11::Withdrawal::Unconfirmed) {
                state.counters["unconfirmed"] += 1;
            }
            show_state.Show(window);
            client.Destroy(window);
        }
    }
    xcb_disconnect(connection);
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["longest_ms"] = times.back();
        state.counters["longest_hold_ms"] = longest_hold;
    }
}

const bool kRegistered = [] {
    for (const Drive drive : {Drive::Blocking, Drive::FromTheLoop}) {
        for (const Manager manager : kBenchManagers) {
            for (const Case& c : kCases) {
                benchmark::RegisterBenchmark(
                    (std::string("BM_Hide/") +
                     (drive == Drive::Blocking ? "Blocking/" : "FromTheLoop/") +
                     ManagerName(manager) + "/" + c.name)
                        .c_str(),
                    BM_Hide, manager, c, drive)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(5);
            }
        }
    }
    return true;
}();

}  // namespace
}  // namespace tamvirel

BENCHMARK_MAIN();
