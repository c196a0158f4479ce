// The composed window manager: X11 and native windows in one enumeration, handles routed.
#include "platform/desktop/desktop_window_manager.h"

#include "support/fake_native_backend.h"
#include "support/fake_window_manager.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tamvirel::desktop {
namespace {

using testing::FakeNativeBackend;
using testing::FakeWindow;
using testing::FakeWindowManager;

// One window as the enumeration callback saw it: its handle and the title read back through the
// manager; the defaulted equality lets whole listings be compared with EXPECT_EQ.
struct Visit {
    HWND handle;
    std::string title;
    bool operator==(const Visit&) const = default;
};

// GoogleTest looks this overload up by argument-dependent lookup to print a Visit in a failure
// message.
void PrintTo(const Visit& visit, std::ostream* os) {
    *os << "{" << visit.handle << ", \"" << visit.title << "\"}";
}

// A desktop of two X11 windows and a native backend that the test fills.
class DesktopWindowManagerTest : public ::testing::Test {
  protected:
    DesktopWindowManagerTest() {
        auto x11 = std::make_unique<FakeWindowManager>(
            std::vector<FakeWindow>{{0x00400001, "xlogo"}, {0x00600003, "xterm"}});
        // The native fake starts empty; each test fills its windows, and in some tests its answers
        // flag, before the first listing.
        auto native = std::make_unique<FakeNativeBackend>();
        // Raw pointers are kept before the moves so that tests can still reach the fakes; manager_
        // owns both of them, so the pointers stay valid while it lives.
        x11_ = x11.get();
        native_ = native.get();
        manager_ = std::make_unique<DesktopWindowManager>(std::move(x11), std::move(native));
    }

    // Lists every window in enumeration order with its title; count is the buffer size passed to
    // GetWindowTextA, so it must not exceed the 256-byte buffer.
    std::vector<Visit> List(int count = 255) {
        std::vector<Visit> visits;
        manager_->EnumWindows(
            [&](HWND window, LPARAM) {
                char buffer[256];
                // The returned length, not a terminating NUL, bounds the title, so a title cut
                // short or mended is compared byte for byte.
                const int n = manager_->GetWindowTextA(window, buffer, count);
                visits.push_back({window, std::string(buffer, n)});
                // Returning true asks the manager for the next window, so the whole enumeration
                // runs.
                return true;
            },
            0);
        return visits;
    }

    FakeWindowManager* x11_;
    FakeNativeBackend* native_;
    std::unique_ptr<DesktopWindowManager> manager_;
};

// Native handles are serials from 0xE0000000, given in listing order after the two X11 windows.
TEST_F(DesktopWindowManagerTest, VisitsTheX11WindowsThenTheNativeOnesWithHandlesOfTheirOwn) {
    native_->windows = {{"{a1}", "Konsole"}, {"{b2}", "Árvíztűrő tükörfúrógép"}};
    EXPECT_EQ(List(), (std::vector<Visit>{{0x00400001, "xlogo"},
                                          {0x00600003, "xterm"},
                                          {0xE0000000, "Konsole"},
                                          {0xE0000001, "Árvíztűrő tükörfúrógép"}}));
}

TEST_F(DesktopWindowManagerTest, KeepsEachNativeWindowsHandleAcrossListings) {
    native_->windows = {{"{a1}", "one"}, {"{b2}", "two"}};
    List();
    // One closed, one opened, one renamed: the surviving id keeps its handle, the new one gets
    // the next serial, never a handle that named another window.
    native_->windows = {{"{c3}", "three"}, {"{b2}", "two, renamed"}};
    const std::vector<Visit> visits = List();
    ASSERT_EQ(visits.size(), 4u);
    // Serials 0xE0000000 and 0xE0000001 went to {a1} and {b2} in the first listing, so the new
    // {c3} gets 0xE0000002, and the closed window's handle is not reused.
    EXPECT_EQ(visits[2], (Visit{0xE0000002, "three"}));
    EXPECT_EQ(visits[3], (Visit{0xE0000001, "two, renamed"}));
}

TEST_F(DesktopWindowManagerTest, CutsNativeTitlesByCharacterAndMendsInvalidText) {
    struct Case {
        std::string title;
        int count;
        std::string expected;
    };
    // A count of 4 leaves at most 3 bytes: "É" (2) plus "b" (1) fit; with 3 only "É" fits; with 2,
    // "É" does not fit, so nothing is copied.
    const Case cases[] = {
        {"Ébresztő", 4, "Éb"},  // count - 1 bytes at most; É is two of them
        {"Ébresztő", 3, "É"},
        {"Ébresztő", 2, ""},
        {"bad \xFF byte", 255, "bad \xEF\xBF\xBD byte"},  // replaced by U+FFFD
        {std::string("nul\0after", 9), 255, "nul"},
        {std::string(300, 'x'), 255, std::string(254, 'x')},
    };
    for (const Case& c : cases) {
        native_->windows = {{"{id}", c.title}};
        const std::vector<Visit> visits = List(c.count);
        // Three windows: the two X11 ones and the single native one, which comes last.
        ASSERT_EQ(visits.size(), 3u);
        EXPECT_EQ(visits[2].title, c.expected) << "count " << c.count;
    }
}

TEST_F(DesktopWindowManagerTest, RoutesEachShowCommandToTheOwnerOfTheHandle) {
    native_->windows = {{"{a1}", "one"}, {"{b2}", "two"}};
    List();
    EXPECT_TRUE(manager_->ShowWindow(0xE0000001, SW_HIDE));
    EXPECT_TRUE(manager_->ShowWindow(0xE0000000, SW_SHOW));
    EXPECT_TRUE(manager_->ShowWindow(0x00400001, SW_HIDE));
    EXPECT_EQ(native_->calls, (std::vector<std::pair<std::string, std::string>>{{"hide", "{b2}"},
                                                                                {"show", "{a1}"}}));
    EXPECT_EQ(x11_->show_calls, (std::vector<std::pair<HWND, int>>{{0x00400001, SW_HIDE}}));
}

TEST_F(DesktopWindowManagerTest, ANativeHandleThatNoListingGaveChangesNothing) {
    native_->windows = {{"{a1}", "one"}};
    List();
    // Only one native window was listed, so 0xE0000001 was never handed out.
    for (const HWND handle : {0xE0000001u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(manager_->ShowWindow(handle, SW_HIDE));
        // The buffer starts non-empty so that the check below shows GetWindowTextA clears it on a
        // refused handle.
        char buffer[16] = "untouched";
        EXPECT_EQ(manager_->GetWindowTextA(handle, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "");
    }
    EXPECT_FALSE(manager_->ShowWindow(0xE0000000, 3));  // neither hide nor show
    EXPECT_TRUE(native_->calls.empty());
    EXPECT_TRUE(x11_->show_calls.empty());
}

TEST_F(DesktopWindowManagerTest, ACompositorThatDoesNotAnswerLeavesTheX11Listing) {
    native_->windows = {{"{a1}", "one"}};
    // With the compositor silent, no native handle is ever assigned, so 0xE0000000 below names
    // nothing.
    native_->answers = false;
    EXPECT_EQ(List(), (std::vector<Visit>{{0x00400001, "xlogo"}, {0x00600003, "xterm"}}));
    EXPECT_FALSE(manager_->ShowWindow(0xE0000000, SW_HIDE));
}

TEST_F(DesktopWindowManagerTest, AStopInTheX11PartEndsTheWholeEnumeration) {
    native_->windows = {{"{a1}", "one"}};
    int visits = 0;
    // The callback returns true for xlogo and false for xterm, so exactly two visits happen and
    // EnumWindows reports the stop.
    EXPECT_FALSE(manager_->EnumWindows([&](HWND, LPARAM) { return ++visits < 2; }, 0));
    EXPECT_EQ(visits, 2);
    // No native listing was requested, because the stop came before the native part.
    EXPECT_EQ(native_->listings, 0);
}

TEST(DesktopWindowManagerWithoutX11, ListsAndRoutesTheNativeWindowsAlone) {
    auto native = std::make_unique<FakeNativeBackend>();
    FakeNativeBackend* backend = native.get();
    backend->windows = {{"7", "foot"}};
    // A null X11 manager leaves only the native backend; an X11-looking handle is then refused.
    DesktopWindowManager manager(nullptr, std::move(native));
    std::vector<HWND> handles;
    // The comma operator records the handle and then returns true, so the enumeration goes on.
    manager.EnumWindows([&](HWND window, LPARAM) { return handles.push_back(window), true; }, 0);
    EXPECT_EQ(handles, std::vector<HWND>{0xE0000000});
    EXPECT_FALSE(manager.ShowWindow(0x00400001, SW_HIDE));
    EXPECT_TRUE(manager.ShowWindow(0xE0000000, SW_HIDE));
    EXPECT_EQ(backend->calls.size(), 1u);
}

}  // namespace
}  // namespace tamvirel::desktop
