// The saved state's encoding and the checks of what is read back, without X.
#include "platform/x11/saved_state.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tamvirel::x11 {
namespace {

// No X server runs here, so atoms are plain numbers: all that matters is that they differ from
// each other and match what Limits hands the decoder.
constexpr std::uint32_t kType = 500;  // the property's own type atom
constexpr std::uint32_t kAbove = 301;
constexpr std::uint32_t kSticky = 302;
constexpr std::uint32_t kHidden = 303;
// kSupported stands for the root's _NET_SUPPORTED, and kNever for states never given back:
// StatesTwiceAndHidden expects kHidden dropped even though it is supported.
const std::vector<std::uint32_t> kSupported = {kAbove, kSticky, kHidden};
const std::vector<std::uint32_t> kNever = {kHidden};

// The decoder's bounds: the property's type, a count of 4 desktops (so 0 to 3; desktop 4 is
// refused), a 1280 x 1024 screen, and the two state lists.
SavedLimits Limits() {
    return {kType, 4, {0, 0, 1280, 1024}, kSupported, kNever};
}

// Fits every bound of Limits: desktop 2 of 4, a 210 x 150 frame well inside the screen, and two
// supported states. ComesBackAsItWasSaved relies on this.
SavedState Typical() {
    SavedState state;
    state.desktop = 2;
    state.frame = Rect{700, 550, 210, 150};
    state.client_left = 5;
    state.client_top = 25;
    state.states = {kAbove, kSticky};
    state.left_as = LeftAs{std::nullopt, std::nullopt, StatesDigest({}), 5, 25};
    return state;
}

// A nonzero bytes_after stands for a property read only in part; CutShort shows such a read is
// refused whole.
std::optional<SavedState> Decode(const std::vector<std::uint32_t>& items,
                                 std::uint32_t type = kType, std::uint8_t format = 32,
                                 std::uint32_t bytes_after = 0) {
    return DecodeSavedState({type, format, items, bytes_after}, Limits());
}

TEST(SavedState, ComesBackAsItWasSaved) {
    const SavedState typical = Typical();
    EXPECT_EQ(Decode(EncodeSavedState(typical)), typical);
    const SavedState empty;
    EXPECT_EQ(Decode(EncodeSavedState(empty)), empty);
    SavedState everywhere;
    everywhere.desktop = AllDesktops;
    EXPECT_EQ(Decode(EncodeSavedState(everywhere)), everywhere);
}

// What another client may write into the property: nothing of it that the desktop would not
// take from its own pager is given back.
struct Forged {
    const char* name;
    std::vector<std::uint32_t> (*items)();
    std::uint32_t type = kType;
    std::uint8_t format = 32;
    std::uint32_t bytes_after = 0;
    // Only when taken are desktop, has_frame and states compared, so rows that are refused leave
    // them at their defaults.
    bool taken;  // read as a saved state at all
    std::optional<std::uint32_t> desktop = std::nullopt;
    bool has_frame = false;
    std::vector<std::uint32_t> states = {};
};

// Each forgery changes one item of a valid encoding. From the rows: item 0 holds flags, 1 the
// desktop, 2 and 3 the place, 4 the width, 6 a client offset, and 13 the count of states that
// start at item 14.
std::vector<std::uint32_t> With(std::size_t index, std::uint32_t value) {
    std::vector<std::uint32_t> items = EncodeSavedState(Typical());
    items[index] = value;
    return items;
}

const Forged kForged[] = {
    {"Typical",
     [] { return EncodeSavedState(Typical()); },
     kType,
     32,
     0,
     true,
     2,
     true,
     {kAbove, kSticky}},
    {"AnotherType", [] { return EncodeSavedState(Typical()); }, 4, 32, 0, false},
    {"Format8", [] { return EncodeSavedState(Typical()); }, kType, 8, 0, false},
    {"CutShort", [] { return EncodeSavedState(Typical()); }, kType, 32, 4, false},
    {"Empty", [] { return std::vector<std::uint32_t>{}; }, kType, 32, 0, false},
    {"HeaderOnly", [] { return std::vector<std::uint32_t>(5, 0); }, kType, 32, 0, false},
    {"UnknownFlags", [] { return With(0, 0xFFFFFFFF); }, kType, 32, 0, false},
    {"MoreStatesThanCounted",
     [] {
         // One item past what item 13 counts: a length other than 14 plus the count refuses the
         // whole property.
         std::vector<std::uint32_t> items = EncodeSavedState(Typical());
         items.push_back(kAbove);
         return items;
     },
     kType, 32, 0, false},
    {"SixtyThousandStates",
     [] {
         // The items match the count, yet the whole property is refused: the count itself is
         // bounded.
         std::vector<std::uint32_t> items = With(13, 60000);
         items.resize(14 + 60000, kAbove);
         return items;
     },
     kType, 32, 0, false},
    {"DesktopBeyondTheLast",
     [] { return With(1, 4); },
     kType,
     32,
     0,
     true,
     std::nullopt,
     true,
     {kAbove, kSticky}},
    {"DesktopFFFFFFFE",
     [] { return With(1, 0xFFFFFFFE); },
     kType,
     32,
     0,
     true,
     std::nullopt,
     true,
     {kAbove, kSticky}},
    {"PlaceFarLeftAndDown",
     [] {
         // A bad place drops only the frame. The desktop and the states still come back, as the
         // row expects.
         std::vector<std::uint32_t> items = With(2, static_cast<std::uint32_t>(-32768));
         items[3] = 32767;
         return items;
     },
     kType,
     32,
     0,
     true,
     2,
     false,
     {kAbove, kSticky}},
    {"PlaceJustOffTheRight",
     [] { return With(2, 1280 - 15); },
     kType,
     32,
     0,
     true,
     2,
     false,
     {kAbove, kSticky}},
    {"PlaceJustOnTheRight",
     [] { return With(2, 1280 - 16); },
     kType,
     32,
     0,
     true,
     2,
     true,
     {kAbove, kSticky}},
    {"FrameOfNoSize", [] { return With(4, 0); }, kType, 32, 0, true, 2, false, {kAbove, kSticky}},
    {"FrameWiderThanX",
     [] { return With(4, 40000); },
     kType,
     32,
     0,
     true,
     2,
     false,
     {kAbove, kSticky}},
    {"ClientOutsideItsFrame",
     [] { return With(6, 500); },
     kType,
     32,
     0,
     true,
     2,
     false,
     {kAbove, kSticky}},
    {"StatesThatAreNoAtoms",
     [] {
         // Of the four counted states, 0, 0xFFFFFFFF and 12345 are not in kSupported and are
         // dropped one by one; kAbove alone is kept.
         std::vector<std::uint32_t> items = With(13, 4);
         items.resize(14);
         for (const std::uint32_t atom : {0u, 0xFFFFFFFFu, 12345u, kAbove}) {
             items.push_back(atom);
         }
         return items;
     },
     kType,
     32,
     0,
     true,
     2,
     true,
     {kAbove}},
    {"StatesTwiceAndHidden",
     [] {
         // Duplicates collapse to one kAbove, and kHidden is dropped because kNever lists it.
         std::vector<std::uint32_t> items = With(13, 3);
         items.resize(14);
         for (const std::uint32_t atom : {kAbove, kAbove, kHidden}) {
             items.push_back(atom);
         }
         return items;
     },
     kType,
     32,
     0,
     true,
     2,
     true,
     {kAbove}},
};

class ForgedSavedState : public ::testing::TestWithParam<Forged> {};

// The ASSERT stops at a refused row, so the field checks below run only on what was taken.
TEST_P(ForgedSavedState, IsReadOnlyAsFarAsItHolds) {
    const Forged& forged = GetParam();
    const std::optional<SavedState> read =
        Decode(forged.items(), forged.type, forged.format, forged.bytes_after);
    ASSERT_EQ(read.has_value(), forged.taken);
    if (!read) {
        return;
    }
    EXPECT_EQ(read->desktop, forged.desktop);
    EXPECT_EQ(read->frame.has_value(), forged.has_frame);
    EXPECT_EQ(read->states, forged.states);
}

// Lets gtest print a row by its name instead of dumping the raw bytes of the struct.
void PrintTo(const Forged& forged, std::ostream* out) {
    *out << forged.name;
}

// Row names become the test names, so each name must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Values, ForgedSavedState, ::testing::ValuesIn(kForged),
                         [](const auto& info) { return std::string(info.param.name); });

// With no desktop count on the root, even Typical's desktop 2 cannot be checked, so it is dropped.
TEST(SavedState, HasNoDesktopWhereTheRootCountsNone) {
    SavedLimits limits = Limits();
    limits.desktops.reset();
    EXPECT_EQ(DecodeSavedState({kType, 32, EncodeSavedState(Typical()), 0}, limits)->desktop,
              std::nullopt);
}

// ICCCM 4.1.2.3: the place asked for puts the frame, of 210 x 150 with the client 5 in and 25
// down, back at 700,550, whatever the client's gravity.
TEST(RequestedCorner, PutsTheFrameBackForEveryGravity) {
    // Each expected corner is the frame's reference point for a client that now measures 200 x
    // 120. For East (6): x = 700 + (210 - 200) = 710 and y = 550 + (150 - 120) / 2 = 565. For
    // StaticGravity the client's own corner is used: 700 + 5, 550 + 25.
    const SavedState saved = Typical();
    const struct {
        std::uint32_t gravity;
        Corner corner;
    } cases[] = {
        {0, {700, 550}},  // none given: NorthWest
        {NorthWestGravity, {700, 550}},
        {2, {705, 550}},              // North: the frame's top middle
        {3, {710, 550}},              // NorthEast
        {4, {700, 565}},              // West
        {5, {705, 565}},              // Center
        {6, {710, 565}},              // East
        {7, {700, 580}},              // SouthWest
        {8, {705, 580}},              // South
        {9, {710, 580}},              // SouthEast
        {StaticGravity, {705, 575}},  // the client where it was
        {11, {700, 550}},             // no gravity of ICCCM's: NorthWest
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestedCorner(saved, c.gravity, 200, 120), c.corner) << "gravity " << c.gravity;
    }
}

TEST(SameHide, TellsAWindowMappedAgainOrChangedByItsProgram) {
    // What the hide left on the window: WM_STATE 3, no desktop, an empty states digest, and the
    // place 5,25. A later reading counts as the same hide only when it matches, or when WM_STATE
    // alone has been removed.
    const LeftAs left{3, std::nullopt, StatesDigest({}), 5, 25};
    EXPECT_TRUE(SameHide(left, left));
    // A manager tidying the WM_STATE it left behind.
    EXPECT_TRUE(SameHide(left, LeftAs{std::nullopt, std::nullopt, StatesDigest({}), 5, 25}));
    // Taken in again and left with NormalState.
    EXPECT_FALSE(SameHide(left, LeftAs{1, std::nullopt, StatesDigest({}), 5, 25}));
    // Its program set a desktop or a state for its next map (EWMH 5).
    EXPECT_FALSE(SameHide(left, LeftAs{3, 2, StatesDigest({}), 5, 25}));
    // An empty digest and one holding kAbove must differ. Otherwise a state that the program set
    // on its withdrawn window would go unnoticed.
    EXPECT_FALSE(SameHide(left, LeftAs{3, std::nullopt, StatesDigest({{kAbove}}), 5, 25}));
    // Framed again somewhere else, and put back on the root there.
    EXPECT_FALSE(SameHide(left, LeftAs{3, std::nullopt, StatesDigest({}), 300, 25}));
}

}  // namespace
}  // namespace tamvirel::x11
