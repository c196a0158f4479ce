// A client of sway's IPC socket: i3's protocol of framed requests and replies.
#pragma once

#include "platform/desktop/unix_socket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::sway {

// The message types the backend uses (sway-ipc(7), "MESSAGES AND REPLIES").
enum class IpcType : std::uint32_t {
    RunCommand = 0,
    GetTree = 4,
    GetVersion = 7,
};

struct IpcRequest {
    IpcType type;
    std::string payload;
};

// One connection to the socket. A message is "i3-ipc", the payload's length and the message
// type (both 32-bit, in the host's byte order) and the payload; a reply has the same header with
// the request's type. Replies come in the order of their requests, so a batch is written whole
// before the first reply is read: one round trip.
class SwayIpc {
  public:
    // Connects to the socket at `path` by `deadline`; nullptr when nothing answers there.
    static std::unique_ptr<SwayIpc> Connect(const std::string& path, desktop::Deadline deadline);

    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    // Sends every request, then reads one reply per request into `replies`, all by `deadline`.
    // False when the time runs out, the socket breaks, or a reply is not the answer to its
    // request (another type, a payload longer than any tree): the connection is then closed,
    // since the replies still on their way would be taken for the answers to later requests.
    bool Exchange(const std::vector<IpcRequest>& requests, std::vector<std::string>& replies,
                  desktop::Deadline deadline);

    // True once a failed exchange has closed the connection.
    bool Closed() const { return fd_ < 0; }

  private:
    explicit SwayIpc(int fd) : fd_(fd) {}
    void Close();

    int fd_;
};

}  // namespace tamvirel::sway
