// The native windows of sway, through its IPC socket.
#pragma once

#include "platform/desktop/native_backend.h"
#include "platform/sway/sway_commands.h"
#include "platform/sway/sway_ipc.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tamvirel::sway {

// sway's own (xdg-shell) windows, listed from get_tree and titled by their "name"; XWayland
// windows (shell "xwayland") stay with the X11 layer. A window's id is its con_id. Hide moves it
// to the scratchpad, remembering for the run the workspace it was on and whether it floated;
// Show moves it back there, floating or tiled as it was, and focuses it. A tiled window comes
// back at the end of its workspace's layout. The connection is kept and opened again after a
// failure; each call is one batch of requests and their replies, bounded by `timeout`.
class SwayBackend : public desktop::NativeBackend {
  public:
    // The backend on the socket at `path` when a sway answers there (get_version) within
    // `timeout`; nullptr otherwise.
    static std::unique_ptr<SwayBackend> Open(const std::string& path,
                                             std::chrono::milliseconds timeout);

    bool ListWindows(std::vector<desktop::NativeWindow>& windows) override;
    bool Hide(const std::string& id) override;
    bool Show(const std::string& id) override;

  private:
    SwayBackend(std::string path, std::chrono::milliseconds timeout, std::unique_ptr<SwayIpc> ipc)
        : path_(std::move(path)), timeout_(timeout), ipc_(std::move(ipc)) {}

    // One batch on the kept connection, connecting again first if an earlier one broke it.
    bool Exchange(const std::vector<IpcRequest>& requests, std::vector<std::string>& replies);
    bool RunCommands(const std::vector<std::string>& commands);

    std::string path_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<SwayIpc> ipc_;
    std::unordered_map<std::int64_t, Placement> hidden_;  // by con_id, while hidden by us
};

// The backend of the sway whose socket SWAYSOCK names, when it answers; nullptr otherwise.
std::unique_ptr<desktop::NativeBackend> OpenSwayBackend();

}  // namespace tamvirel::sway
