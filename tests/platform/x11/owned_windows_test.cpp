// Hiding a window with its dialogs and showing them back, under every manager of the test desktop.
#include "platform/x11/owned_windows.h"

#include "platform/x11/show_state.h"
#include "platform/xcb/atoms.h"
#include "platform/xcb/reply.h"
#include "support/test_desktop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tamvirel::x11 {
namespace {

using testing::kManagers;
using testing::Manager;
using testing::ManagerName;
using testing::TestDesktop;
using MapState = testing::XObserver::MapState;
using xcb::Items32;
using xcb::Reply;

// The desktop, and OwnedWindows over a connection of its own, as the program has it.
class OwnedWindowsTest {
  protected:
    explicit OwnedWindowsTest(Manager manager) : desktop(manager) {}
    ~OwnedWindowsTest() { xcb_disconnect(connection); }

    xcb_atom_t Atom(const char* name) {
        return xcb::InternAtom(desktop.observer().connection(), name);
    }

    // The owner's record of the windows its hide took along: its type and its ids (format 32).
    struct Record {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::set<std::uint32_t> ids;
    };
    Record ReadRecord(std::uint32_t owner) {
        xcb_connection_t* c = desktop.observer().connection();
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 0, owner, Atom("_TAMVIREL_OWNED_HIDDEN"),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                   nullptr));
        Record record;
        if (reply != nullptr) {
            record.type = reply->type;
            const std::span<const std::uint32_t> ids = Items32(*reply);
            record.ids.insert(ids.begin(), ids.end());
        }
        return record;
    }
    // Writes a record as someone other than a hide might.
    void Forge(std::uint32_t owner, const char* type, std::uint8_t format,
               const std::vector<std::uint32_t>& ids) {
        xcb_connection_t* c = desktop.observer().connection();
        const std::uint32_t units =
            static_cast<std::uint32_t>(ids.size() * 4 / (format / 8));  // in `format` units
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner, Atom("_TAMVIREL_OWNED_HIDDEN"),
                            Atom(type), format, units, ids.data());
        xcb::Sync(c);
    }

    std::vector<xcb_window_t> Roots() {
        std::vector<xcb_window_t> roots;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
             xcb_screen_next(&it)) {
            roots.push_back(it.data->root);
        }
        return roots;
    }

    // On the screen, or off it (withdrawn, and no longer kept by a manager), for all of them.
    bool AllShown(const std::vector<std::uint32_t>& windows) {
        return testing::XObserver::WaitUntil([&] {
            return std::all_of(windows.begin(), windows.end(),
                               [&](std::uint32_t window) { return desktop.IsShown(window); });
        });
    }
    // Returns once a manager has handled every request made so far: it takes in a window mapped
    // now only after the maps asked for before it.
    void Settle() { desktop.CreateShown("settled"); }
    bool AllHidden(const std::vector<std::uint32_t>& windows) {
        return std::all_of(windows.begin(), windows.end(),
                           [&](std::uint32_t window) { return desktop.IsHidden(window); });
    }

    TestDesktop desktop;
    xcb_connection_t* connection = xcb_connect(desktop.display().c_str(), nullptr);
    const xcb::Atoms atoms{connection};
    ShowState show_state{connection, atoms};
    OwnedWindows owned{connection, Roots(), atoms, show_state};
};

class HideWithOwnedWindows : public OwnedWindowsTest, public ::testing::TestWithParam<Manager> {
  protected:
    HideWithOwnedWindows() : OwnedWindowsTest(GetParam()) {}
};

// The fault: hiding a program's main window left its dialogs on the screen. A dialog, and a
// dialog of that dialog, go with their main window and come back after it; a dialog its program
// had withdrawn stays withdrawn, and another window's dialog stays where it is.
TEST_P(HideWithOwnedWindows, TakesItsDialogsAlongAndBringsThemBack) {
    testing::WindowClient& client = desktop.client();
    const std::uint32_t main = desktop.CreateShown("main window");
    const std::uint32_t dialog = client.CreateOwned(main, "Find and Replace");
    ASSERT_TRUE(desktop.WaitShown(dialog));
    const std::uint32_t inner = client.CreateOwned(dialog, "dialog of the dialog");
    ASSERT_TRUE(desktop.WaitShown(inner));
    const std::uint32_t closed = client.CreateOwned(main, "closed dialog", /*map=*/false);
    const std::uint32_t other = desktop.CreateShown("another program");
    const std::uint32_t others_dialog = client.CreateOwned(other, "another program's dialog");
    ASSERT_TRUE(desktop.WaitShown(others_dialog));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(owned.Hide(main), Withdrawal::NoWindow);
    const auto hidden_in = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(AllHidden({main, dialog, inner}))
        << "main " << desktop.IsHidden(main) << ", dialog " << desktop.IsHidden(dialog)
        << ", its dialog " << desktop.IsHidden(inner);
    EXPECT_EQ(ReadRecord(main).type, Atom("_TAMVIREL_OWNED_HIDDEN"));
    EXPECT_EQ(ReadRecord(main).ids, (std::set<std::uint32_t>{dialog, inner}));
    EXPECT_TRUE(desktop.IsShown(other));
    EXPECT_TRUE(desktop.IsShown(others_dialog));
    // Hidden a second time, it keeps what the first hide took along.
    EXPECT_NE(owned.Hide(main), Withdrawal::NoWindow);
    EXPECT_EQ(ReadRecord(main).ids, (std::set<std::uint32_t>{dialog, inner}));

    const auto shown_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(owned.Show(main));
    EXPECT_TRUE(AllShown({main, dialog, inner}))
        << "main " << desktop.IsShown(main) << ", dialog " << desktop.IsShown(dialog)
        << ", its dialog " << desktop.IsShown(inner);
    const auto shown_in = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - shown_at);
    std::cout << "[ " << ManagerName(GetParam()) << " ] main window and two dialogs hidden in "
              << hidden_in.count() << " ms, all three shown again within " << shown_in.count()
              << " ms" << std::endl;
    EXPECT_EQ(ReadRecord(main).type, XCB_ATOM_NONE);
    Settle();
    EXPECT_EQ(desktop.observer().GetMapState(closed), MapState::Unmapped);
    EXPECT_TRUE(desktop.IsShown(other));
    EXPECT_TRUE(desktop.IsShown(others_dialog));

    // A show of a window that is on the screen touches none of its dialogs.
    EXPECT_NE(owned.Hide(other), Withdrawal::NoWindow);
    EXPECT_TRUE(AllHidden({other, others_dialog}));
    EXPECT_TRUE(owned.Show(other));
    EXPECT_TRUE(AllShown({other, others_dialog}));
    EXPECT_TRUE(AllShown({main, dialog, inner}));
}

INSTANTIATE_TEST_SUITE_P(Desktops, HideWithOwnedWindows, ::testing::ValuesIn(kManagers),
                         testing::DesktopName);

// A record that a hide did not write: of another type or format, or naming windows that the
// hidden window does not own, or kept on a window that is not hidden. Whatever it names that
// is not a hidden window's own dialog stays as it is, and the record goes at the show.
struct Forgery {
    const char* name;
    const char* type;
    std::uint8_t format;
    bool owner_hidden;
    bool lists_strangers;  // another program's window, the root, an unused id, the owner
};

const Forgery kForgeries[] = {
    {"OfAnotherType", "WINDOW", 32, true, false},
    {"OfAnotherFormat", "_TAMVIREL_OWNED_HIDDEN", 8, true, false},
    {"NamingStrangers", "_TAMVIREL_OWNED_HIDDEN", 32, true, true},
    {"OnAShownWindow", "_TAMVIREL_OWNED_HIDDEN", 32, false, false},
};

class ForgedRecord : public OwnedWindowsTest,
                     public ::testing::TestWithParam<std::tuple<Manager, Forgery>> {
  protected:
    ForgedRecord() : OwnedWindowsTest(std::get<0>(GetParam())) {}
};

TEST_P(ForgedRecord, IsIgnoredAndRemoved) {
    const Forgery& forgery = std::get<1>(GetParam());
    testing::WindowClient& client = desktop.client();
    const std::uint32_t main = desktop.CreateShown("main window");
    // Dialogs its program has withdrawn: no record of a hide names them.
    const std::uint32_t dialog = client.CreateOwned(main, "withdrawn dialog", /*map=*/false);
    const std::uint32_t stranger = client.CreateTitled("another program's window", false);
    if (forgery.owner_hidden) {
        ASSERT_NE(owned.Hide(main), Withdrawal::NoWindow);
        ASSERT_TRUE(desktop.IsHidden(main));
    }
    std::vector<std::uint32_t> ids = {dialog};
    const std::uint32_t real_dialog =
        forgery.lists_strangers ? client.CreateOwned(main, "a dialog it took", false) : 0;
    if (forgery.lists_strangers) {
        // Among strangers, the one id that is the hidden window's own dialog still comes back.
        ids = {stranger, desktop.observer().root(), 0x1fffffff, main, real_dialog};
    }
    Forge(main, forgery.type, forgery.format, ids);

    EXPECT_TRUE(owned.Show(main));
    EXPECT_TRUE(AllShown({main}));
    EXPECT_EQ(ReadRecord(main).type, XCB_ATOM_NONE) << "the record is left";
    Settle();
    EXPECT_EQ(desktop.observer().GetMapState(dialog), MapState::Unmapped);
    EXPECT_EQ(desktop.observer().GetMapState(stranger), MapState::Unmapped);
    if (real_dialog != 0) {
        EXPECT_TRUE(AllShown({real_dialog}));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ForgedRecord,
                         ::testing::Combine(::testing::Values(Manager::None, Manager::Openbox),
                                            ::testing::ValuesIn(kForgeries)),
                         [](const ::testing::TestParamInfo<std::tuple<Manager, Forgery>>& info) {
                             return std::string(ManagerName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tamvirel::x11
