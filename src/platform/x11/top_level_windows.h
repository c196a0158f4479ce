// Finding the top-level windows of a display: its clients under a manager, its root children bare.
#pragma once

#include "platform/xcb/atoms.h"

#include <xcb/xcb.h>

#include <optional>
#include <span>
#include <vector>

namespace tamvirel::x11 {

// The top-level windows below `roots`, each once, in the roots' stacking order (bottom first),
// the clients of one frame together. A root with no manager (no client holds
// SubstructureRedirect on it) gives its children as they are. Under a manager that keeps EWMH's
// _NET_CLIENT_LIST (its _NET_SUPPORTING_WM_CHECK window alive and naming itself), the clients in
// that list, and every root child that is not the frame of one of them: withdrawn and unmanaged
// windows, override-redirect windows, the manager's own. Under a manager without that list, each
// root child's ICCCM clients (the windows carrying WM_STATE down to three levels below it, every
// one of them), else the root child itself. Every request of a step is sent before its replies
// are read. Windows that vanish meanwhile may or may not be among them.
std::vector<xcb_window_t> FindTopLevelWindows(xcb_connection_t* xcb,
                                              std::span<const xcb_window_t> roots,
                                              const xcb::Atoms& atoms);

// The clients in the _NET_CLIENT_LIST of every root, when a manager that keeps that list runs on
// each of them (as above: it holds the root, its check window alive and naming itself): every
// window such a manager has on the screen, without the root's other children. Nullopt when some
// root has no such manager. Two round trips.
std::optional<std::vector<xcb_window_t>> FindManagedClients(xcb_connection_t* xcb,
                                                            std::span<const xcb_window_t> roots,
                                                            const xcb::Atoms& atoms);

}  // namespace tamvirel::x11
