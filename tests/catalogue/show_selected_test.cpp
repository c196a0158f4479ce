// Tests of hiding and showing the window of the selected line.
#include "catalogue/show_selected.h"

#include "catalogue/listing.h"
#include "support/fake_window_list.h"
#include "support/fake_window_manager.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tamvirel {
namespace {

using testing::FakeWindowList;
using testing::FakeWindowManager;

using Calls = std::vector<std::pair<HWND, int>>;

// After SetUp the sorted lines are "Build 42", "Notepad", "Notepad", which name windows 101, 202
// and 303 at indices 0 to 2.
class ShowSelectedWindowTest : public ::testing::Test {
  protected:
    FakeWindowManager manager{{{101, "Build 42"}, {202, "Notepad"}, {303, "Notepad"}}};
    FakeWindowList list;

    void SetUp() override { ListTitledWindows(manager, list); }
};

// Only the digits after the gap are read, so the 42 in the title is not taken for the handle.
// Neither call changes the selection or the lines.
TEST_F(ShowSelectedWindowTest, HidesThenShowsTheSelectedLinesOwnWindow) {
    list.selected = 0;  // "Build 42": its digits must not be taken for the handle
    ShowSelectedWindow(manager, list, SW_HIDE);
    EXPECT_FALSE(manager.IsShown(101));
    ShowSelectedWindow(manager, list, SW_SHOW);
    EXPECT_TRUE(manager.IsShown(101));
    EXPECT_EQ(manager.show_calls, (Calls{{101, SW_HIDE}, {101, SW_SHOW}}));
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(list.lines.size(), 3u);
}

TEST_F(ShowSelectedWindowTest, EqualTitlesEachHideTheirOwnWindow) {
    list.selected = 1;
    ShowSelectedWindow(manager, list, SW_HIDE);
    list.selected = 2;
    ShowSelectedWindow(manager, list, SW_HIDE);
    EXPECT_EQ(manager.show_calls, (Calls{{202, SW_HIDE}, {303, SW_HIDE}}));
}

// With no selection, a ListError quotes the index and no window is shown or hidden.
TEST_F(ShowSelectedWindowTest, NoSelectionFailsWithTheIndexAndTouchesNothing) {
    list.selected = -1;
    try {
        ShowSelectedWindow(manager, list, SW_HIDE);
        FAIL() << "no error";
    } catch (const ListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
    }
    EXPECT_TRUE(manager.show_calls.empty());
}

// A line that is empty or all digits has nothing before its digits, so it names no handle and
// nothing happens. An empty digit run, or one above 4294967295, throws a ConvertError quoting
// those digits. No case calls the manager.
TEST(ShowSelectedWindow, LinesThatDoNotNameAHandle) {
    struct Case {
        std::string line;
        const char* error;  // nullptr: nothing happens
    } const cases[] = {
        {"", nullptr},
        {"12345", nullptr},
        {"title ", "'' is not a valid integer value"},
        {"title 99999999999", "'99999999999' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        FakeWindowManager manager({});
        FakeWindowList list;
        list.lines = {c.line};
        list.selected = 0;
        if (c.error == nullptr) {
            EXPECT_NO_THROW(ShowSelectedWindow(manager, list, SW_SHOW)) << c.line;
        } else {
            try {
                ShowSelectedWindow(manager, list, SW_SHOW);
                ADD_FAILURE() << "no error for " << c.line;
            } catch (const ConvertError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
        EXPECT_TRUE(manager.show_calls.empty()) << c.line;
    }
}

// Window 77 is unknown to the fake manager, yet the hide is still sent and its failure raises
// nothing.
TEST(ShowSelectedWindow, AWindowThatIsGoneIsLeftAloneWithoutAMessage) {
    FakeWindowManager manager({});
    FakeWindowList list;
    list.lines = {FormatWindowLine("Closed", 77)};
    list.selected = 0;
    EXPECT_NO_THROW(ShowSelectedWindow(manager, list, SW_HIDE));
    EXPECT_EQ(manager.show_calls, (Calls{{77, SW_HIDE}}));
}

}  // namespace
}  // namespace tamvirel
