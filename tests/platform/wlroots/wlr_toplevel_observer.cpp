// The test's own taskbar on the wlr foreign-toplevel protocol, its waits bounded.
#include "wlr_toplevel_observer.h"

#include "platform/desktop/unix_socket.h"
#include "platform/wlroots/wayland_roundtrip.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <cstring>
#include <list>
#include <stdexcept>
#include <wayland-client.h>

namespace tamvirel::testing {

namespace {

// This bounds the connect and each Sync roundtrip; WaitFor uses its own timeout instead.
constexpr auto Bound = std::chrono::seconds(5);

// Events fill pending, and done copies it into current, so a half-updated toplevel is never
// reported.
struct Handle {
    zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
    WlrToplevelObserver::Toplevel pending;
    WlrToplevelObserver::Toplevel current;
    bool done = false;
    // A closed handle stays in the list with this flag set, and Current skips it.
    bool closed = false;
};

}  // namespace

struct WlrToplevelObserver::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    // Zero means no manager global was seen; the constructor checks this after the first
    // roundtrip.
    std::uint32_t manager_name = 0;
    // A std::list keeps each Handle at a fixed address as more are added. That matters because the
    // address is the listener's user data.
    std::list<Handle> handles;

    Toplevels Current() const {
        Toplevels out;
        for (const Handle& handle : handles) {
            // A toplevel is listed only after its first done and only until it closes. One whose
            // title has arrived but whose done has not yet come is not listed.
            if (handle.done && !handle.closed) {
                out.push_back(handle.current);
            }
        }
        return out;
    }
};

namespace {

void OnTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    // The title is copied into a std::string, because libwayland's string argument is valid only
    // during the callback.
    static_cast<Handle*>(data)->pending.title = title;
}
void OnAppId(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void OnOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void OnState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    Handle* handle = static_cast<Handle*>(data);
    // The state event carries the full set each time, so both flags are cleared before the array
    // is read. States other than these two are ignored.
    handle->pending.minimized = false;
    handle->pending.activated = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
        if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) {
            handle->pending.minimized = true;
        } else if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) {
            handle->pending.activated = true;
        }
    }
}
void OnDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
    Handle* handle = static_cast<Handle*>(data);
    handle->current = handle->pending;
    handle->done = true;
}
void OnClosed(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
    Handle* handle = static_cast<Handle*>(data);
    handle->closed = true;
    // The proxy is destroyed here and set to null, so the destructor does not destroy it a second
    // time.
    zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    handle->proxy = nullptr;
}
void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

// The order must follow the listener's members: title, app_id, output_enter, output_leave, state,
// done, closed, parent. Both output events share one no-op.
constexpr zwlr_foreign_toplevel_handle_v1_listener HandleListener = {
    OnTitle, OnAppId, OnOutput, OnOutput, OnState, OnDone, OnClosed, OnParent};

void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                zwlr_foreign_toplevel_handle_v1* proxy) {
    auto* state = static_cast<WlrToplevelObserver::State*>(data);
    // The new Handle stays in the list, and its address is handed to libwayland as the listener's
    // data.
    Handle& handle = state->handles.emplace_back();
    handle.proxy = proxy;
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &HandleListener, &handle);
}
void OnFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}

constexpr zwlr_foreign_toplevel_manager_v1_listener ManagerListener = {OnToplevel, OnFinished};

void OnGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* state = static_cast<WlrToplevelObserver::State*>(data);
    // Only the global's name is kept here. Binding waits until the roundtrip ends, so the
    // constructor can fail plainly when the manager is absent.
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        state->manager_name = name;
    }
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener RegistryListener = {OnGlobal, OnGlobalRemove};

void Sync(wl_display* display) {
    if (wlroots::RoundtripWithin(display, std::chrono::steady_clock::now() + Bound) !=
        wlroots::Roundtrip::Done) {
        throw std::runtime_error("the compositor did not answer the toplevel observer");
    }
}

}  // namespace

WlrToplevelObserver::WlrToplevelObserver(const std::filesystem::path& socket)
    : state_(std::make_unique<State>()) {
    const int fd =
        desktop::ConnectUnixSocket(socket.string(), std::chrono::steady_clock::now() + Bound);
    state_->display = fd >= 0 ? wl_display_connect_to_fd(fd) : nullptr;
    if (state_->display == nullptr) {
        throw std::runtime_error("cannot connect to " + socket.string());
    }
    state_->registry = wl_display_get_registry(state_->display);
    wl_registry_add_listener(state_->registry, &RegistryListener, state_.get());
    // The first roundtrip delivers the registry's globals, which fills in manager_name.
    Sync(state_->display);
    if (state_->manager_name == 0) {
        throw std::runtime_error("the compositor offers no zwlr_foreign_toplevel_manager_v1");
    }
    state_->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        state_->registry, state_->manager_name, &zwlr_foreign_toplevel_manager_v1_interface, 3));
    zwlr_foreign_toplevel_manager_v1_add_listener(state_->manager, &ManagerListener, state_.get());
    // The second roundtrip lets the compositor send the toplevels that already exist, along with
    // their done events, before the constructor returns.
    Sync(state_->display);
}

WlrToplevelObserver::~WlrToplevelObserver() {
    // Handle proxies are destroyed before the manager, and the registry before the display is
    // disconnected.
    for (Handle& handle : state_->handles) {
        if (handle.proxy != nullptr) {
            zwlr_foreign_toplevel_handle_v1_destroy(handle.proxy);
        }
    }
    if (state_->manager != nullptr) {
        zwlr_foreign_toplevel_manager_v1_destroy(state_->manager);
    }
    wl_registry_destroy(state_->registry);
    wl_display_disconnect(state_->display);
}

WlrToplevelObserver::Toplevels WlrToplevelObserver::Now() {
    // The roundtrip runs first, so the list reflects every event the compositor sent before this
    // call.
    Sync(state_->display);
    return state_->Current();
}

bool WlrToplevelObserver::WaitFor(const std::function<bool(const Toplevels&)>& condition,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is first checked on a synced snapshot, so a state that already holds returns
    // without waiting.
    if (condition(Now())) {
        return true;
    }
    // The loop ends on any result other than Done, including the deadline passing, and then
    // reports false.
    while (wlroots::DispatchWithin(state_->display, deadline) == wlroots::Roundtrip::Done) {
        if (condition(state_->Current())) {
            return true;
        }
    }
    return false;
}

const WlrToplevelObserver::Toplevel* WlrToplevelObserver::Find(const Toplevels& toplevels,
                                                               const std::string& title) {
    // The result is nullptr both when no title matches and when two or more do. A returned pointer
    // points into toplevels and is valid only as long as that vector.
    const Toplevel* found = nullptr;
    for (const Toplevel& toplevel : toplevels) {
        if (toplevel.title == title) {
            if (found != nullptr) {
                return nullptr;
            }
            found = &toplevel;
        }
    }
    return found;
}

}  // namespace tamvirel::testing
