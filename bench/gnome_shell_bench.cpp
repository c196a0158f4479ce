// Benchmarks of the GNOME backend on a headless GNOME Shell with the program's extension: a
// listing of the Shell's native windows, a hide and a show, each one D-Bus round trip into the
// Shell.
#include "platform/gnome/gnome_shell_backend.h"
#include "support/wayland_desktop.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel {
namespace {

using gnome::GnomeShellBackend;
using testing::Compositor;
using testing::WaylandDesktop;

// The native windows on the desktop during a listing.
constexpr int kNativeWindows = 10;

// One desktop per Shell for the whole run, with its windows and the backend on it; nullptr when
// the Shell cannot run here (the reason in `why`).
struct Session {
    std::unique_ptr<WaylandDesktop> desktop;
    std::unique_ptr<GnomeShellBackend> backend;
    std::string id;  // of one native window
    std::string why;
};

Session& SessionOf(Compositor compositor) {
    static std::map<Compositor, Session> sessions;
    auto [it, added] = sessions.try_emplace(compositor);
    Session& session = it->second;
    if (!added) {
        return session;
    }
    if (const std::optional<std::string> why = WaylandDesktop::Unavailable(compositor)) {
        session.why = *why;
        return session;
    }
    WaylandDesktop::Options options;
    for (const char* uuid : {gnome::ImportsExtensionUuid, gnome::ExtensionUuid}) {
        options.gnome_extensions.push_back(std::filesystem::path(TAMVIREL_GNOME_EXTENSIONS_DIR) /
                                           uuid);
    }
    session.desktop = std::make_unique<WaylandDesktop>(compositor, options);
    for (int i = 0; i < kNativeWindows; ++i) {
        session.desktop->StartNativeWindow("Dokumentum " + std::to_string(i));
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session.desktop->session_bus().c_str(), 1);
    session.backend = GnomeShellBackend::Open();
    std::vector<desktop::NativeWindow> windows;
    if (session.backend == nullptr || !session.backend->ListWindows(windows) || windows.empty()) {
        session.why = "the Shell did not answer the extension's object";
        session.backend.reset();
        return session;
    }
    session.id = windows.front().id;
    return session;
}

// Runs `body` on the Shell's session, or skips the case with the reason.
template <typename Body>
void OnShell(benchmark::State& state, Compositor compositor, Body body) {
    Session& session = SessionOf(compositor);
    if (session.backend == nullptr) {
        state.SkipWithError(session.why.c_str());
        return;
    }
    body(session);
}

void BM_ListWindows(benchmark::State& state, Compositor compositor) {
    OnShell(state, compositor, [&](Session& session) {
        std::vector<desktop::NativeWindow> windows;
        for (auto _ : state) {
            if (!session.backend->ListWindows(windows)) {
                state.SkipWithError("the listing failed");
                break;
            }
            benchmark::DoNotOptimize(windows.data());
        }
        state.counters["windows"] = static_cast<double>(windows.size());
    });
}

// A hide timed, then the show that undoes it timed apart.
void BM_Hide(benchmark::State& state, Compositor compositor) {
    OnShell(state, compositor, [&](Session& session) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(session.backend->Hide(session.id));
            state.PauseTiming();
            session.backend->Show(session.id);
            state.ResumeTiming();
        }
    });
}

void BM_Show(benchmark::State& state, Compositor compositor) {
    OnShell(state, compositor, [&](Session& session) {
        for (auto _ : state) {
            state.PauseTiming();
            session.backend->Hide(session.id);
            state.ResumeTiming();
            benchmark::DoNotOptimize(session.backend->Show(session.id));
        }
    });
}

BENCHMARK_CAPTURE(BM_ListWindows, Gnome43, Compositor::Gnome43)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hide, Gnome43, Compositor::Gnome43)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Show, Gnome43, Compositor::Gnome43)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListWindows, GnomeNew, Compositor::GnomeNew)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hide, GnomeNew, Compositor::GnomeNew)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Show, GnomeNew, Compositor::GnomeNew)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListWindows, Gnome51, Compositor::Gnome51)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hide, Gnome51, Compositor::Gnome51)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Show, Gnome51, Compositor::Gnome51)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamvirel

BENCHMARK_MAIN();
