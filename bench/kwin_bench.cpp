// Benchmarks of the native windows' calls on a real KWin: a listing, a hide and a show through
// the program's window manager, beside the X11 layer's listing of the same desktop's XWayland.
#include "platform/x11/xcb_window_manager.h"
#include "support/desktop_windows.h"
#include "support/wayland_desktop.h"

#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamvirel {
namespace {

using testing::Compositor;
using testing::CompositorName;
using testing::DesktopWindows;
using testing::WaylandDesktop;

constexpr char kNativeTitle[] = "Árvíztűrő tükörfúrógép";

// One desktop per compositor, kept for all of its cases: KWin, an xlogo through its XWayland,
// native Qt 6 windows, and the program's window manager as the desktop's user.
struct KwinDesktop {
    explicit KwinDesktop(Compositor compositor) : desktop(compositor) {
        desktop.StartXWaylandWindow("xlogo");
        AddNativeWindows(1);
        windows = std::make_unique<DesktopWindows>(desktop);
        if (windows->backend() != "backend kwin") {
            throw std::runtime_error("the KWin backend was not chosen: " + windows->Stderr());
        }
        const std::vector<std::uint32_t> handles =
            windows->HandlesOf(kNativeTitle + std::string(" 0"));
        if (handles.size() != 1) {
            throw std::runtime_error("the native window was not listed once");
        }
        native = handles[0];
    }

    void AddNativeWindows(int count) {
        while (natives < count) {
            desktop.StartNativeWindow(kNativeTitle + std::string(" ") + std::to_string(natives));
            ++natives;
        }
    }

    WaylandDesktop desktop;
    std::unique_ptr<DesktopWindows> windows;
    std::uint32_t native = 0;
    int natives = 0;
};

std::map<Compositor, std::unique_ptr<KwinDesktop>>& Desktops() {
    static std::map<Compositor, std::unique_ptr<KwinDesktop>> desktops;
    return desktops;
}

// The compositor's desktop, started at its first case; null (the case skipped) where it cannot
// run here.
KwinDesktop* DesktopFor(benchmark::State& state, Compositor compositor) {
    if (const auto why = WaylandDesktop::Unavailable(compositor)) {
        state.SkipWithError(why->c_str());
        return nullptr;
    }
    std::unique_ptr<KwinDesktop>& desktop = Desktops()[compositor];
    if (desktop == nullptr) {
        desktop = std::make_unique<KwinDesktop>(compositor);
    }
    return desktop.get();
}

// The round trips and time that the backend itself counted in its latest call.
void ReportBackendCost(benchmark::State& state, KwinDesktop& desktop) {
    const DesktopWindows::Cost cost = desktop.windows->LastCost();
    state.counters["round_trips"] = cost.round_trips;
    state.counters["backend_ms"] = static_cast<double>(cost.microseconds) / 1000.0;
}

// "Programok listázása"'s enumeration with state.range(0) native windows and one xlogo: the X11
// layer's part on XWayland and one KWin script.
void BM_KwinListing(benchmark::State& state, Compositor compositor) {
    KwinDesktop* desktop = DesktopFor(state, compositor);
    if (desktop == nullptr) {
        return;
    }
    desktop->AddNativeWindows(static_cast<int>(state.range(0)));
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = desktop->windows->List().size();
    }
    state.counters["lines"] = static_cast<double>(lines);
    ReportBackendCost(state, *desktop);
}

// "Eltüntet" on a native window; each hide is followed by an untimed show.
void BM_KwinHide(benchmark::State& state, Compositor compositor) {
    KwinDesktop* desktop = DesktopFor(state, compositor);
    if (desktop == nullptr) {
        return;
    }
    for (auto _ : state) {
        if (!desktop->windows->Command("hide", desktop->native)) {
            state.SkipWithError("hide failed");
            break;
        }
        state.PauseTiming();
        ReportBackendCost(state, *desktop);
        desktop->windows->Command("show", desktop->native);
        state.ResumeTiming();
    }
}

// "Megjelenít" on a native window that was hidden (untimed) just before.
void BM_KwinShow(benchmark::State& state, Compositor compositor) {
    KwinDesktop* desktop = DesktopFor(state, compositor);
    if (desktop == nullptr) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        desktop->windows->Command("hide", desktop->native);
        state.ResumeTiming();
        if (!desktop->windows->Command("show", desktop->native)) {
            state.SkipWithError("show failed");
            break;
        }
    }
    ReportBackendCost(state, *desktop);
}

// The X11 layer's listing of the same desktop's XWayland, in this process: what a listing costs
// without the native backend.
void BM_X11ListingOnXWayland(benchmark::State& state, Compositor compositor) {
    KwinDesktop* desktop = DesktopFor(state, compositor);
    if (desktop == nullptr) {
        return;
    }
    std::unique_ptr<x11::XcbWindowManager> x11 =
        x11::XcbWindowManager::Open(desktop->desktop.x_display().c_str());
    if (x11 == nullptr) {
        state.SkipWithError("XWayland cannot be opened");
        return;
    }
    int titled = 0;
    for (auto _ : state) {
        titled = 0;
        x11->EnumWindows(
            [&](HWND window, LPARAM) {
                char buffer[256];
                titled += x11->GetWindowTextA(window, buffer, 255) > 0 ? 1 : 0;
                return true;
            },
            0);
    }
    state.counters["lines"] = titled;
}

void Register() {
    for (const Compositor compositor : {Compositor::Kwin5, Compositor::Kwin6}) {
        const std::string name = CompositorName(compositor);
        benchmark::RegisterBenchmark(("BM_KwinListing/" + name).c_str(), BM_KwinListing, compositor)
            ->Arg(1)
            ->Arg(10)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_KwinHide/" + name).c_str(), BM_KwinHide, compositor)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_KwinShow/" + name).c_str(), BM_KwinShow, compositor)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_X11ListingOnXWayland/" + name).c_str(),
                                     BM_X11ListingOnXWayland, compositor)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace
}  // namespace tamvirel

int main(int argc, char** argv) {
    tamvirel::Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Every desktop ends here, with all it started.
    tamvirel::Desktops().clear();
    return 0;
}
