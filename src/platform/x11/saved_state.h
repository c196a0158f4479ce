// What a hide keeps on a window for its show, and its encoding in the window's property.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamvirel::x11 {

// EWMH _NET_WM_DESKTOP: on every desktop.
inline constexpr std::uint32_t AllDesktops = 0xFFFFFFFF;

// A rectangle on a screen's root window, in pixels.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Rect&) const = default;
};

// What the window carried once its manager had let go of it. A show that finds anything else
// on the window knows that it was mapped again since (by its program, or through a taskbar) or
// that its program has set its own _NET_WM_DESKTOP or _NET_WM_STATE for its next map (EWMH 5):
// the saved state then belongs to a hide that is over.
struct LeftAs {
    std::optional<std::uint32_t> wm_state;  // ICCCM 4.1.3.1 WM_STATE's state, absent when none
    std::optional<std::uint32_t> desktop;   // _NET_WM_DESKTOP
    std::uint32_t states_digest = 0;        // of _NET_WM_STATE's atoms (StatesDigest)
    std::int32_t x = 0;                     // the withdrawn window's place on the root
    std::int32_t y = 0;

    bool operator==(const LeftAs&) const = default;
};

// Whether a window that now carries `now` is still as its hide left it (`then`): the same
// desktop, state and place, and no WM_STATE of NormalState that the hide did not leave (a
// manager that took the window in again and left that behind). Managers that leave a stale
// WM_STATE tidy it at their own pace, so another change of WM_STATE says nothing.
bool SameHide(const LeftAs& then, const LeftAs& now);

// The digest of a _NET_WM_STATE value, in its order.
std::uint32_t StatesDigest(std::span<const std::uint32_t> states);

// What Show needs to bring a window back as it was before its hide.
struct SavedState {
    std::optional<std::uint32_t> desktop;  // _NET_WM_DESKTOP, or AllDesktops
    // The frame's outer rectangle on the root (the window's own where no manager frames it), and
    // the client's outer corner within it: what the window's gravity refers to (ICCCM 4.1.2.3).
    std::optional<Rect> frame;
    std::int32_t client_left = 0;
    std::int32_t client_top = 0;
    std::vector<std::uint32_t> states;  // the _NET_WM_STATE atoms to map it with
    std::optional<LeftAs> left_as;      // set once the hide is over

    bool operator==(const SavedState&) const = default;
};

// A property as GetProperty returned it.
struct RawProperty {
    std::uint32_t type = 0;
    std::uint8_t format = 0;
    std::span<const std::uint32_t> items;  // its items when of format 32
    std::uint32_t bytes_after = 0;
};

// What a saved state read back from a window may hold: anything another client could have
// written there that the desktop would not take from its own pager is dropped.
struct SavedLimits {
    std::uint32_t type = 0;                         // the property's own type atom
    std::optional<std::uint32_t> desktops;          // the root's _NET_NUMBER_OF_DESKTOPS
    Rect screen;                                    // the root window
    std::span<const std::uint32_t> supported;       // the root's _NET_SUPPORTED
    std::span<const std::uint32_t> never_restored;  // states a show never gives back
};

// The most _NET_WM_STATE atoms a saved state holds; EWMH defines thirteen.
inline constexpr std::size_t MaxSavedStates = 32;

// The property's format-32 items for `state`.
std::vector<std::uint32_t> EncodeSavedState(const SavedState& state);

// The saved state in `property`, checked against `limits`: nullopt when the property is not one
// (another type, format or length, or a value cut short), else what of it passes: a desktop
// within the root's number of desktops or AllDesktops, a frame with at least MinOnScreen pixels
// of its width and of its height on the screen, and the states that are atoms the manager supports
// (each once, none of `never_restored`, at most MaxSavedStates).
std::optional<SavedState> DecodeSavedState(const RawProperty& property, const SavedLimits& limits);

// How much of a saved frame must be on the screen for it to be given back.
inline constexpr std::int32_t MinOnScreen = 16;

// ICCCM 4.1.2.3: the window gravity of WM_NORMAL_HINTS (NorthWest when it gives none).
inline constexpr std::uint32_t NorthWestGravity = 1;
inline constexpr std::uint32_t StaticGravity = 10;

// A window's outer corner (with its border) as a ConfigureWindow request gives it.
struct Corner {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const Corner&) const = default;
};

// The place a client of `width` x `height` (with its border) asks for so that, with `gravity`,
// the manager puts its frame at `saved.frame` (ICCCM 4.1.2.3): the frame's point of that
// gravity goes where the client's would be, and with StaticGravity the client stays where it
// was within the frame. `saved.frame` must be set.
Corner RequestedCorner(const SavedState& saved, std::uint32_t gravity, std::uint32_t width,
                       std::uint32_t height);

}  // namespace tamvirel::x11
