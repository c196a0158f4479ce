// A stand-in for sway's IPC socket: a thread that answers each request as the test says.
#pragma once

#include "platform/sway/sway_ipc.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamvirel::sway {

class FakeSwayServer {
  public:
    struct Request {
        std::uint32_t type;
        std::string payload;
        int connection;  // 1 for the first connection accepted, 2 for the next, ...
        bool operator==(const Request&) const = default;
    };

    // The bytes to send back for a request (Frame() for a well-formed reply), or nullopt to
    // send nothing, ever, on that connection: a sway that has stopped answering.
    using Responder = std::function<std::optional<std::string>(const Request&)>;

    explicit FakeSwayServer(Responder responder);
    ~FakeSwayServer();
    FakeSwayServer(const FakeSwayServer&) = delete;
    FakeSwayServer& operator=(const FakeSwayServer&) = delete;

    const std::string& path() const { return path_; }

    // Every request read so far, in order.
    std::vector<Request> Requests();

    // A reply as sway frames it.
    static std::string Frame(std::uint32_t type, const std::string& payload);

  private:
    void Serve();

    Responder responder_;
    std::filesystem::path dir_;
    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace tamvirel::sway
