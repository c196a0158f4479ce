// The saved state's items in _TAMVIREL_SAVED_STATE, and the checks of what is read back.
#include "platform/x11/saved_state.h"

#include "platform/xcb/icccm.h"

#include <algorithm>

namespace tamvirel::x11 {

namespace {

// _TAMVIREL_SAVED_STATE, format 32: flags, the desktop, the frame (x, y, width, height, the
// client's left and top within it), what the window was left as (WM_STATE, desktop, states
// digest, x, y), the number of states, then the states.
enum Flag : std::uint32_t {
    // Each flag is one bit, and an item is read back only when its bit is set, so a zero written
    // for an absent item is never taken as a value; KnownFlags is all five bits (1+2+4+8+16), and
    // any other bit makes the decode reject the property.
    HasDesktop = 1,
    HasFrame = 2,
    HasLeftAs = 4,
    LeftWmState = 8,
    LeftDesktop = 16,
    KnownFlags = 31,
};
// Indices into the format-32 items; Header (14) is the number of fixed items, and the state atoms
// follow from index 14.
enum Item : std::size_t {
    Flags,
    Desktop,
    FrameX,
    FrameY,
    FrameWidth,
    FrameHeight,
    ClientLeft,
    ClientTop,
    LeftWmStateValue,
    LeftDesktopValue,
    LeftStatesDigest,
    LeftX,
    LeftY,
    StateCount,
    Header,
};

// The largest size an X window can have.
constexpr std::uint32_t MaxSide = 32767;

// Coordinates travel as raw 32-bit items: -5 is stored as 0xFFFFFFFB, and Signed turns it back
// into -5.
std::uint32_t Bits(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
std::int32_t Signed(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// Whether at least MinOnScreen pixels of `frame`'s width and height lie on `screen`.
bool OnScreen(const Rect& frame, const Rect& screen) {
    // The length of the overlap of two spans, negative when they are apart, reckoned in 64 bits so
    // that start + length cannot overflow: frame x -100, width 120 on a screen at 0, 1920 wide
    // gives min(20, 1920) - max(-100, 0) = 20, which passes against min(16, 120).
    const auto overlap = [](std::int64_t start, std::int64_t length, std::int64_t screen_start,
                            std::int64_t screen_length) {
        return std::min(start + length, screen_start + screen_length) -
               std::max(start, screen_start);
    };
    // A frame narrower or shorter than MinOnScreen needs only its whole width or height on the
    // screen.
    return frame.width >= 1 && frame.height >= 1 && frame.width <= MaxSide &&
           frame.height <= MaxSide &&
           overlap(frame.x, frame.width, screen.x, screen.width) >=
               std::min<std::int64_t>(MinOnScreen, frame.width) &&
           overlap(frame.y, frame.height, screen.y, screen.height) >=
               std::min<std::int64_t>(MinOnScreen, frame.height);
}

bool Contains(std::span<const std::uint32_t> values, std::uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// A WM_STATE of NormalState now is accepted only if the hide left NormalState too; any other
// change of WM_STATE is not compared.
bool SameHide(const LeftAs& then, const LeftAs& now) {
    using xcb::NormalState;
    return then.desktop == now.desktop && then.states_digest == now.states_digest &&
           then.x == now.x && then.y == now.y &&
           (now.wm_state != NormalState || then.wm_state == NormalState);
}

std::uint32_t StatesDigest(std::span<const std::uint32_t> states) {
    // FNV-1a over the atoms' bytes: enough to tell a changed state list from the one left.
    std::uint32_t digest = 2166136261u;
    for (const std::uint32_t state : states) {
        for (int shift = 0; shift < 32; shift += 8) {
            digest = (digest ^ ((state >> shift) & 0xFF)) * 16777619u;
        }
    }
    return digest;
}

Corner RequestedCorner(const SavedState& saved, std::uint32_t gravity, std::uint32_t width,
                       std::uint32_t height) {
    const Rect& frame = *saved.frame;
    // The corner asked for is the client's own, at its saved offset within the frame.
    if (gravity == StaticGravity) {
        return {frame.x + saved.client_left, frame.y + saved.client_top};
    }
    // Gravities 1 to 9 run west to east, then north to south; anything else counts as NorthWest.
    const std::uint32_t index = gravity >= 1 && gravity <= 9 ? gravity - 1 : 0;
    const auto along = [](std::int32_t start, std::uint32_t frame_length, std::uint32_t length,
                          std::uint32_t third) {
        // Reckoned in 64 bits so that a client larger than its frame gives a negative spare rather
        // than an unsigned wrap: a frame 800 wide and a client 790 wide in column 1 give start +
        // 5.
        const std::int64_t spare = std::int64_t{frame_length} - length;
        return static_cast<std::int32_t>(start + (third == 0 ? 0 : third == 1 ? spare / 2 : spare));
    };
    return {along(frame.x, frame.width, width, index % 3),
            along(frame.y, frame.height, height, index / 3)};
}

std::vector<std::uint32_t> EncodeSavedState(const SavedState& state) {
    // The fixed items start at zero, so each section left unset stays zero, with its flag clear.
    std::vector<std::uint32_t> items(Header, 0);
    if (state.desktop) {
        items[Flags] |= HasDesktop;
        items[Desktop] = *state.desktop;
    }
    if (state.frame) {
        items[Flags] |= HasFrame;
        items[FrameX] = Bits(state.frame->x);
        items[FrameY] = Bits(state.frame->y);
        items[FrameWidth] = state.frame->width;
        items[FrameHeight] = state.frame->height;
        items[ClientLeft] = Bits(state.client_left);
        items[ClientTop] = Bits(state.client_top);
    }
    if (state.left_as) {
        const LeftAs& left = *state.left_as;
        items[Flags] |= HasLeftAs;
        if (left.wm_state) {
            items[Flags] |= LeftWmState;
            items[LeftWmStateValue] = *left.wm_state;
        }
        if (left.desktop) {
            items[Flags] |= LeftDesktop;
            items[LeftDesktopValue] = *left.desktop;
        }
        items[LeftStatesDigest] = left.states_digest;
        items[LeftX] = Bits(left.x);
        items[LeftY] = Bits(left.y);
    }
    // The states are cut to MaxSavedStates, so that what is encoded passes the decode's check on
    // the count.
    const std::size_t count = std::min(state.states.size(), MaxSavedStates);
    items[StateCount] = static_cast<std::uint32_t>(count);
    items.insert(items.end(), state.states.begin(), state.states.begin() + count);
    return items;
}

std::optional<SavedState> DecodeSavedState(const RawProperty& property, const SavedLimits& limits) {
    const std::span<const std::uint32_t> items = property.items;
    // The size is checked before Flags and StateCount are read. A nonzero bytes_after means the
    // read cut the value short. The length must be exactly Header plus the count.
    if (property.type != limits.type || property.format != 32 || property.bytes_after != 0 ||
        items.size() < Header || (items[Flags] & ~std::uint32_t{KnownFlags}) != 0 ||
        items[StateCount] > MaxSavedStates || items.size() != Header + items[StateCount]) {
        return std::nullopt;
    }
    const std::uint32_t flags = items[Flags];
    SavedState state;
    // A desktop is kept only when the root gives a number of desktops; without one, even
    // AllDesktops is dropped.
    if ((flags & HasDesktop) && limits.desktops &&
        (items[Desktop] < *limits.desktops || items[Desktop] == AllDesktops)) {
        state.desktop = items[Desktop];
    }
    if (flags & HasFrame) {
        const Rect frame{Signed(items[FrameX]), Signed(items[FrameY]), items[FrameWidth],
                         items[FrameHeight]};
        const std::int32_t left = Signed(items[ClientLeft]);
        const std::int32_t top = Signed(items[ClientTop]);
        // The client lies within its frame.
        const bool inside = left >= 0 && top >= 0 &&
                            static_cast<std::uint32_t>(left) < frame.width &&
                            static_cast<std::uint32_t>(top) < frame.height;
        // The frame and the client's offsets are kept or dropped together.
        if (inside && OnScreen(frame, limits.screen)) {
            state.frame = frame;
            state.client_left = left;
            state.client_top = top;
        }
    }
    // These values are not range-checked: they are only compared through SameHide.
    if (flags & HasLeftAs) {
        LeftAs left;
        if (flags & LeftWmState) {
            left.wm_state = items[LeftWmStateValue];
        }
        if (flags & LeftDesktop) {
            left.desktop = items[LeftDesktopValue];
        }
        left.states_digest = items[LeftStatesDigest];
        left.x = Signed(items[LeftX]);
        left.y = Signed(items[LeftY]);
        state.left_as = left;
    }
    // Zero, unsupported, never_restored and repeated atoms are dropped; the order in which the
    // rest first appear is kept.
    for (const std::uint32_t atom : items.subspan(Header)) {
        if (atom != 0 && Contains(limits.supported, atom) &&
            !Contains(limits.never_restored, atom) && !Contains(state.states, atom)) {
            state.states.push_back(atom);
        }
    }
    return state;
}

}  // namespace tamvirel::x11
