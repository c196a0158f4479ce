// Opening an X display within a bounded time.
#pragma once

#include <chrono>
#include <string>

struct _XDisplay;

namespace tamvirel::x11 {

// XOpenDisplay of `display_name` (nullptr: the DISPLAY variable), given up when the server has
// not completed the connection set-up within `timeout`. Returns the display, or nullptr when it
// cannot be opened or the time ran out; at once when XAUTHORITY names something other than a
// regular file (Xlib would read a device such as /dev/zero without end).

_XDisplay* OpenDisplayWithin(const char* display_name, std::chrono::milliseconds timeout);

// What is wrong with the authority file that XAUTHORITY names, in words ("XAUTHORITY
// \"/dev/zero\" is not a regular file"); empty when it is unset or names a readable file.
std::string AuthorityFault();

}  // namespace tamvirel::x11
