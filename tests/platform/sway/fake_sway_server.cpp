// The fake sway socket: accepts connections one after another and answers their requests.
#include "fake_sway_server.h"

#include <array>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tamvirel::sway {

namespace {

// Reads exactly `size` bytes while watching `stop`; false when the peer closed or stop fired.
bool ReadAll(int fd, int stop, char* data, std::size_t size) {
    // Each pass polls the client and the stop pipe together, so a stop byte ends a read that would
    // otherwise block forever. recv may return fewer bytes than asked, so the pointer advances and
    // the count shrinks until nothing is left. A size of zero returns true at once, without
    // polling.
    while (size > 0) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        // The stop pipe is checked even when client data is ready too, so shutdown wins over
        // pending bytes. A poll error ends the read the same way.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        const ssize_t got = ::recv(fd, data, size, 0);
        // Zero means the peer closed its end and a negative value is an error; either ends this
        // connection.
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

// The layout is the 6-byte magic, then length and type as 4 bytes each in host byte order, then
// the payload. A 5-byte payload of type 7 gives 6+4+4+5 = 19 bytes.
std::string FakeSwayServer::Frame(std::uint32_t type, const std::string& payload) {
    std::string out = "i3-ipc";
    const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
    out.append(reinterpret_cast<const char*>(&length), sizeof(length));
    out.append(reinterpret_cast<const char*>(&type), sizeof(type));
    return out + payload;
}

FakeSwayServer::FakeSwayServer(Responder responder) : responder_(std::move(responder)) {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer has to be a writable array that
    // ends in exactly that suffix.
    char dir[] = "/tmp/tamvirel-fake-sway-XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::pipe(stop_) != 0) {
        throw std::runtime_error("cannot make the fake sway socket's folder");
    }
    dir_ = dir;
    path_ = (dir_ / "sway-ipc.sock").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised and strncpy copies at most one byte less than sun_path, so
    // the last byte stays zero and the path stays terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 4) != 0) {
        throw std::runtime_error("cannot listen on the fake sway socket");
    }
    // The thread starts last, once listener_ and stop_ are set up, because Serve polls both.
    thread_ = std::thread([this] { Serve(); });
}

FakeSwayServer::~FakeSwayServer() {
    const char stop = 1;
    (void)!::write(stop_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    std::filesystem::remove_all(dir_);
}

std::vector<FakeSwayServer::Request> FakeSwayServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeSwayServer::Serve() {
    // Connections are counted from 1, so a Responder can single out one connection by its number.
    int connection = 0;
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // A failed accept is skipped, and the loop goes back to listening.
            continue;
        }
        ++connection;
        bool answering = true;
        for (;;) {
            std::array<char, 14> header;
            if (!ReadAll(client, stop_[0], header.data(), header.size())) {
                break;
            }
            std::uint32_t length = 0;
            std::uint32_t type = 0;
            // These offsets match Frame: the magic at bytes 0-5, the length at 6-9 and the type at
            // 10-13. The magic itself is not checked.
            std::memcpy(&length, header.data() + 6, sizeof(length));
            std::memcpy(&type, header.data() + 10, sizeof(type));
            // The payload buffer is sized to the declared length; a length of 0 reads nothing and
            // records an empty payload.
            Request request{type, std::string(length, '\0'), connection};
            if (!ReadAll(client, stop_[0], request.payload.data(), length)) {
                break;
            }
            {
                // The request is recorded before the responder runs, so Requests() also lists
                // requests that got no reply.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // Once the responder returns nullopt, answering stays false and the responder is not
            // called again on this connection. Reading goes on, so the client sees a socket that
            // takes bytes but never replies. A new connection starts answering again.
            const std::optional<std::string> reply = answering ? responder_(request) : std::nullopt;
            answering = reply.has_value();
            if (reply) {
                (void)!::send(client, reply->data(), reply->size(), MSG_NOSIGNAL);
            }
        }
        ::close(client);
    }
}

}  // namespace tamvirel::sway
