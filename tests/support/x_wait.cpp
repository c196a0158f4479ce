// Waiting for a display to reach a state, looking again after each event that can tell of it.
#include "support/x_wait.h"

#include "support/x_observer.h"

namespace tamvirel::testing {

bool WaitForXEvents(const std::string& display, std::uint32_t window, std::uint32_t window_events,
                    std::uint32_t root_events, const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout) {
    XObserver watcher(display);
    if (window != watcher.root() && window_events != 0) {
        watcher.Watch(window, window_events);
    }
    watcher.Watch(watcher.root(),
                  window == watcher.root() ? window_events | root_events : root_events);
    // Looked at again after a quiet moment too: a change made before the server took the
    // selection in, or one that tells the watched windows nothing, sends no event.
    return watcher.WaitForEvents(condition, timeout, [] {});
}

}  // namespace tamvirel::testing
