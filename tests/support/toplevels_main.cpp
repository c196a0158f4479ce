// The compositor's toplevel view for the Wayland desktop's tests, read as a task manager reads
// it: the wlr foreign-toplevel protocol ("wlr": sway, labwc, wayfire) or KWin's Plasma window
// management protocol ("plasma"). Runs as the desktop's user, since KWin offers its protocol
// only to a client whose executable it can read. Prints "titles T..." whenever the list
// changes and "synced T..." after a round trip asked for by a line "sync" on stdin; each title
// T is "=" and its bytes in hex, so that any title goes through unchanged.
#include "plasma-window-management-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCallBound = std::chrono::seconds(5);

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

class View {
  public:
    virtual ~View() = default;
    // One bounded exchange with the compositor, after which the titles are its current ones.
    virtual void Sync() = 0;
    virtual std::vector<std::string> Titles() const = 0;
    bool changed = false;
};

// A client connection to the compositor with round trips bounded in time: waiting is done on
// the connection's own descriptor with poll, never in wl_display_roundtrip, which waits for
// ever on a compositor that does not answer.
class WaylandConnection {
  public:
    WaylandConnection() {
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr) {
            throw std::runtime_error("cannot connect to WAYLAND_DISPLAY");
        }
    }
    ~WaylandConnection() { wl_display_disconnect(display_); }
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }

    // Sends what is queued and waits until the compositor has answered all of it.
    bool Roundtrip(Clock::time_point deadline) {
        bool done = false;
        static const wl_callback_listener listener = {
            [](void* data, wl_callback* callback, uint32_t) {
                *static_cast<bool*>(data) = true;
                wl_callback_destroy(callback);
            }};
        wl_callback* callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &listener, &done);
        while (!done) {
            if (!ReadOnce(deadline)) {
                return false;
            }
        }
        return true;
    }

    // Dispatches the events that come before the deadline; false on a failed connection.
    bool ReadOnce(Clock::time_point deadline) {
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) {
                return false;
            }
        }
        while (wl_display_flush(display_) < 0 && errno == EAGAIN) {
            pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
            if (::poll(&out, 1, RemainingMs(deadline)) <= 0) {
                wl_display_cancel_read(display_);
                return false;
            }
        }
        pollfd in{wl_display_get_fd(display_), POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&in, 1, RemainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            wl_display_cancel_read(display_);
            return false;
        }
        if (wl_display_read_events(display_) < 0) {
            return false;
        }
        return wl_display_dispatch_pending(display_) >= 0;
    }

  private:
    wl_display* display_ = nullptr;
};

// Binds the global named `interface` at the highest version both sides know, or throws.
template <typename Proxy>
Proxy* BindGlobal(WaylandConnection& connection, const wl_interface& interface,
                  std::uint32_t max_version, std::uint32_t* bound_version) {
    struct Found {
        const wl_interface* interface;
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    } found{&interface};
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, uint32_t name, const char* offered, uint32_t version) {
            auto* f = static_cast<Found*>(data);
            if (std::strcmp(offered, f->interface->name) == 0) {
                f->name = name;
                f->version = version;
            }
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry* registry = wl_display_get_registry(connection.display());
    wl_registry_add_listener(registry, &listener, &found);
    const bool answered = connection.Roundtrip(Clock::now() + kCallBound);
    wl_registry_destroy(registry);
    if (!answered) {
        throw std::runtime_error("the compositor did not answer its registry");
    }
    if (found.name == 0) {
        throw std::runtime_error(std::string("the compositor does not offer ") + interface.name);
    }
    *bound_version = std::min(found.version, max_version);
    // Bound on a registry of its own; the name stays valid for the connection.
    wl_registry* again = wl_display_get_registry(connection.display());
    auto* proxy =
        static_cast<Proxy*>(wl_registry_bind(again, found.name, &interface, *bound_version));
    wl_registry_destroy(again);
    return proxy;
}

// Every event of a proxy goes to one function that picks out the few it needs by name, so that
// events of versions newer than ours, and the many this view has no use for, need no listener.
using EventHandler = void (*)(void* data, void* proxy, const char* event, wl_argument* args);

int Dispatcher(const void* implementation, void* target, uint32_t, const wl_message* message,
               wl_argument* args) {
    const auto handler = reinterpret_cast<EventHandler>(const_cast<void*>(implementation));
    handler(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)), target, message->name, args);
    return 0;
}

void AddDispatcher(void* proxy, EventHandler handler, void* data) {
    wl_proxy_add_dispatcher(static_cast<wl_proxy*>(proxy), Dispatcher,
                            reinterpret_cast<const void*>(handler), data);
}

// The wlr foreign-toplevel protocol (sway, labwc, wayfire): a taskbar's list of toplevels.
class WlrView : public View {
  public:
    explicit WlrView(WaylandConnection& connection) : connection_(connection) {
        std::uint32_t version = 0;
        manager_ = BindGlobal<zwlr_foreign_toplevel_manager_v1>(
            connection_, zwlr_foreign_toplevel_manager_v1_interface, 3, &version);
        AddDispatcher(manager_, OnManager, this);
        if (!connection_.Roundtrip(Clock::now() + kCallBound)) {
            throw std::runtime_error("the compositor did not list its toplevels");
        }
    }
    ~WlrView() override {
        for (Toplevel& t : toplevels_) {
            zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
        }
        zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    }

    void Sync() override {
        if (!connection_.Roundtrip(Clock::now() + kCallBound)) {
            throw std::runtime_error("the compositor did not answer a round trip");
        }
    }

    std::vector<std::string> Titles() const override {
        std::vector<std::string> titles;
        for (const Toplevel& t : toplevels_) {
            if (t.done) {
                titles.push_back(t.title);
            }
        }
        return titles;
    }

  private:
    struct Toplevel {
        zwlr_foreign_toplevel_handle_v1* handle;
        std::string pending_title;
        std::string title;
        bool done = false;
    };

    static void OnManager(void* data, void*, const char* event, wl_argument* args) {
        auto* self = static_cast<WlrView*>(data);
        if (std::strcmp(event, "toplevel") == 0) {
            auto* handle = reinterpret_cast<zwlr_foreign_toplevel_handle_v1*>(args[0].o);
            self->toplevels_.push_back({handle, {}, {}, false});
            AddDispatcher(handle, OnToplevel, self);
        }
    }

    static void OnToplevel(void* data, void* proxy, const char* event, wl_argument* args) {
        auto* self = static_cast<WlrView*>(data);
        auto it = std::find_if(self->toplevels_.begin(), self->toplevels_.end(),
                               [&](const Toplevel& t) { return t.handle == proxy; });
        if (it == self->toplevels_.end()) {
            return;
        }
        if (std::strcmp(event, "title") == 0) {
            it->pending_title = args[0].s != nullptr ? args[0].s : "";
        } else if (std::strcmp(event, "done") == 0) {
            it->title = it->pending_title;
            it->done = true;
            self->changed = true;
        } else if (std::strcmp(event, "closed") == 0) {
            zwlr_foreign_toplevel_handle_v1_destroy(it->handle);
            self->toplevels_.erase(it);
            self->changed = true;
        }
    }

    WaylandConnection& connection_;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    std::list<Toplevel> toplevels_;
};

// KWin's Plasma window management protocol, which Plasma's task manager reads (offered to any
// client where KWIN_WAYLAND_NO_PERMISSION_CHECKS is set).
class PlasmaView : public View {
  public:
    explicit PlasmaView(WaylandConnection& connection) : connection_(connection) {
        manager_ = BindGlobal<org_kde_plasma_window_management>(
            connection_, org_kde_plasma_window_management_interface,
            org_kde_plasma_window_management_interface.version, &version_);
        AddDispatcher(manager_, OnManager, this);
        // The windows are announced on bind, their state on a second trip.
        if (!connection_.Roundtrip(Clock::now() + kCallBound) ||
            !connection_.Roundtrip(Clock::now() + kCallBound)) {
            throw std::runtime_error("KWin did not list its windows");
        }
    }
    ~PlasmaView() override {
        for (Window& w : windows_) {
            org_kde_plasma_window_destroy(w.proxy);
        }
        org_kde_plasma_window_management_destroy(manager_);
    }

    void Sync() override {
        // A window announced in this trip has its title only in the next.
        for (int trip = 0; trip < 2; ++trip) {
            if (!connection_.Roundtrip(Clock::now() + kCallBound)) {
                throw std::runtime_error("KWin did not answer a round trip");
            }
        }
    }

    std::vector<std::string> Titles() const override {
        std::vector<std::string> titles;
        for (const Window& w : windows_) {
            if (w.ready) {
                titles.push_back(w.title);
            }
        }
        return titles;
    }

  private:
    struct Window {
        org_kde_plasma_window* proxy;
        std::string title;
        bool ready = false;  // initial_state seen: every property sent
    };

    void Add(org_kde_plasma_window* proxy) {
        windows_.push_back({proxy, {}, false});
        AddDispatcher(proxy, OnWindow, this);
    }

    static void OnManager(void* data, void* proxy, const char* event, wl_argument* args) {
        auto* self = static_cast<PlasmaView*>(data);
        auto* manager = static_cast<org_kde_plasma_window_management*>(proxy);
        // From version 13 every window comes with its uuid as well; the plain id is deprecated.
        if (std::strcmp(event, "window_with_uuid") == 0) {
            self->Add(org_kde_plasma_window_management_get_window_by_uuid(manager, args[1].s));
        } else if (std::strcmp(event, "window") == 0 && self->version_ < 13) {
            self->Add(org_kde_plasma_window_management_get_window(manager, args[0].u));
        }
    }

    static void OnWindow(void* data, void* proxy, const char* event, wl_argument* args) {
        auto* self = static_cast<PlasmaView*>(data);
        auto it = std::find_if(self->windows_.begin(), self->windows_.end(),
                               [&](const Window& w) { return w.proxy == proxy; });
        if (it == self->windows_.end()) {
            return;
        }
        if (std::strcmp(event, "title_changed") == 0) {
            it->title = args[0].s != nullptr ? args[0].s : "";
            self->changed = self->changed || it->ready;
        } else if (std::strcmp(event, "initial_state") == 0) {
            it->ready = true;
            self->changed = true;
        } else if (std::strcmp(event, "unmapped") == 0) {
            org_kde_plasma_window_destroy(it->proxy);
            self->windows_.erase(it);
            self->changed = true;
        }
    }

    WaylandConnection& connection_;
    org_kde_plasma_window_management* manager_ = nullptr;
    std::uint32_t version_ = 0;
    std::list<Window> windows_;
};

std::string Line(const char* kind, const std::vector<std::string>& titles) {
    static const char digits[] = "0123456789abcdef";
    std::string line = kind;
    for (const std::string& title : titles) {
        line += " =";
        for (const unsigned char c : title) {
            line += digits[c >> 4];
            line += digits[c & 15];
        }
    }
    return line + "\n";
}

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int Run(const std::string& protocol) {
    WaylandConnection connection;
    std::unique_ptr<View> view;
    if (protocol == "wlr") {
        view = std::make_unique<WlrView>(connection);
    } else if (protocol == "plasma") {
        view = std::make_unique<PlasmaView>(connection);
    } else {
        throw std::runtime_error("unknown protocol " + protocol);
    }
    view->Sync();
    Print(Line("titles", view->Titles()));
    view->changed = false;
    wl_display* display = connection.display();
    std::string input;
    for (;;) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                throw std::runtime_error("the connection to the compositor failed");
            }
        }
        wl_display_flush(display);
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            throw std::runtime_error("poll failed");
        }
        if ((fds[0].revents & POLLIN) != 0) {
            if (wl_display_read_events(display) < 0) {
                throw std::runtime_error("the connection to the compositor failed");
            }
        } else {
            wl_display_cancel_read(display);
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                throw std::runtime_error("the compositor closed the connection");
            }
        }
        if (wl_display_dispatch_pending(display) < 0) {
            throw std::runtime_error("the connection to the compositor failed");
        }
        if (view->changed) {
            view->changed = false;
            Print(Line("titles", view->Titles()));
        }
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                return 0;
            }
            input.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
                if (input.compare(0, end, "sync") == 0) {
                    view->Sync();
                    view->changed = false;
                    Print(Line("synced", view->Titles()));
                }
                input.erase(0, end + 1);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: wayland_toplevels wlr|plasma\n";
        return 2;
    }
    try {
        return Run(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "wayland_toplevels: " << error.what() << "\n";
        return 1;
    }
}
