// Opening an X display within a bounded time.
#include "platform/x11/bounded_connect.h"

#include <X11/Xlib.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tamvirel::x11 {

namespace {

// What the opening thread hands over, and whether anyone still waits for it.
struct PendingDisplay {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    Display* display = nullptr;
};

// Whether XAUTHORITY names something that exists and is no regular file.
bool AuthorityIsNoFile() {
    const char* path = std::getenv("XAUTHORITY");
    struct stat status {};
    return path != nullptr && *path != '\0' && ::stat(path, &status) == 0 &&
           !S_ISREG(status.st_mode);
}

}  // namespace

std::string AuthorityFault() {
    const char* path = std::getenv("XAUTHORITY");
    if (path == nullptr || *path == '\0') {
        return {};
    }
    const std::string named = std::string("XAUTHORITY \"") + path + "\"";
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return named + " does not exist";
    }
    if (!S_ISREG(status.st_mode)) {
        return named + " is not a regular file";
    }
    if (::access(path, R_OK) != 0) {
        return named + " cannot be read";
    }
    return {};
}

_XDisplay* OpenDisplayWithin(const char* display_name, std::chrono::milliseconds timeout) {
    if (AuthorityIsNoFile()) {
        return nullptr;
    }
    // Opening a display blocks until the server answers the connection set-up (X11 protocol,
    // section 8 "Connection Setup"), with no limit: a server, or anything else listening where
    // the display name points, that accepts the connection and never answers would keep the
    // program from starting for ever. Neither Xlib nor xcb can bound that wait, so the display
    // is opened on a thread of its own, and handed over once open; nothing else touches it on
    // that thread. A thread given up on stays blocked until the process ends; should the answer
    // come after all, it closes the display itself.
    const std::optional<std::string> name =
        display_name != nullptr ? std::optional<std::string>(display_name) : std::nullopt;
    auto pending = std::make_shared<PendingDisplay>();
    std::thread([pending, name] {
        Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
        const std::lock_guard<std::mutex> lock(pending->mutex);
        if (pending->abandoned) {
            if (display != nullptr) {
                XCloseDisplay(display);
            }
            return;
        }
        pending->display = display;
        pending->finished = true;
        pending->done.notify_one();
    }).detach();

    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_for(lock, timeout, [&] { return pending->finished; })) {
        pending->abandoned = true;
        return nullptr;
    }
    return pending->display;
}

}  // namespace tamvirel::x11
