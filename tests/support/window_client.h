// Drives the tests' own X client, a separate process that makes and changes windows on command.
#pragma once

#include "support/child_process.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::testing {

class WindowClient {
  public:
    // Starts the client on `display`; throws std::runtime_error when it does not answer.
    explicit WindowClient(const std::string& display);

    // Each call returns once the X server has the change. Failures on the server side (a window
    // that is gone) are ignored by the client.

    // A new unmapped top-level window, untitled.
    std::uint32_t Create(bool override_redirect = false);
    // A new mapped, untitled window inside `parent` (of this client).
    std::uint32_t CreateChild(std::uint32_t parent);
    // A new top-level window with `title` as _NET_WM_NAME and WM_NAME, mapped when `map`.
    std::uint32_t CreateTitled(std::string_view title, bool map = true);
    // A new top-level window titled `title` that `owner` owns: WM_TRANSIENT_FOR names `owner`
    // (ICCCM 4.1.2.6), and its window type is a dialog's; mapped when `map`.
    std::uint32_t CreateOwned(std::uint32_t owner, std::string_view title, bool map = true);
    // `count` unmapped (or mapped) windows titled prefix0, prefix1, ... (WM_NAME, STRING).
    std::vector<std::uint32_t> CreateMany(long count, std::string_view prefix, bool map = false);
    // The same, titled as toolkits title windows (_NET_WM_NAME and WM_NAME), every third one
    // prefix2<i> instead of prefix<i>.
    std::vector<std::uint32_t> CreateManyLikeToolkits(long count, std::string_view prefix,
                                                      std::string_view prefix2, bool map = false);

    // Sets _NET_WM_NAME (UTF8_STRING) and WM_NAME (STRING) to `title`.
    void SetTitle(std::uint32_t window, std::string_view title);
    // Sets an 8-bit property of any type, such as ("WM_NAME", "COMPOUND_TEXT", bytes).
    void SetProperty(std::uint32_t window, std::string_view name, std::string_view type,
                     std::string_view bytes);
    void DeleteProperty(std::uint32_t window, std::string_view name);

    void Map(std::uint32_t window);
    void Unmap(std::uint32_t window);
    void Destroy(std::uint32_t window);
    // Asks the manager to iconify the window (ICCCM 4.1.4 WM_CHANGE_STATE).
    void Iconify(std::uint32_t window);
    // Withdraws the window as ICCCM 4.1.4 says (unmap and synthetic UnmapNotify).
    void Withdraw(std::uint32_t window);

    // Starts or stops creating and destroying windows in a loop, between commands.
    void Churn(bool on);
    // Starts or stops changing `window`'s title in a loop, between commands.
    void Retitle(std::uint32_t window, bool on);
    // Makes the client's windows outlive it: they stay on the server after the client has gone.
    void Retain();
    void Sync();

    ChildProcess& process() { return process_; }

  private:
    std::string Command(const std::string& line);

    ChildProcess process_;
};

// The bytes as lower-case hex, the way the client's commands take them.
std::string Hex(std::string_view bytes);

}  // namespace tamvirel::testing
