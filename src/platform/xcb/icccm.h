// ICCCM's values that both sides of the program read: WM_STATE's states, how deep a frame nests.
#pragma once

#include <cstdint>

namespace tamvirel::xcb {

// ICCCM 4.1.3.1: the state field of WM_STATE, which the window manager sets on each client it
// keeps and takes off (or sets to withdrawn) when it lets go.
enum WmState : std::uint32_t {
    WithdrawnState = 0,
    NormalState = 1,
    IconicState = 3,
};

// How many parents up from a client its frame (the root's child above it) is looked for. A
// reparenting manager (ICCCM 4.2.1) puts the client in a frame, sometimes with a window or two
// of decoration between (a wrapper, a border window); no manager nests deeper than a few levels.
// A client deeper than this below a root child is taken as a window of its own, not a managed
// one, which also bounds the round trips that a hostile tree can cost.
inline constexpr int FrameDepth = 8;

}  // namespace tamvirel::xcb
