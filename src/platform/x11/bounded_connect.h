// Opening an X display within a bounded time.
#pragma once

#include <chrono>

struct _XDisplay;

namespace tamvirel::x11 {

// XOpenDisplay of `display_name` (nullptr: the DISPLAY variable), given up when the server has
// not completed the connection set-up within `timeout`. Returns the display, or nullptr when it
// cannot be opened or the time ran out.
_XDisplay* OpenDisplayWithin(const char* display_name, std::chrono::milliseconds timeout);

}  // namespace tamvirel::x11
