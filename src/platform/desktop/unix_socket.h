// A compositor's unix socket, connected, written and read within a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tamvirel::desktop {

using Deadline = std::chrono::steady_clock::time_point;

// A non-blocking, close-on-exec stream socket connected to the unix socket at `path` by
// `deadline`; -1 when nothing listens there, the path does not fit a socket address, or the
// listener does not take the connection in time. The caller owns the descriptor.
int ConnectUnixSocket(const std::string& path, Deadline deadline);

// Writes all `size` bytes of `data` to the non-blocking `fd`, waiting with poll() until
// `deadline` whenever the socket is full. False when the peer went away or time ran out.
bool WriteAll(int fd, const void* data, std::size_t size, Deadline deadline);

// Reads exactly `size` bytes into `data` the same way. False on end of stream, an error, or
// time running out before all of them came.
bool ReadExact(int fd, void* data, std::size_t size, Deadline deadline);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `deadline` passes; a signal
// does not end the wait early. False when time ran out or the descriptor failed.
bool WaitFor(int fd, short events, Deadline deadline);

}  // namespace tamvirel::desktop
