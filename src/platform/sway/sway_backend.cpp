// Listing, hiding and showing sway's native windows over its IPC socket.
#include "platform/sway/sway_backend.h"

#include "platform/sway/sway_tree.h"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

namespace tamvirel::sway {

namespace {

// A call's bound: sway answers within milliseconds; a stalled one is given up on well before
// the user would think the program hung.
constexpr std::chrono::milliseconds CallTimeout{3000};

// The whole id must be a decimal int64. from_chars takes a leading '-' but not '+' or spaces,
// "12a" stops short of end, and a value too large gives result_out_of_range.
std::optional<std::int64_t> ParseConId(const std::string& id) {
    std::int64_t value = 0;
    const char* end = id.data() + id.size();
    const auto [last, error] = std::from_chars(id.data(), end, value);
    if (error != std::errc() || last != end || id.empty()) {
        return std::nullopt;
    }
    return value;
}

// A linear scan of the parsed tree that returns the first window with that con_id.
const SwayWindow* FindWindow(const std::vector<SwayWindow>& windows, std::int64_t con_id) {
    for (const SwayWindow& window : windows) {
        if (window.con_id == con_id) {
            return &window;
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<SwayBackend> SwayBackend::Open(const std::string& path,
                                               std::chrono::milliseconds timeout) {
    // A single deadline covers both the connect and the get_version probe.
    const desktop::Deadline deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_ptr<SwayIpc> ipc = SwayIpc::Connect(path, deadline);
    if (ipc == nullptr) {
        return nullptr;
    }
    std::vector<std::string> replies;
    if (!ipc->Exchange({{IpcType::GetVersion, {}}}, replies, deadline)) {
        return nullptr;
    }
    // Parsing without exceptions: a reply that is not JSON, or not an object with "major", means
    // no sway answers here.
    const nlohmann::json version = nlohmann::json::parse(replies[0], nullptr, false);
    if (!version.is_object() || !version.contains("major")) {
        return nullptr;
    }
    return std::unique_ptr<SwayBackend>(new SwayBackend(path, timeout, std::move(ipc)));
}

bool SwayBackend::Exchange(const std::vector<IpcRequest>& requests,
                           std::vector<std::string>& replies) {
    // Each call gets a fresh deadline of timeout_. A reconnect after a closed connection is spent
    // from that same deadline.
    const desktop::Deadline deadline = std::chrono::steady_clock::now() + timeout_;
    if (ipc_ == nullptr || ipc_->Closed()) {
        ipc_ = SwayIpc::Connect(path_, deadline);
        if (ipc_ == nullptr) {
            return false;
        }
    }
    return ipc_->Exchange(requests, replies, deadline);
}

// Each command is its own RUN_COMMAND request in one batch. The result is false at the first reply
// that reports a failure.
bool SwayBackend::RunCommands(const std::vector<std::string>& commands) {
    std::vector<IpcRequest> requests;
    for (const std::string& command : commands) {
        requests.push_back({IpcType::RunCommand, command});
    }
    std::vector<std::string> replies;
    if (!Exchange(requests, replies)) {
        return false;
    }
    for (const std::string& reply : replies) {
        if (!CommandsSucceeded(reply)) {
            return false;
        }
    }
    return true;
}

bool SwayBackend::ListWindows(std::vector<desktop::NativeWindow>& windows) {
    // Cleared first, so a failed call leaves an empty list. Windows without a name are left out,
    // and names are moved out of the tree, which is dropped afterwards.
    windows.clear();
    std::vector<std::string> replies;
    if (!Exchange({{IpcType::GetTree, {}}}, replies)) {
        return false;
    }
    std::optional<std::vector<SwayWindow>> tree = ParseTree(replies[0]);
    if (!tree) {
        return false;
    }
    for (SwayWindow& window : *tree) {
        if (!window.xwayland && !window.name.empty()) {
            windows.push_back({std::to_string(window.con_id), std::move(window.name)});
        }
    }
    return true;
}

bool SwayBackend::Hide(const std::string& id) {
    const std::optional<std::int64_t> con_id = ParseConId(id);
    if (!con_id) {
        return false;
    }
    // Where the window is now, read at the moment of hiding: the listing may be old.
    std::vector<std::string> replies;
    if (!Exchange({{IpcType::GetTree, {}}}, replies)) {
        return false;
    }
    const std::optional<std::vector<SwayWindow>> tree = ParseTree(replies[0]);
    const SwayWindow* window = tree ? FindWindow(*tree, *con_id) : nullptr;
    // A window missing from the fresh tree, or one that XWayland serves, is refused.
    if (window == nullptr || window->xwayland) {
        return false;
    }
    if (window->workspace == ScratchpadWorkspace) {
        // Hidden already, by us or by the user's own "move scratchpad": where it was before is
        // kept, or unknown.
        return true;
    }
    // The placement is stored only after the move succeeded. An earlier entry for the same con_id
    // is overwritten.
    Placement placement{window->workspace, window->floating};
    if (!RunCommands({HideCommand(*con_id)})) {
        return false;
    }
    hidden_[*con_id] = std::move(placement);
    return true;
}

bool SwayBackend::Show(const std::string& id) {
    const std::optional<std::int64_t> con_id = ParseConId(id);
    if (!con_id) {
        return false;
    }
    // A window that closed meanwhile matches no criteria: sway changes nothing and says so.
    const auto placement = hidden_.find(*con_id);
    // With no kept placement, only the focus command is sent.
    if (!RunCommands(
            ShowCommands(*con_id, placement != hidden_.end() ? &placement->second : nullptr))) {
        return false;
    }
    // The placement is dropped only after every command succeeded, so a failed Show keeps it for
    // another try.
    if (placement != hidden_.end()) {
        hidden_.erase(placement);
    }
    return true;
}

std::unique_ptr<desktop::NativeBackend> OpenSwayBackend() {
    // An unset or empty SWAYSOCK means no sway session, and no socket is tried.
    const char* path = std::getenv("SWAYSOCK");
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    return SwayBackend::Open(path, CallTimeout);
}

}  // namespace tamvirel::sway
