// Bounded connect, write and read on a compositor's unix socket, all through poll().
#include "platform/desktop/unix_socket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tamvirel::desktop {

bool WaitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // A hang-up still lets the caller read what was sent before it; the read says the rest.
        return (entry.revents & (events | POLLHUP)) != 0 && (entry.revents & POLLNVAL) == 0;
    }
}

int ConnectUnixSocket(const std::string& path, Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return fd;
    }
    // A unix socket whose listener's backlog is full answers EAGAIN rather than EINPROGRESS
    // (unix(7)): a compositor that takes no connections is not waited for beyond that.
    if (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            return fd;
        }
    }
    ::close(fd);
    return -1;
}

namespace {

// Moves `size` bytes with `io` (send or recv on the non-blocking `fd`), waiting with poll()
// for `events` whenever the socket is not ready, until `deadline`.
template <typename Io>
bool Transfer(int fd, char* data, std::size_t size, short events, Deadline deadline, Io io) {
    while (size > 0) {
        const ssize_t done = io(fd, data, size);
        if (done > 0) {
            data += done;
            size -= static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, events, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size, Deadline deadline) {
    // MSG_NOSIGNAL: a compositor that went away is an error to return, not SIGPIPE.
    return Transfer(
        fd, static_cast<char*>(const_cast<void*>(data)), size, POLLOUT, deadline,
        [](int fd, char* next, std::size_t left) { return ::send(fd, next, left, MSG_NOSIGNAL); });
}

bool ReadExact(int fd, void* data, std::size_t size, Deadline deadline) {
    // End of stream (0) before `size` bytes is a failure like any other.
    return Transfer(fd, static_cast<char*>(data), size, POLLIN, deadline,
                    [](int fd, char* next, std::size_t left) { return ::recv(fd, next, left, 0); });
}

}  // namespace tamvirel::desktop
