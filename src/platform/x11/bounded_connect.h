// Connecting to an X display within a bounded time.
#pragma once

#include <xcb/xcb.h>

#include <chrono>

namespace tamvirel::x11 {

// xcb_connect to `display_name` (nullptr: the DISPLAY variable), given up when the server has
// not completed the connection set-up within `timeout`. Returns the connection, which may be in
// error (xcb_connection_has_error) as xcb_connect's may, or nullptr when the time ran out;
// `screen` gets the screen number the display name asks for.
xcb_connection_t* ConnectWithin(const char* display_name, std::chrono::milliseconds timeout,
                                int* screen);

}  // namespace tamvirel::x11
