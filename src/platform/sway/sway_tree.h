// The windows of sway's layout tree, read from a get_tree reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::sway {

// The workspace that holds the scratchpad's windows, on sway's hidden output "__i3".
inline constexpr std::string_view ScratchpadWorkspace = "__i3_scratch";

// One view (a window with a surface) of the tree.
struct SwayWindow {
    std::int64_t con_id = 0;
    std::string name;       // its title; empty when sway gives none
    std::string workspace;  // the name of the workspace it is on, ScratchpadWorkspace when hidden
    bool floating = false;  // in a workspace's floating_nodes, itself or inside a floating parent
    bool xwayland = false;  // shell "xwayland": an X11 window, the X11 layer's own
    bool operator==(const SwayWindow&) const = default;
};

// Every view in the tree, in the tree's order: at each level the tiled nodes, then the floating
// ones, depth first. A view is a node with a "shell"; nodes without a numeric "id" are passed
// over, a null or missing "name" is an empty title, and a view outside any workspace has an
// empty workspace. nullopt when the reply is not JSON or its top is not an object.
std::optional<std::vector<SwayWindow>> ParseTree(std::string_view json);

// Whether every command of a run_command reply succeeded: the reply is an array with one
// object per command, each with "success": true.
bool CommandsSucceeded(std::string_view json);

}  // namespace tamvirel::sway
