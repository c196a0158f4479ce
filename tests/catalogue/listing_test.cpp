// Tests of listing the titled windows into the window list.
#include "catalogue/listing.h"

#include "support/fake_window_list.h"
#include "support/fake_window_manager.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tamvirel {
namespace {

using testing::FakeWindow;
using testing::FakeWindowList;
using testing::FakeWindowManager;

// The gap between a title and its handle, built from HandleGap so that the expected lines change
// along with the format.
const std::string kGap(HandleGap, ' ');

// The line expected for a window: for example, Line("Alpha", 20) is "Alpha", the gap, then "20" in
// decimal.
std::string Line(const std::string& title, HWND handle) {
    return title + kGap + std::to_string(handle);
}

// Window 10's empty title is skipped, while the title of three spaces counts as a title and sorts
// first, since a space is below every letter. The two "Alpha" lines come in the order 20, 40.
// Window 5, given false as its third field, is listed all the same.
TEST(ListTitledWindows, AddsOneSortedLinePerTitledWindowWhateverTheOrder) {
    FakeWindowManager manager({
        {30, "Zebra"},
        {10, ""},
        {20, "Alpha"},
        {40, "Alpha"},
        {50, "   "},
        {5, "Tamvirel v0.9", false},
    });
    FakeWindowList list;
    ListTitledWindows(manager, list);

    EXPECT_EQ(list.lines, (std::vector<std::string>{
                              Line("   ", 50),
                              Line("Alpha", 20),
                              Line("Alpha", 40),
                              Line("Tamvirel v0.9", 5),
                              Line("Zebra", 30),
                          }));
    // Every window is visited once, untitled ones too, in the fake manager's own order rather than
    // the sorted one.
    EXPECT_EQ(manager.visited, (std::vector<HWND>{30, 10, 20, 40, 50, 5}));
    // The extra value passed through the enumeration is 0 each time, and every title read asks for
    // TitleLimit bytes.
    for (LPARAM extra : manager.extras_seen) {
        EXPECT_EQ(extra, 0);
    }
    for (int count : manager.counts_seen) {
        EXPECT_EQ(count, TitleLimit);
    }
}

// The second listing clears the list before adding, so there are two clears and no doubled lines.
// The selection made before it is dropped to -1.
TEST(ListTitledWindows, ListingTwiceGivesEachLineOnce) {
    FakeWindowManager manager({{1, "One"}, {2, "Two"}});
    FakeWindowList list;
    list.selected = 1;
    ListTitledWindows(manager, list);
    list.selected = 0;
    ListTitledWindows(manager, list);
    EXPECT_EQ(list.lines, (std::vector<std::string>{Line("One", 1), Line("Two", 2)}));
    EXPECT_EQ(list.selected, -1);
    EXPECT_EQ(list.clears, 2);
}

// A 258-byte title loses its "TAIL", and 255 'b's become 254.
TEST(ListTitledWindows, LongTitlesAreListedUnderTheirFirst254Bytes) {
    const std::string long_title = std::string(254, 'a') + "TAIL";
    FakeWindowManager manager({{7, long_title}, {8, std::string(255, 'b')}});
    FakeWindowList list;
    ListTitledWindows(manager, list);
    EXPECT_EQ(list.lines, (std::vector<std::string>{Line(std::string(254, 'a'), 7),
                                                    Line(std::string(254, 'b'), 8)}));
}

// The title is 12 bytes with a NUL at the sixth, and only the bytes before that NUL are listed.
TEST(ListTitledWindows, TitleEndsAtItsFirstNul) {
    FakeWindowManager manager({{9, std::string("before\0after", 12)}});
    FakeWindowList list;
    ListTitledWindows(manager, list);
    EXPECT_EQ(list.lines, (std::vector<std::string>{Line("before", 9)}));
}

// The listing stops at window 4's refused line, so window 5 is never visited. The lines already
// added stay, in sorted order.
TEST(ListTitledWindows, ARefusedLineStopsTheListingAndKeepsTheLinesBeforeIt) {
    FakeWindowManager manager({{1, "c"}, {2, "a"}, {3, ""}, {4, "b"}, {5, "d"}});
    FakeWindowList list;
    list.refuse_add = 3;  // the line of window 4
    try {
        ListTitledWindows(manager, list);
        FAIL() << "no error";
    } catch (const ListError& e) {
        EXPECT_STREQ(e.what(), "Unable to insert a line");
    }
    EXPECT_EQ(list.lines, (std::vector<std::string>{Line("a", 2), Line("c", 1)}));
    EXPECT_EQ(manager.visited, (std::vector<HWND>{1, 2, 3, 4}));
}

// Each callback returns true so that the enumeration goes on, even for an untitled window or a
// handle the manager does not know (3). Only a titled window adds a line.
TEST(CollectTitledWindow, ReturnsTrueForTitledAndUntitledWindows) {
    FakeWindowManager manager({{1, "titled"}, {2, ""}});
    FakeWindowList list;
    EXPECT_TRUE(CollectTitledWindow(manager, list, 1, 0));
    EXPECT_TRUE(CollectTitledWindow(manager, list, 2, 0));
    EXPECT_TRUE(CollectTitledWindow(manager, list, 3, 0));  // no such window
    EXPECT_EQ(list.lines, (std::vector<std::string>{Line("titled", 1)}));
}

}  // namespace
}  // namespace tamvirel
