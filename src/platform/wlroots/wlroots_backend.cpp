// Listing, minimizing and restoring a wlroots compositor's toplevels over libwayland-client,
// with round trips of our own that a silent compositor cannot stretch past their deadline.
#include "platform/wlroots/wlroots_backend.h"

#include "platform/desktop/unix_socket.h"
#include "platform/wlroots/wayland_roundtrip.h"
#include "platform/x11/title_text.h"
#include "platform/x11/xcb_window_manager.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <unordered_map>
#include <wayland-client.h>

namespace tamvirel::wlroots {

namespace {

constexpr std::chrono::milliseconds CallTimeout{3000};

// The highest version of each interface whose events the listeners below know.
constexpr std::uint32_t ManagerVersion = 3;
constexpr std::uint32_t SeatVersion = 1;

// Titles are compared as the X11 layer hands them out: cut to this many bytes less one.
constexpr int TitleBuffer = 1025;

}  // namespace

struct Toplevel {
    WlrootsBackend::State* state = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string id;
    std::string title;          // as of the last "done"
    std::string pending_title;  // since then
    bool done = false;          // a first "done" came: the toplevel's state is complete
    bool closed = false;
};

struct WlrootsBackend::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    wl_seat* seat = nullptr;
    std::uint32_t manager_name = 0;
    std::uint32_t manager_version = 0;
    std::uint32_t seat_name = 0;
    std::vector<std::unique_ptr<Toplevel>> toplevels;  // in the order the compositor sent them
    std::uint64_t next_serial = 1;
    std::unique_ptr<WindowManager> x11;
    std::chrono::milliseconds timeout{CallTimeout};
    bool broken = false;

    ~State();
    bool Sync();  // one bounded round trip; false when it did not complete
    Toplevel* Find(const std::string& id);
};

namespace {

// zwlr_foreign_toplevel_handle_v1: a title and the other parts of the state, made current
// together by "done"; "closed" ends the handle.
void OnTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<Toplevel*>(data)->pending_title = title != nullptr ? title : "";
}
void OnAppId(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void OnOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void OnOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void OnState(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {}
void OnDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
    Toplevel* toplevel = static_cast<Toplevel*>(data);
    toplevel->title = toplevel->pending_title;
    toplevel->done = true;
}
void OnClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    Toplevel* toplevel = static_cast<Toplevel*>(data);
    toplevel->closed = true;
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    toplevel->handle = nullptr;
}
void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

constexpr zwlr_foreign_toplevel_handle_v1_listener ToplevelListener = {
    OnTitle, OnAppId, OnOutputEnter, OnOutputLeave, OnState, OnDone, OnClosed, OnParent,
};

void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                zwlr_foreign_toplevel_handle_v1* handle) {
    auto* state = static_cast<WlrootsBackend::State*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->state = state;
    toplevel->handle = handle;
    toplevel->id = std::to_string(state->next_serial++);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &ToplevelListener, toplevel.get());
    state->toplevels.push_back(std::move(toplevel));
}
void OnFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    // The compositor will send no more toplevels; the handles it sent stay usable until closed.
    auto* state = static_cast<WlrootsBackend::State*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    state->manager = nullptr;
}

constexpr zwlr_foreign_toplevel_manager_v1_listener ManagerListener = {OnToplevel, OnFinished};

void OnGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto* state = static_cast<WlrootsBackend::State*>(data);
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
        state->manager_name == 0) {
        state->manager_name = name;
        state->manager_version = version < ManagerVersion ? version : ManagerVersion;
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && state->seat_name == 0) {
        state->seat_name = name;
    }
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener RegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

WlrootsBackend::State::~State() {
    if (display == nullptr) {
        return;
    }
    for (const std::unique_ptr<Toplevel>& toplevel : toplevels) {
        if (toplevel->handle != nullptr) {
            zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        }
    }
    if (manager != nullptr) {
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
    }
    if (seat != nullptr) {
        wl_seat_destroy(seat);
    }
    if (registry != nullptr) {
        wl_registry_destroy(registry);
    }
    wl_display_disconnect(display);
}

bool WlrootsBackend::State::Sync() {
    if (broken) {
        return false;
    }
    const Roundtrip result = RoundtripWithin(display, std::chrono::steady_clock::now() + timeout);
    broken = result == Roundtrip::Broken;
    return result == Roundtrip::Done;
}

Toplevel* WlrootsBackend::State::Find(const std::string& id) {
    for (const std::unique_ptr<Toplevel>& toplevel : toplevels) {
        if (toplevel->id == id) {
            return toplevel->closed ? nullptr : toplevel.get();
        }
    }
    return nullptr;
}

WlrootsBackend::WlrootsBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}
WlrootsBackend::~WlrootsBackend() = default;

std::unique_ptr<WlrootsBackend> WlrootsBackend::Open(int fd, std::unique_ptr<WindowManager> x11,
                                                     std::chrono::milliseconds timeout) {
    auto state = std::make_unique<State>();
    state->display = wl_display_connect_to_fd(fd);
    if (state->display == nullptr) {
        ::close(fd);
        return nullptr;
    }
    state->timeout = timeout;
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &RegistryListener, state.get());
    if (!state->Sync() || state->manager_name == 0) {
        return nullptr;
    }
    state->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(state->registry, state->manager_name,
                         &zwlr_foreign_toplevel_manager_v1_interface, state->manager_version));
    zwlr_foreign_toplevel_manager_v1_add_listener(state->manager, &ManagerListener, state.get());
    if (state->seat_name != 0) {
        state->seat = static_cast<wl_seat*>(
            wl_registry_bind(state->registry, state->seat_name, &wl_seat_interface, SeatVersion));
    }
    // The manager sends every toplevel, each with its title and "done", as soon as it is bound.
    if (!state->Sync()) {
        return nullptr;
    }
    state->x11 = std::move(x11);
    return std::unique_ptr<WlrootsBackend>(new WlrootsBackend(std::move(state)));
}

bool WlrootsBackend::ListWindows(std::vector<desktop::NativeWindow>& windows) {
    windows.clear();
    if (!state_->Sync()) {
        return false;
    }
    std::erase_if(state_->toplevels,
                  [](const std::unique_ptr<Toplevel>& toplevel) { return toplevel->closed; });
    // How many X11 windows of each title there are: as many toplevels of that title are
    // XWayland's, whichever of them the compositor lists first.
    std::unordered_map<std::string, int> x11_titles;
    if (state_->x11 != nullptr) {
        std::vector<HWND> x11_windows;
        state_->x11->EnumWindows(
            [](HWND window, LPARAM extra) {
                reinterpret_cast<std::vector<HWND>*>(extra)->push_back(window);
                return true;
            },
            reinterpret_cast<LPARAM>(&x11_windows));
        char buffer[TitleBuffer];
        for (const HWND window : x11_windows) {
            const int length = state_->x11->GetWindowTextA(window, buffer, TitleBuffer);
            if (length > 0) {
                ++x11_titles[std::string(buffer, static_cast<std::size_t>(length))];
            }
        }
    }
    for (const std::unique_ptr<Toplevel>& toplevel : state_->toplevels) {
        if (!toplevel->done || toplevel->title.empty()) {
            continue;
        }
        char buffer[TitleBuffer];
        std::string valid;
        x11::AppendTitleUtf8(toplevel->title, x11::TitleEncoding::Utf8, false, valid);
        const int length = x11::CopyTitle(valid, buffer, TitleBuffer);
        const auto x11_title =
            x11_titles.find(std::string(buffer, static_cast<std::size_t>(length)));
        if (x11_title != x11_titles.end() && x11_title->second > 0) {
            --x11_title->second;
            continue;
        }
        windows.push_back({toplevel->id, toplevel->title});
    }
    return true;
}

// Sends `request` for the toplevel `id` between two round trips: the first so that a toplevel
// that closed meanwhile gets no request, the second so that the compositor has taken it.
template <typename Request>
bool RequestOn(WlrootsBackend::State& state, const std::string& id, Request request) {
    if (!state.Sync()) {
        return false;
    }
    Toplevel* toplevel = state.Find(id);
    if (toplevel == nullptr) {
        return false;
    }
    request(toplevel->handle);
    return state.Sync();
}

bool WlrootsBackend::Hide(const std::string& id) {
    return RequestOn(*state_, id, zwlr_foreign_toplevel_handle_v1_set_minimized);
}

bool WlrootsBackend::Show(const std::string& id) {
    return RequestOn(*state_, id, [this](zwlr_foreign_toplevel_handle_v1* handle) {
        zwlr_foreign_toplevel_handle_v1_unset_minimized(handle);
        if (state_->seat != nullptr) {
            zwlr_foreign_toplevel_handle_v1_activate(handle, state_->seat);
        }
    });
}

std::unique_ptr<desktop::NativeBackend> OpenWlrootsBackend() {
    // The socket as libwayland finds it (wl_display_connect(3)): WAYLAND_DISPLAY, a path or a
    // name in XDG_RUNTIME_DIR, "wayland-0" when unset; connected here so that it is bounded.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name != nullptr && name[0] != '\0' ? name : "wayland-0";
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || runtime[0] == '\0') {
            return nullptr;
        }
        path = std::string(runtime) + "/" + path;
    }
    const int fd = desktop::ConnectUnixSocket(path, std::chrono::steady_clock::now() + CallTimeout);
    if (fd < 0) {
        return nullptr;
    }
    // libwayland's own socket calls do not wait (MSG_DONTWAIT); the descriptor may block.
    std::unique_ptr<WindowManager> x11;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0') {
        x11 = x11::XcbWindowManager::Open(display);
    }
    return WlrootsBackend::Open(fd, std::move(x11), CallTimeout);
}

}  // namespace tamvirel::wlroots
