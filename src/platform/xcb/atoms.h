// The atoms the program speaks in, one list, interned for a connection in one batch.
#pragma once

#include "platform/xcb/reply.h"

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamvirel::xcb {

// Every atom the program reads, writes or sends, as X(identifier, name); the predefined atoms
// (WM_NAME, WM_TRANSIENT_FOR, STRING, WINDOW, ...) have their XCB_ATOM_ constants instead.
#define TAMVIREL_XCB_ATOMS(X)                                            \
    /* ICCCM */                                                          \
    X(AtomWmState, "WM_STATE")                                           \
    X(AtomWmNormalHints, "WM_NORMAL_HINTS")                              \
    X(AtomWmClientLeader, "WM_CLIENT_LEADER")                            \
    X(AtomWmProtocols, "WM_PROTOCOLS")                                   \
    X(AtomWmDeleteWindow, "WM_DELETE_WINDOW")                            \
    X(AtomUtf8String, "UTF8_STRING")                                     \
    /* EWMH: the root window */                                          \
    X(AtomNetSupported, "_NET_SUPPORTED")                                \
    X(AtomNetClientList, "_NET_CLIENT_LIST")                             \
    X(AtomNetSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK")              \
    X(AtomNetNumberOfDesktops, "_NET_NUMBER_OF_DESKTOPS")                \
    X(AtomNetCurrentDesktop, "_NET_CURRENT_DESKTOP")                     \
    X(AtomNetActiveWindow, "_NET_ACTIVE_WINDOW")                         \
    X(AtomNetMoveresizeWindow, "_NET_MOVERESIZE_WINDOW")                 \
    /* EWMH: application windows */                                      \
    X(AtomNetWmName, "_NET_WM_NAME")                                     \
    X(AtomNetWmDesktop, "_NET_WM_DESKTOP")                               \
    X(AtomNetFrameExtents, "_NET_FRAME_EXTENTS")                         \
    X(AtomNetWmPing, "_NET_WM_PING")                                     \
    X(AtomNetWmState, "_NET_WM_STATE")                                   \
    X(AtomNetWmStateHidden, "_NET_WM_STATE_HIDDEN")                      \
    X(AtomNetWmStateFocused, "_NET_WM_STATE_FOCUSED")                    \
    X(AtomNetWmStateDemandsAttention, "_NET_WM_STATE_DEMANDS_ATTENTION") \
    X(AtomNetWmStateMaximizedVert, "_NET_WM_STATE_MAXIMIZED_VERT")       \
    X(AtomNetWmStateMaximizedHorz, "_NET_WM_STATE_MAXIMIZED_HORZ")       \
    X(AtomNetWmStateFullscreen, "_NET_WM_STATE_FULLSCREEN")              \
    X(AtomNetWmStateShaded, "_NET_WM_STATE_SHADED")                      \
    X(AtomNetWmUserTime, "_NET_WM_USER_TIME")                            \
    X(AtomNetWmUserTimeWindow, "_NET_WM_USER_TIME_WINDOW")               \
    /* The program's own records on a hidden window */                   \
    X(AtomSavedState, "_TAMVIREL_SAVED_STATE")                           \
    X(AtomOwnedHidden, "_TAMVIREL_OWNED_HIDDEN")

#define TAMVIREL_XCB_ATOM_ID(id, name) id,
enum Atom : std::size_t { TAMVIREL_XCB_ATOMS(TAMVIREL_XCB_ATOM_ID) AtomCount };
#undef TAMVIREL_XCB_ATOM_ID

#define TAMVIREL_XCB_ATOM_NAME(id, name) name,
inline constexpr const char* AtomNames[AtomCount] = {TAMVIREL_XCB_ATOMS(TAMVIREL_XCB_ATOM_NAME)};
#undef TAMVIREL_XCB_ATOM_NAME

// Interns every name of `names` into `atoms` (of the same size) with one round trip: all the
// requests go out before the first reply is read. An atom that could not be interned is
// XCB_ATOM_NONE; returns whether every one was.
inline bool InternAtoms(xcb_connection_t* xcb, std::span<const char* const> names,
                        std::span<xcb_atom_t> atoms) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const char* name : names) {
        cookies.push_back(xcb_intern_atom(
            xcb, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name));
    }
    bool all = true;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(xcb, cookies[i], nullptr));
        atoms[i] = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        all = all && reply != nullptr;
    }
    return all;
}

// One atom by its name, for a name that is not in the list (one round trip); XCB_ATOM_NONE when
// it could not be interned.
inline xcb_atom_t InternAtom(xcb_connection_t* xcb, const char* name) {
    xcb_atom_t atom = XCB_ATOM_NONE;
    InternAtoms(xcb, std::span<const char* const>(&name, 1), std::span<xcb_atom_t>(&atom, 1));
    return atom;
}

// The list's atoms on one connection: made once per connection and handed to every part that
// speaks on it. A table made without a connection, or on a broken one, holds XCB_ATOM_NONE.
class Atoms {
  public:
    Atoms() = default;
    // Interns the whole list on `xcb` in one round trip.
    explicit Atoms(xcb_connection_t* xcb) : complete_(InternAtoms(xcb, AtomNames, atoms_)) {}

    xcb_atom_t operator[](Atom atom) const { return atoms_[atom]; }
    // Whether every atom of the list was interned.
    bool Complete() const { return complete_; }

  private:
    std::array<xcb_atom_t, AtomCount> atoms_{};
    bool complete_ = false;
};

}  // namespace tamvirel::xcb
