// Framing sway's IPC messages, every write and read bounded by the caller's deadline.
#include "platform/sway/sway_ipc.h"

#include <array>
#include <cstring>
#include <unistd.h>

namespace tamvirel::sway {

namespace {

constexpr std::array<char, 6> Magic = {'i', '3', '-', 'i', 'p', 'c'};
// The header is the six magic bytes followed by the length and type fields, 6 + 2 * 4 = 14 bytes,
// and replies are read with the same size.
constexpr std::size_t HeaderSize = Magic.size() + 2 * sizeof(std::uint32_t);

// More than sway's tree of thousands of windows ever takes; a larger length is a broken peer,
// not something to allocate for.
constexpr std::uint32_t ReplyLimit = 64u << 20;

// Appends one framed message to `out`; the length and type are copied byte for byte in host order,
// so several calls build one buffer for a whole batch.
void AppendMessage(const IpcRequest& request, std::string& out) {
    const std::uint32_t length = static_cast<std::uint32_t>(request.payload.size());
    const std::uint32_t type = static_cast<std::uint32_t>(request.type);
    char header[HeaderSize];
    std::memcpy(header, Magic.data(), Magic.size());
    std::memcpy(header + Magic.size(), &length, sizeof(length));
    std::memcpy(header + Magic.size() + sizeof(length), &type, sizeof(type));
    out.append(header, sizeof(header));
    out.append(request.payload);
}

}  // namespace

// On success the object takes the descriptor and closes it in Close; a negative descriptor from
// the connect gives nullptr.
std::unique_ptr<SwayIpc> SwayIpc::Connect(const std::string& path, desktop::Deadline deadline) {
    const int fd = desktop::ConnectUnixSocket(path, deadline);
    if (fd < 0) {
        return nullptr;
    }
    return std::unique_ptr<SwayIpc>(new SwayIpc(fd));
}

SwayIpc::~SwayIpc() {
    Close();
}

// Setting fd_ to -1 makes a second call a no-op, so the destructor after a failed exchange does
// not close the descriptor twice, and Closed() reports it.
void SwayIpc::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool SwayIpc::Exchange(const std::vector<IpcRequest>& requests, std::vector<std::string>& replies,
                       desktop::Deadline deadline) {
    replies.clear();
    if (fd_ < 0) {
        return false;
    }
    // The whole batch is framed into one buffer and written by a single WriteAll before any reply
    // is read.
    std::string out;
    for (const IpcRequest& request : requests) {
        AppendMessage(request, out);
    }
    if (!desktop::WriteAll(fd_, out.data(), out.size(), deadline)) {
        Close();
        return false;
    }
    // Replies are read in request order, so replies[i] answers requests[i]; every failure below
    // clears `replies`, and the caller never sees a partial batch.
    for (const IpcRequest& request : requests) {
        char header[HeaderSize];
        if (!desktop::ReadExact(fd_, header, sizeof(header), deadline) ||
            std::memcmp(header, Magic.data(), Magic.size()) != 0) {
            Close();
            replies.clear();
            return false;
        }
        std::uint32_t length = 0;
        std::uint32_t type = 0;
        std::memcpy(&length, header + Magic.size(), sizeof(length));
        std::memcpy(&type, header + Magic.size() + sizeof(length), sizeof(type));
        std::string payload;
        // The length is checked before resize, so a peer announcing more than 64 MiB closes the
        // connection instead of causing a huge allocation.
        if (type != static_cast<std::uint32_t>(request.type) || length > ReplyLimit) {
            Close();
            replies.clear();
            return false;
        }
        payload.resize(length);
        if (!desktop::ReadExact(fd_, payload.data(), length, deadline)) {
            Close();
            replies.clear();
            return false;
        }
        replies.push_back(std::move(payload));
    }
    return true;
}

}  // namespace tamvirel::sway
