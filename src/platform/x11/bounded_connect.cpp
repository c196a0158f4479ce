// Connecting to an X display within a bounded time.
#include "platform/x11/bounded_connect.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tamvirel::x11 {

namespace {

// What the connecting thread hands over, and whether anyone still waits for it.
struct PendingConnection {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    xcb_connection_t* xcb = nullptr;
    int screen = 0;
};

}  // namespace

xcb_connection_t* ConnectWithin(const char* display_name, std::chrono::milliseconds timeout,
                                int* screen) {
    // xcb_connect blocks until the server answers the connection set-up (X11 protocol, section
    // 8 "Connection Setup"), with no limit: a server, or anything else listening where the
    // display name points, that accepts the connection and never answers would keep the
    // program from starting for ever. xcb has no way to bound that wait, so the connection is
    // made on a thread of its own. A thread given up on stays blocked until the process ends;
    // should the answer come after all, it closes the connection itself.
    const std::optional<std::string> name =
        display_name != nullptr ? std::optional<std::string>(display_name) : std::nullopt;
    auto pending = std::make_shared<PendingConnection>();
    std::thread([pending, name] {
        int connected_screen = 0;
        xcb_connection_t* xcb = xcb_connect(name ? name->c_str() : nullptr, &connected_screen);
        const std::lock_guard<std::mutex> lock(pending->mutex);
        if (pending->abandoned) {
            xcb_disconnect(xcb);
            return;
        }
        pending->xcb = xcb;
        pending->screen = connected_screen;
        pending->finished = true;
        pending->done.notify_one();
    }).detach();

    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_for(lock, timeout, [&] { return pending->finished; })) {
        pending->abandoned = true;
        return nullptr;
    }
    *screen = pending->screen;
    return pending->xcb;
}

}  // namespace tamvirel::x11
