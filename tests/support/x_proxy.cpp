// Forwarding X connections through a socket of the tests' own, and reading the requests.
#include "support/x_proxy.h"

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tamvirel::testing {

namespace {

// The abstract socket that xcb tries first for display number `n`.
sockaddr_un AbstractAddress(int n, socklen_t& length) {
    // Builds an abstract-namespace address: the value-initialised sun_path[0] stays zero, and the
    // length covers the family, that zero and the path, with no trailing NUL. For n = 900 the path
    // "/tmp/.X11-unix/X900" is 19 bytes, so length is offsetof(sun_path) + 20.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return address;
}

std::uint32_t Read32(const unsigned char* p) {
    std::uint32_t value;
    // memcpy also reads the four bytes from any alignment inside the byte buffer.
    std::memcpy(&value, p, 4);  // the tests' clients speak the machine's (little-endian) order
    return value;
}

}  // namespace

// One client's byte stream towards the server: the set-up request, then requests.
struct XProxy::Stream {
    // The accepted client socket and the proxy's own connection to the real server; -1 in client
    // marks the stream for removal.
    int client = -1;
    int server = -1;
    // False until the connection's set-up request has been read whole; pending holds the bytes of
    // a request not yet complete.
    bool set_up = false;
    std::vector<unsigned char> pending;
};

XProxy::XProxy(const std::string& display) : server_display_(display) {
    // Display numbers far above those Xvfb picks for itself.
    for (int n = 900; n < 1000 && listener_ < 0; ++n) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        const sockaddr_un address = AbstractAddress(n, length);
        // Binding fails while another socket holds that abstract name, so the loop goes on to the
        // next number.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            ::listen(fd, 8) == 0) {
            listener_ = fd;
            display_ = ":" + std::to_string(n);
        } else {
            ::close(fd);
        }
    }
    // The pipe wakes Run's poll: the destructor writes one byte into wake_[1].
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the X proxy cannot listen");
    }
    // The thread starts only once the listener and the pipe exist, since Run polls both.
    thread_ = std::thread([this] { Run(); });
}

XProxy::~XProxy() {
    const char byte = 0;
    // Wakes the poll so that Run leaves its loop; join comes before the descriptors Run polls are
    // closed.
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void XProxy::Run() {
    std::vector<std::unique_ptr<Stream>> streams;
    const int server_number = std::stoi(server_display_.substr(1));
    for (;;) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& stream : streams) {
            fds.push_back({stream->client, POLLIN, 0});
            fds.push_back({stream->server, POLLIN, 0});
        }
        // A failed poll, such as one interrupted by a signal, is simply repeated.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Only the streams that were polled have an entry in fds; one accepted now waits for the
        // next poll.
        const std::size_t polled = streams.size();
        if (fds[1].revents & POLLIN) {
            auto stream = std::make_unique<Stream>();
            stream->client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            stream->server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = 0;
            const sockaddr_un address = AbstractAddress(server_number, length);
            // On failure both sockets are closed, which drops the new client.
            if (::connect(stream->server, reinterpret_cast<const sockaddr*>(&address), length) ==
                0) {
                streams.push_back(std::move(stream));
            } else {
                ::close(stream->client);
                ::close(stream->server);
            }
        }
        char buffer[65536];
        for (std::size_t i = 0; i < polled; ++i) {
            Stream& stream = *streams[i];
            bool closed = false;
            // Bytes in both directions are forwarded unchanged; only those from the client are
            // parsed.
            for (const bool from_client : {true, false}) {
                const pollfd& fd = fds[2 + 2 * i + (from_client ? 0 : 1)];
                if (fd.revents == 0) {
                    continue;
                }
                const ssize_t n =
                    ::read(from_client ? stream.client : stream.server, buffer, sizeof buffer);
                // End of file or an error in one direction closes the stream, after the other
                // direction has still been handled this round.
                if (n <= 0) {
                    closed = true;
                    continue;
                }
                if (from_client) {
                    Parse(stream, buffer, static_cast<std::size_t>(n));
                }
                const int to = from_client ? stream.server : stream.client;
                // Loops over partial writes until all n bytes have gone or a write fails.
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w =
                        ::write(to, buffer + sent, static_cast<std::size_t>(n - sent));
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (closed) {
                ::close(stream.client);
                ::close(stream.server);
                stream.client = stream.server = -1;
            }
        }
        // Removal waits until the loop is done, so the indices into fds stay valid during it.
        std::erase_if(streams, [](const auto& stream) { return stream->client < 0; });
    }
    for (const auto& stream : streams) {
        ::close(stream->client);
        ::close(stream->server);
    }
}

// Appends the new bytes, counts each complete request from the front, and keeps an unfinished tail
// in pending for the next read. The lock is held throughout, so readers see counts from whole
// requests.
void XProxy::Parse(Stream& stream, const char* data, std::size_t size) {
    std::vector<unsigned char>& bytes = stream.pending;
    bytes.insert(bytes.end(), data, data + size);
    std::size_t at = 0;
    std::lock_guard lock(mutex_);
    for (;;) {
        const unsigned char* p = bytes.data() + at;
        const std::size_t left = bytes.size() - at;
        if (!stream.set_up) {
            // The set-up request: 12 bytes, then the authorisation name and data, each padded.
            if (left < 12) {
                break;
            }
            std::uint16_t name_length;
            std::uint16_t data_length;
            std::memcpy(&name_length, p + 6, 2);
            std::memcpy(&data_length, p + 8, 2);
            // Each length is rounded up to a multiple of 4: a name of 18 bytes takes 20, data of
            // 16 takes 16, so total is 12 + 20 + 16 = 48.
            const std::size_t total = 12 + ((name_length + 3u) & ~3u) + ((data_length + 3u) & ~3u);
            if (left < total) {
                break;
            }
            stream.set_up = true;
            at += total;
            continue;
        }
        if (left < 4) {
            break;
        }
        std::uint16_t units;
        std::memcpy(&units, p + 2, 2);
        // The length field counts 4-byte units: 3 units is a 12-byte request.
        std::size_t length = units * 4u;
        if (units == 0) {  // BIG-REQUESTS: the length follows in 32 bits
            if (left < 8) {
                break;
            }
            length = Read32(p + 4) * 4u;
        }
        // A request shorter than its 4-byte header, or one not yet read whole, ends this pass; its
        // bytes stay pending.
        if (length < 4 || left < length) {
            break;
        }
        const std::uint8_t opcode = p[0];
        ++opcodes_[opcode];
        // In QueryTree (15) and GetProperty (20), bytes 4 to 7 are the window; in GetProperty,
        // bytes 8 to 11 are the property atom.
        if ((opcode == 20 || opcode == 15) && length >= 8) {
            ++windows_[Read32(p + 4)];
        }
        if (opcode == 20 && length >= 12) {
            ++properties_[Read32(p + 8)];
        }
        at += length;
    }
    // Drops only the consumed prefix of pending.
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

long XProxy::Requests(std::uint8_t opcode) const {
    std::lock_guard lock(mutex_);
    // find, not operator[], so that a const lookup inserts nothing; an opcode never seen counts 0.
    const auto it = opcodes_.find(opcode);
    return it == opcodes_.end() ? 0 : it->second;
}

long XProxy::PropertyRequests(std::uint32_t property) const {
    std::lock_guard lock(mutex_);
    const auto it = properties_.find(property);
    return it == properties_.end() ? 0 : it->second;
}

std::map<std::uint32_t, long> XProxy::WindowsAsked() const {
    std::lock_guard lock(mutex_);
    // Returned by value, so the caller holds a snapshot taken under the lock.
    return windows_;
}

void XProxy::Reset() {
    std::lock_guard lock(mutex_);
    // Only the counters are cleared; the streams' set-up flags and pending bytes stay, so requests
    // already in flight are still parsed correctly.
    opcodes_.clear();
    properties_.clear();
    windows_.clear();
}

}  // namespace tamvirel::testing
