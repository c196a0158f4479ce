// sway commands built so that nothing from outside (a workspace's name) can become a command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::sway {

// `name` as one argument of a sway command, read back by sway as exactly `name`: in double
// quotes, each run of '"' in single quotes, every '$' doubled so that no variable of the
// user's configuration is put in its place. nullopt for a name that no argument can give
// exactly: empty, holding a NUL or a backslash (sway keeps backslashes and lets them escape the
// quote after them, so no quoting brings one through unchanged), or a word that sway's "move"
// takes for a direction rather than a name (next, prev, current, number, ...).
std::optional<std::string> QuoteWorkspaceName(std::string_view name);

// Where a window hidden in the scratchpad goes back to.
struct Placement {
    std::string workspace;
    bool floating = false;
};

// "[con_id=N] move scratchpad": the window leaves its workspace for the scratchpad.
std::string HideCommand(std::int64_t con_id);

// The commands that bring a window back, one per IPC message so that no argument can reach
// the next command: with `placement`, onto its workspace (or, when the name cannot be quoted,
// the focused one), floating or tiled as it was; in every case focused, which also switches to
// its workspace and takes a window still in the scratchpad out of it.
std::vector<std::string> ShowCommands(std::int64_t con_id, const Placement* placement);

}  // namespace tamvirel::sway
