// The real program among careless and hostile windows, without a manager and under openbox: it
// keeps working, touches only the window of the chosen line, and says nothing it does not mean.
#include "catalogue/listing.h"
#include "platform/x11/xcb_window_manager.h"
#include "support/test_desktop.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tamvirel::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const Manager kDesktops[] = {Manager::None, Manager::Openbox};

// The titled top-level windows with their titles, as the X11 layer lists them: the windows whose
// lines a listing of the program puts into its list.
std::vector<std::pair<std::uint32_t, std::string>> TitledWindows(const std::string& display) {
    std::vector<std::pair<std::uint32_t, std::string>> windows;
    const std::unique_ptr<x11::XcbWindowManager> manager =
        x11::XcbWindowManager::Open(display.c_str());
    if (manager == nullptr) {
        ADD_FAILURE() << "cannot open " << display;
        return windows;
    }
    manager->EnumWindows(
        [&](HWND window, LPARAM) {
            char title[TitleLimit + 1];
            const int length = manager->GetWindowTextA(window, title, TitleLimit);
            if (length > 0) {
                windows.emplace_back(window, std::string(title, static_cast<std::size_t>(length)));
            }
            return true;
        },
        0);
    return windows;
}

// Long enough for a manager to take in a window with a 10 MB title, and for a sanitized build
// to list a hundred thousand windows on a busy machine.
constexpr std::chrono::milliseconds kPatience = 120s;

// One troublemaker: what makes it one, and its window.
struct Row {
    std::string name;
    std::uint32_t window;
};

class HostileTitles : public ::testing::TestWithParam<Manager> {};

// Every title below is another program's to choose. The program lists them all; each line then
// shows, and hides again, its own window and no other: walking the lines shows each troublemaker
// exactly once. Their titles sort before those of the windows the desktop has of its own (the
// program's, Qt's and openbox's, which start with "O", "Q" and "T"), so the troublemakers' lines
// come first and the walk covers just them.
TEST_P(HostileTitles, EachLineShowsAndHidesItsOwnWindowWhateverTheTitles) {
    TestDesktop desktop(GetParam());
    ASSERT_TRUE(desktop.StartProgram()) << desktop.program().Stderr();
    WindowClient& client = desktop.client();

    std::vector<Row> rows;
    const auto make = [&](std::string name, std::optional<std::string> net_wm_name,
                          const char* wm_name_type = nullptr, std::string wm_name = {},
                          bool override_redirect = false) {
        const std::uint32_t window = client.Create(override_redirect);
        if (net_wm_name) {
            client.SetProperty(window, "_NET_WM_NAME", "UTF8_STRING", *net_wm_name);
        }
        if (wm_name_type != nullptr) {
            client.SetProperty(window, "WM_NAME", wm_name_type, wm_name);
        }
        rows.push_back({std::move(name), window});
        return window;
    };
    make("10 MB title", std::string(10 * 1024 * 1024, 'a'));
    make("253 bytes ending in a two-byte character", std::string(251, 'b') + "\xC3\xA9");
    make("254 bytes ending in a two-byte character", std::string(252, 'c') + "\xC3\xA9");
    make("255 bytes, a two-byte character across the cut", std::string(253, 'd') + "\xC3\xA9");
    make("255 bytes, a four-byte character across the cut",
         std::string(251, 'e') + "\xF0\x9F\x98\x80");
    make("invalid UTF-8", "Hib\xC3\xA1s \xFF\xFE\xC3 \xE2\x82 v\xC3\xA9ge"s);
    make("a NUL inside", "Nulla\0ut\xC3\xA1na"s);
    make("control characters, tabs, newlines", "Kontroll\t\x01\x07\x1B[2J\r\n\x7F sor"s);
    make("bidi override left open",
         "\xE2\x80\xAE"
         "Bidi ford\xC3\xADtott"s);
    make("only spaces", std::string(40, ' '));
    const std::uint32_t other = make("another window", "M\xC3\xA1sik ablak");
    make("ends in 114 spaces and another window's handle",
         "Csapda" + std::string(114, ' ') + std::to_string(other));
    make("only digits: another window's handle", std::to_string(other));
    make("Latin-1 STRING", std::nullopt, "STRING", "K\xF6nyvt\xE1r \xE9s \xFF");
    make("COMPOUND_TEXT", std::nullopt, "COMPOUND_TEXT",
         "\x1B-A\xC9l\xE9s \x1B$(B\x30\x21\x1B(B v\xE9ge");
    make("override-redirect", "Felugr\xC3\xB3 men\xC3\xBC", nullptr, {}, true);
    {
        // Its client ends, and the window stays on the server.
        WindowClient gone(desktop.server().display());
        gone.Retain();
        rows.push_back({"its client has gone", gone.CreateTitled("Gazd\xC3\xA1tlan ablak", false)});
    }
    const std::uint32_t retitled = make("title changed while the listing runs", "Changing title");
    client.Retitle(retitled, true);

    std::map<std::uint32_t, std::string> row_of;
    std::vector<std::uint32_t> windows;  // every titled window but the main one
    for (const auto& [window, title] : TitledWindows(desktop.display())) {
        if (window != desktop.main_window()) {
            windows.push_back(window);
            row_of[window] = "the desktop's own window \"" + title + "\"";
        }
    }
    for (const Row& row : rows) {
        ASSERT_TRUE(row_of.contains(row.window)) << row.name << " is not listed by the layer";
        row_of[row.window] = row.name;
        ASSERT_TRUE(desktop.IsHidden(row.window)) << row.name;
    }
    const std::vector<WindowState> at_start = desktop.States(windows);

    DesktopUser& user = desktop.user();
    user.List(Input::Keyboard);
    std::map<std::uint32_t, int> line_of;
    for (int line = 0; line < static_cast<int>(rows.size()); ++line) {
        user.SelectLine(line, Input::Keyboard);
        user.Show(Input::Keyboard);
        const bool managed = desktop.Managed();
        std::size_t shown = windows.size();
        XObserver::WaitUntil(
            [&] {
                const std::vector<WindowState> now = desktop.States(windows);
                for (std::size_t i = 0; i < windows.size(); ++i) {
                    if (now[i] != at_start[i] && desktop.IsShown(now[i], managed)) {
                        shown = i;
                        return true;
                    }
                }
                return false;
            },
            kPatience);
        ASSERT_LT(shown, windows.size()) << "line " << line << " showed no window\n"
                                         << desktop.program().Stderr();
        const std::uint32_t window = windows[shown];
        if (managed && !at_start[shown].override_redirect) {
            // The manager activates a window shown this way (EWMH 3.5 _NET_ACTIVE_WINDOW); once it
            // has, the keyboard focus stays where the next command puts it.
            EXPECT_TRUE(desktop.WaitActivated(window, kPatience))
                << "line " << line << ": the manager did not activate " << row_of[window];
        }
        if (line == 0) {
            // The listing is over once a command after it has run.
            client.Retitle(retitled, false);
        }
        const auto [earlier, first] = line_of.emplace(window, line);
        EXPECT_TRUE(first) << "line " << line << " and line " << earlier->second << " both showed "
                           << row_of[window];
        // Only that window changed.
        const std::vector<WindowState> now = desktop.States(windows);
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (i != shown) {
                EXPECT_EQ(now[i], at_start[i]) << "line " << line << " showed " << row_of[window]
                                               << " and changed " << row_of[windows[i]];
            }
        }
        user.Hide(Input::Keyboard);
        ASSERT_TRUE(desktop.WaitHidden(window, kPatience))
            << "line " << line << " did not hide " << row_of[window];
        EXPECT_EQ(desktop.States(windows), at_start) << "line " << line;
    }
    // Every troublemaker was reached, by a line of its own.
    for (const Row& row : rows) {
        EXPECT_TRUE(line_of.contains(row.window)) << row.name << " was shown by no line";
    }

    // Still answering: a new listing puts the window of the first line first again.
    std::uint32_t first_line_window = 0;
    for (const auto& [window, line] : line_of) {
        if (line == 0) {
            first_line_window = window;
        }
    }
    user.List(Input::Keyboard);
    user.SelectLine(0, Input::Keyboard);
    user.Show(Input::Keyboard);
    EXPECT_TRUE(desktop.WaitShown(first_line_window, kPatience)) << row_of[first_line_window];
    user.Hide(Input::Keyboard);
    EXPECT_TRUE(desktop.WaitHidden(first_line_window, kPatience)) << row_of[first_line_window];
    EXPECT_EQ(user.ViewableWindowTitled(TestDesktop::ProgramTitle()), 0u) << "an error box is open";
    EXPECT_EQ(desktop.program().Stderr(), "");
    desktop.CloseAndExpectNormalEnd();
}

// How many windows the crowded desktop holds: past the 65,535 children at which a QueryTree
// reply's 16-bit count wraps, in either build; fewer in the sanitizer build, whose program and
// window client spend several times the normal build's time on each window.
#if TAMVIREL_SANITIZE
constexpr long kManyWindows = 70000;
#else
constexpr long kManyWindows = 100000;
#endif

class HostileWindows : public ::testing::TestWithParam<Manager> {};

// A crowd of windows, windows made and destroyed in a tight loop while the program lists and
// hides, and, under openbox, a manager that dies and leaves its WM_STATE on every client. The
// commands act on titles that sort first ("0 ...") or last ("zz..."), and no other window changes.
TEST_P(HostileWindows, ActsOnTheChosenWindowAmongCrowdsChurnAndADeadManager) {
    TestDesktop desktop(GetParam());
    ASSERT_TRUE(desktop.StartProgram()) << desktop.program().Stderr();
    WindowClient& client = desktop.client();
    DesktopUser& user = desktop.user();
    const bool managed = desktop.Managed();

    const std::uint32_t target = client.CreateTitled("0 C\xC3\xA9l");
    const std::uint32_t bystander = client.CreateTitled("0 Szomsz\xC3\xA9\x64");
    ASSERT_TRUE(desktop.WaitShown(target, kPatience));
    ASSERT_TRUE(desktop.WaitShown(bystander, kPatience));
    std::uint32_t iconic = 0;
    if (managed) {
        iconic = client.CreateTitled("0 Ikon");
        ASSERT_TRUE(desktop.WaitShown(iconic, kPatience));
        client.Iconify(iconic);
        ASSERT_TRUE(desktop.WaitForWindow(
            iconic, [&] { return desktop.observer().WmState(iconic) == 3u; }, kPatience));
    }
    // Made after the main window was found, which is looked for through the whole tree.
    std::vector<std::uint32_t> watched = client.CreateMany(kManyWindows, "zz");
    ASSERT_EQ(watched.size(), static_cast<std::size_t>(kManyWindows));
    // The window titled "zz<i>" whose title sorts last: the crowd's last line ("zz9999" of
    // 70,000, made 10,000th; "zz99999" of 100,000, made last).
    std::size_t last_made = 0;
    for (std::size_t i = 1; i < watched.size(); ++i) {
        if (std::to_string(i) > std::to_string(last_made)) {
            last_made = i;
        }
    }
    const std::uint32_t last = watched[last_made];
    watched.push_back(target);
    watched.push_back(bystander);
    if (iconic != 0) {
        watched.push_back(iconic);
    }
    const std::vector<WindowState> at_start = desktop.States(watched);
    const auto expect_only_changed = [&](std::uint32_t changed, const std::string& step) {
        const std::vector<WindowState> now = desktop.States(watched);
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i] != changed) {
                EXPECT_EQ(now[i], at_start[i]) << step << ": window " << watched[i] << " changed";
            }
        }
    };
    const auto wait_activated = [&](std::uint32_t window) {
        EXPECT_TRUE(desktop.WaitActivated(window, kPatience));
    };

    // The crowd: its last line is shown and hidden.
    user.List(Input::Keyboard);
    user.FocusByTab(Control::ListBox1);
    user.PressKeys({"End"});
    user.Show(Input::Keyboard);
    ASSERT_TRUE(desktop.WaitShown(last, kPatience)) << desktop.program().Stderr();
    wait_activated(last);
    expect_only_changed(last, "showing the crowd's last window");
    user.Hide(Input::Keyboard);
    ASSERT_TRUE(desktop.WaitHidden(last, kPatience)) << desktop.program().Stderr();
    EXPECT_EQ(desktop.States(watched), at_start) << "after hiding the crowd's last window";

    // Windows made and destroyed all through a listing and a hide. The hide is the program's own
    // unmap, seen at once; a manager busy taking in the churned windows withdraws the window from
    // its list when it gets to it. The unmap is waited for by its own event: the manager's list,
    // changing with every churned window, is read only once the churn has stopped.
    client.Churn(true);
    user.List(Input::Keyboard);
    user.SelectLine(0, Input::Keyboard);
    user.Hide(Input::Keyboard);
    const bool unmapped = desktop.WaitForWindow(
        target,
        [&] { return desktop.observer().GetMapState(target) == XObserver::MapState::Unmapped; },
        kPatience);
    client.Churn(false);
    ASSERT_TRUE(unmapped) << desktop.program().Stderr();
    ASSERT_TRUE(desktop.WaitHidden(target, kPatience)) << desktop.program().Stderr();
    expect_only_changed(target, "hiding amid churn");
    user.Show(Input::Keyboard);
    ASSERT_TRUE(desktop.WaitShown(target, kPatience))
        << "after the churn: " << desktop.program().Stderr();
    wait_activated(target);
    EXPECT_EQ(desktop.States(watched), at_start) << "after the churn";

    if (managed) {
        // The manager dies: its frames go, the server puts their clients back on the root and
        // maps them (the save-set), and every client keeps the WM_STATE it was given.
        desktop.server().StopWindowManager(/*abruptly=*/true);
        ASSERT_TRUE(desktop.WaitForWindow(
            iconic,
            [&] {
                return !desktop.Managed() &&
                       desktop.observer().GetMapState(iconic) == XObserver::MapState::Viewable;
            },
            kPatience));
        EXPECT_EQ(desktop.observer().WmState(iconic), 3u) << "no stale WM_STATE to test against";
        user.List(Input::Keyboard);
        user.SelectLine(1, Input::Keyboard);
        user.Hide(Input::Keyboard);
        ASSERT_TRUE(desktop.WaitHidden(iconic, kPatience)) << desktop.program().Stderr();
        EXPECT_TRUE(desktop.IsShown(target));
        EXPECT_TRUE(desktop.IsShown(bystander));
        user.Show(Input::Keyboard);
        ASSERT_TRUE(desktop.WaitShown(iconic, kPatience)) << desktop.program().Stderr();
        EXPECT_TRUE(desktop.IsShown(target));
        EXPECT_TRUE(desktop.IsShown(bystander));
        EXPECT_TRUE(desktop.IsHidden(last));
    }

    EXPECT_EQ(desktop.program().Stderr(), "");
    desktop.CloseAndExpectNormalEnd();
}

// A title in Thaana made every listing print Qt's "OpenType support missing" on stderr, a line
// for each time its font engine met the script.
TEST(ThaanaTitle, ListingItPrintsNothingOnStderr) {
    TestDesktop desktop(Manager::None);
    ASSERT_TRUE(desktop.StartProgram()) << desktop.program().Stderr();
    desktop.CreateShown("\xDE\x8B\xDE\xA8\xDE\x88\xDE\xAC\xDE\x80\xDE\xA8");
    DesktopUser& user = desktop.user();
    user.List(Input::Keyboard);
    user.List(Input::Keyboard);
    desktop.CloseAndExpectNormalEnd();
    EXPECT_EQ(desktop.program().Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, HostileWindows, ::testing::ValuesIn(kDesktops), DesktopName);

INSTANTIATE_TEST_SUITE_P(Desktops, HostileTitles, ::testing::ValuesIn(kDesktops), DesktopName);

// The X server goes away under the program: while it waits for the user under openbox, in the
// middle of a listing of many windows on a bare server, and while its error box is open.
struct ServerLoss {
    const char* name;
    Manager manager;
    enum When { Idle, Listing, ErrorBox } when;
};

const ServerLoss kServerLosses[] = {
    {"IdleUnderOpenbox", Manager::Openbox, ServerLoss::Idle},
    {"DuringAListingOfManyWindows", Manager::None, ServerLoss::Listing},
    {"WhileTheErrorBoxIsOpen", Manager::None, ServerLoss::ErrorBox}};

void PrintTo(const ServerLoss& loss, std::ostream* out) {
    *out << loss.name;
}

class ServerGone : public ::testing::TestWithParam<ServerLoss> {};

// Qt's own handling of a broken connection printed "The X11 connection broke (error 1). Did the
// X11 server die?", naming neither the program nor the display, and ended the process by exit()
// from inside the event loop. The program says so in one line of its own and ends at once.
TEST_P(ServerGone, SaysInOneLineOfItsOwnThatItLostTheDisplay) {
    TestDesktop desktop(GetParam().manager);
    ASSERT_TRUE(desktop.StartProgram()) << desktop.program().Stderr();
    DesktopUser& user = desktop.user();
    const std::string display = desktop.server().display();
    switch (GetParam().when) {
        case ServerLoss::Idle:
            // The program has used its connection to the server before it goes.
            user.List(Input::Keyboard);
            user.SelectLine(0, Input::Keyboard);
            break;
        case ServerLoss::Listing:
            desktop.client().CreateMany(20000, "zz");
            user.List(Input::Keyboard);
            break;
        case ServerLoss::ErrorBox:
            // Hiding after a second listing, with no line selected: "List index out of bounds
            // (-1)".
            user.List(Input::Keyboard);
            user.SelectLine(0, Input::Keyboard);
            user.List(Input::Keyboard);
            user.Hide(Input::Keyboard);
            ASSERT_NE(user.WaitForWindowTitled(TestDesktop::ProgramTitle(), kPatience), 0u)
                << desktop.program().Stderr();
            break;
    }
    desktop.server().StopServer();

    ChildProcess& program = desktop.program();
    const std::optional<int> status = program.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running after the server went away";
    EXPECT_NE(*status, 0);
    EXPECT_FALSE(program.DumpedCore()) << "ended by signal " << *status - 128;
    const std::string said = program.Stderr();
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "not one line:\n" << said;
    EXPECT_EQ(said.rfind("tamvirel: ", 0), 0u) << said;
    EXPECT_NE(said.find("\"" + display + "\""), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Losses, ServerGone, ::testing::ValuesIn(kServerLosses),
                         [](const ::testing::TestParamInfo<ServerLoss>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamvirel::testing
