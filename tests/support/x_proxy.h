// A proxy between a client and the X server that counts the requests the client sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tamvirel::testing {

// Listens on a display number of its own and forwards every connection to `display`, reading the
// requests on the way: how many of each major opcode, and which window and property each
// GetProperty and QueryTree asks about. Ends its thread and connections when destroyed.
class XProxy {
  public:
    explicit XProxy(const std::string& display);
    ~XProxy();

    XProxy(const XProxy&) = delete;
    XProxy& operator=(const XProxy&) = delete;

    // The proxy's own display name, such as ":57".
    const std::string& display() const { return display_; }

    // Requests seen so far with this major opcode (20 GetProperty, 15 QueryTree).
    long Requests(std::uint8_t opcode) const;
    // GetProperty requests seen so far for `property`.
    long PropertyRequests(std::uint32_t property) const;
    // The windows that QueryTree or GetProperty requests named, with how many each.
    std::map<std::uint32_t, long> WindowsAsked() const;
    // Forgets what was counted.
    void Reset();

  private:
    struct Stream;
    void Run();
    void Parse(Stream& stream, const char* data, std::size_t size);

    std::string display_;
    std::string server_display_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, long> opcodes_;
    std::map<std::uint32_t, long> properties_;
    std::map<std::uint32_t, long> windows_;
};

}  // namespace tamvirel::testing
