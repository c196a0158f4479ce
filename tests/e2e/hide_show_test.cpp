// Hiding and showing other programs' windows with the real program, driven by XTEST input on a
// private X desktop, without a window manager and under openbox.
#include "e2e/screen_reader.h"
#include "support/held_manager.h"
#include "support/program_on_desktop.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tamvirel::testing {
namespace {

using namespace std::chrono_literals;
using MapState = XObserver::MapState;

// Every case runs bare and under openbox; the road of use runs under every manager of the matrix.
const Manager kDesktops[] = {Manager::None, Manager::Openbox};

// i3 tiles the main window beside the case's two other windows: its tile is a third of the
// screen's width (426 of 1280 pixels), narrower than the designed 544, so "Megjelenít" lies
// outside it, and a size the manager chose gives no text height to scale the clicks by. Its
// listing and its hide and show are tested in the X11 layer's own tests.
std::vector<Manager> EveryDesktop() {
    std::vector<Manager> desktops;
    for (const Manager manager : kManagers) {
        if (manager != Manager::I3) {
            desktops.push_back(manager);
        }
    }
    return desktops;
}

// The titles below begin with a digit, so that their lines come first in the list, before the
// windows of the program itself and of the manager, in the order of their leading digits.

class HideShow : public ProgramOnDesktop, public ::testing::TestWithParam<Manager> {
  protected:
    HideShow() : ProgramOnDesktop(GetParam()) {}
    // The program ends before the session bus that the reader watches it on.
    void TearDown() override { desktop_.StopProgram(); }

    // Starts the program on a private session bus with its accessibility bridge on, so that
    // reader_ can read its windows.
    void StartReadableProgram() {
        reader_ =
            std::make_unique<ScreenReader>(desktop_.server(), desktop_.runtime_dir().string());
        StartProgram({}, reader_->ProgramEnv());
    }

    std::unique_ptr<ScreenReader> reader_;
};

class RoadOfUse : public ProgramOnDesktop,
                  public ::testing::TestWithParam<std::tuple<Manager, Input>> {
  protected:
    RoadOfUse() : ProgramOnDesktop(std::get<0>(GetParam())) {}
};

// List, select, hide (twice), show; hide again, list anew and show the hidden window from its new
// line; every command by the mouse or every command from the keyboard.
TEST_P(RoadOfUse, HidesAndShowsAnotherProgramsWindow) {
    const Input input = std::get<1>(GetParam());
    const std::string title = "01 xlogo ablaka";
    const std::uint32_t target =
        desktop_.StartOther({"xlogo", "-geometry", "120x120+900+600", "-title", title}, title);
    ASSERT_NE(target, 0u);
    const std::uint32_t bystander = CreateShown("02 Szomszéd ablak");
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    user_.List(input);
    user_.SelectLine(0, input);
    user_.Hide(input);
    ASSERT_TRUE(WaitHidden(target)) << program_->Stderr();
    // The window's program goes on; only its window has left the screen.
    EXPECT_TRUE(desktop_.other(0).Running());
    EXPECT_TRUE(IsShown(bystander));
    EXPECT_TRUE(IsShown(main_));

    // Hiding a hidden window again says nothing; the show after it, on the same line with no new
    // listing, brings the window back.
    user_.Hide(input);
    user_.Show(input);
    ASSERT_TRUE(WaitShownByProgram(target)) << program_->Stderr();
    EXPECT_TRUE(NoErrorBox());
    EXPECT_TRUE(IsShown(bystander));

    // A hidden window is still listed, and its new line shows it.
    user_.Hide(input);
    ASSERT_TRUE(WaitHidden(target));
    user_.List(input);
    user_.SelectLine(0, input);
    user_.Show(input);
    EXPECT_TRUE(WaitShownByProgram(target)) << program_->Stderr();
    EXPECT_TRUE(IsShown(bystander));
    EXPECT_TRUE(NoErrorBox());

    CloseAndExpectNormalEnd();
}

// The fault: hiding a program's window left its dialog on the screen. A real Tk toplevel and the
// dialog it owns (wm transient) go together and come back together.
TEST_P(HideShow, HidesAWindowWithItsDialogAndShowsThemBackTogether) {
    const std::string title = "01 Tk főablak";
    const std::string dialog_title = "02 Tk párbeszédablak";
    const std::uint32_t window = desktop_.StartOther(
        {"wish", TAMVIREL_TEST_CLIENTS "/tk_dialog.tcl", title, dialog_title}, title);
    ASSERT_NE(window, 0u);
    std::uint32_t dialog = 0;
    ASSERT_TRUE(XObserver::WaitUntil([&] {
        dialog = user_.ViewableWindowTitled(dialog_title);
        return dialog != 0 && IsShown(dialog);
    }));
    ASSERT_EQ(observer_.WindowProperty(dialog, "WM_TRANSIENT_FOR"), window);
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    user_.List(Input::Mouse);
    user_.SelectLine(0, Input::Mouse);
    user_.Hide(Input::Mouse);
    ASSERT_TRUE(WaitHidden(window)) << program_->Stderr();
    EXPECT_TRUE(WaitHidden(dialog));
    EXPECT_TRUE(desktop_.other(0).Running());
    user_.Show(Input::Mouse);
    EXPECT_TRUE(WaitShown(window));
    EXPECT_TRUE(WaitShownByProgram(dialog)) << "the dialog, shown last, is the active window";
    EXPECT_TRUE(NoErrorBox());
    CloseAndExpectNormalEnd();
}

// Windows that were off the screen before the program started are listed and can be shown.
TEST_P(HideShow, ShowsWindowsHiddenBeforeItStarted) {
    struct Case {
        const char* title;
        enum { NeverMapped, Withdrawn, Iconified } how;
    };
    std::vector<Case> cases = {{"01 Soha nem látott", Case::NeverMapped},
                               {"02 Visszavont", Case::Withdrawn}};
    if (Managed()) {
        // Only a manager keeps an iconified window.
        cases.push_back({"03 Ikonná tett", Case::Iconified});
    }
    std::vector<std::uint32_t> windows;
    for (const Case& c : cases) {
        std::uint32_t window = 0;
        if (c.how == Case::NeverMapped) {
            window = client_.CreateTitled(c.title, false);
        } else {
            window = CreateShown(c.title);
            if (c.how == Case::Withdrawn) {
                client_.Withdraw(window);
                ASSERT_TRUE(WaitHidden(window)) << c.title;
            } else {
                client_.Iconify(window);
                ASSERT_TRUE(XObserver::WaitUntil([&] { return observer_.WmState(window) == 3u; }))
                    << c.title;
            }
        }
        ASSERT_NE(observer_.GetMapState(window), MapState::Viewable) << c.title;
        windows.push_back(window);
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    user_.List(Input::Keyboard);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        user_.SelectLine(static_cast<int>(i), Input::Keyboard);
        user_.Show(Input::Keyboard);
        EXPECT_TRUE(WaitShownByProgram(windows[i])) << cases[i].title << "\n" << program_->Stderr();
    }
    EXPECT_TRUE(NoErrorBox());
    CloseAndExpectNormalEnd();
}

// The number at the end of a line is the window's own handle, whatever digits its title ends in:
// here they spell the handle of another window, which is left alone.
TEST_P(HideShow, HidesTheWindowOfALineWhoseTitleEndsInAnotherWindowsHandle) {
    const std::uint32_t other = CreateShown("1 Másik ablak");
    struct Case {
        std::string title;
        int line;
    };
    // "01 " sorts before "0" followed by any digit, and both before "1".
    const Case cases[] = {{"01 Ablak " + std::to_string(other), 0},
                          {"0" + std::to_string(other), 1}};
    std::vector<std::uint32_t> windows;
    for (const Case& c : cases) {
        windows.push_back(CreateShown(c.title));
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    user_.List(Input::Mouse);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        user_.SelectLine(cases[i].line, Input::Mouse);
        user_.Hide(Input::Mouse);
        EXPECT_TRUE(WaitHidden(windows[i])) << cases[i].title;
        EXPECT_TRUE(IsShown(other)) << cases[i].title;
        user_.Show(Input::Mouse);
        EXPECT_TRUE(WaitShownByProgram(windows[i])) << cases[i].title;
        EXPECT_TRUE(IsShown(other)) << cases[i].title;
    }
    EXPECT_TRUE(NoErrorBox());
    CloseAndExpectNormalEnd();
}

// Two windows with one title give two lines; each hides and shows its own window.
TEST_P(HideShow, EachOfTwoLinesWithTheSameTitleHidesItsOwnWindow) {
    const std::uint32_t a = CreateShown("01 Kettős ablak");
    const std::uint32_t b = CreateShown("01 Kettős ablak");
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    user_.List(Input::Mouse);
    user_.SelectLine(0, Input::Mouse);
    user_.Hide(Input::Mouse);
    ASSERT_TRUE(XObserver::WaitUntil([&] { return IsHidden(a) || IsHidden(b); }));
    const std::uint32_t first = IsHidden(a) ? a : b;
    const std::uint32_t second = first == a ? b : a;
    EXPECT_TRUE(IsShown(second));

    user_.SelectLine(1, Input::Mouse);
    user_.Hide(Input::Mouse);
    EXPECT_TRUE(WaitHidden(second));
    EXPECT_TRUE(IsHidden(first));

    user_.SelectLine(0, Input::Mouse);
    user_.Show(Input::Mouse);
    EXPECT_TRUE(WaitShownByProgram(first));
    EXPECT_TRUE(IsHidden(second));

    user_.SelectLine(1, Input::Mouse);
    user_.Show(Input::Mouse);
    EXPECT_TRUE(WaitShownByProgram(second));
    EXPECT_TRUE(IsShown(first));
    CloseAndExpectNormalEnd();
}

// The main window's own line hides the main window; the program goes on running.
TEST_P(HideShow, HidesItsOwnMainWindowAndGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    user_.List(Input::Keyboard);
    // "Tamvirel v0.9" sorts after every other title on this desktop: End selects it.
    user_.FocusByTab(Control::ListBox1);
    user_.PressKeys({"End"});
    user_.Hide(Input::Keyboard);
    ASSERT_TRUE(WaitHidden(main_)) << program_->Stderr();
    EXPECT_NE(observer_.GetMapState(main_), MapState::Gone);
    EXPECT_TRUE(program_->Running());
    EXPECT_TRUE(NoErrorBox());
    CloseAndExpectNormalEnd();
}

// After a second listing no line is selected, yet both buttons stay enabled: each of them gives
// the index error box and touches no window, and the program goes on after OK.
TEST_P(HideShow, EitherButtonAfterASecondListingGivesTheIndexErrorBox) {
    const std::uint32_t shown = CreateShown("01 Látható ablak");
    const std::uint32_t hidden = client_.CreateTitled("02 Rejtett ablak", false);
    ASSERT_NO_FATAL_FAILURE(StartReadableProgram());

    user_.List(Input::Mouse);
    user_.SelectLine(0, Input::Mouse);
    user_.List(Input::Mouse);
    for (const Control button : {Control::Button2, Control::Button3}) {
        const char* name = button == Control::Button2 ? "Eltüntet" : "Megjelenít";
        user_.Click(button);
        const std::uint32_t box = user_.WaitForWindowTitled(AppTitle());
        ASSERT_NE(box, 0u) << name << ": no error box\n" << program_->Stderr();
        // Read as a screen reader reads it: the caption, the one message, the one button.
        const std::optional<ScreenReader::Alert> alert = reader_->WaitForAlert();
        ASSERT_TRUE(alert.has_value()) << name;
        EXPECT_EQ(alert->caption, AppTitle()) << name;
        EXPECT_EQ(alert->texts, std::vector<std::string>{"List index out of bounds (-1)"}) << name;
        EXPECT_EQ(alert->buttons, std::vector<std::string>{"OK"}) << name;
        EXPECT_TRUE(IsShown(shown)) << name;
        EXPECT_TRUE(IsHidden(hidden)) << name;
        EXPECT_TRUE(user_.PressOk(box)) << name;
        EXPECT_TRUE(program_->Running()) << name;
        EXPECT_TRUE(NoErrorBox()) << name;
    }
    // Still listing, selecting and commanding after the boxes.
    EXPECT_TRUE(IsShown(shown));
    EXPECT_TRUE(IsHidden(hidden));
    user_.SelectLine(0, Input::Mouse);
    user_.Hide(Input::Mouse);
    EXPECT_TRUE(WaitHidden(shown)) << program_->Stderr();
    user_.SelectLine(1, Input::Mouse);
    user_.Show(Input::Mouse);
    EXPECT_TRUE(WaitShownByProgram(hidden)) << program_->Stderr();
    CloseAndExpectNormalEnd();
}

// A window that closed after the listing is left alone: neither command says anything, and the
// program goes on.
TEST_P(HideShow, IgnoresAWindowClosedBetweenListingAndCommand) {
    const std::uint32_t closed_before_hide = CreateShown("01 Bezáródó ablak");
    const std::uint32_t closed_before_show = CreateShown("02 Bezáródó ablak");
    const std::uint32_t stays = CreateShown("03 Maradó ablak");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    user_.List(Input::Mouse);
    const std::string said_before = program_->Stderr();

    user_.SelectLine(0, Input::Mouse);
    client_.Destroy(closed_before_hide);
    ASSERT_EQ(observer_.GetMapState(closed_before_hide), MapState::Gone);
    user_.Hide(Input::Mouse);
    user_.SelectLine(1, Input::Mouse);
    client_.Destroy(closed_before_show);
    ASSERT_EQ(observer_.GetMapState(closed_before_show), MapState::Gone);
    user_.Show(Input::Mouse);

    // The program handles input in order: once this hide has happened, so have the two above.
    user_.SelectLine(2, Input::Mouse);
    user_.Hide(Input::Mouse);
    ASSERT_TRUE(WaitHidden(stays)) << program_->Stderr();
    EXPECT_TRUE(NoErrorBox());
    EXPECT_TRUE(program_->Running());
    EXPECT_EQ(program_->Stderr(), said_before);
    user_.Show(Input::Mouse);
    EXPECT_TRUE(WaitShownByProgram(stays));
    CloseAndExpectNormalEnd();
}

// Each hide used to hold the program for the manager's answer: no repaint, no answer to the
// manager's pings, for as long as the manager took (a whole second under one that never lets
// go). A manager of the test's own holds its answer to the first hide here: meanwhile the program
// answers pings, and the clicks made right after "Eltüntet" (another line, "Eltüntet" again)
// wait until that hide is over, then act in the order they were made, on the list as it is then.
class PendingHide : public ProgramOnDesktop, public ::testing::TestWithParam<Input> {
  protected:
    PendingHide() : ProgramOnDesktop(Manager::None) {}
};

TEST_P(PendingHide, TheWindowAnswersMeanwhileAndTheClicksMadeThenFollowInOrder) {
    const Input input = GetParam();
    // ICCCM 4.1.3.1 states, as the held manager sets them.
    constexpr std::uint32_t kWithdrawn = 0;
    constexpr std::uint32_t kNormal = 1;
    const std::uint32_t first = CreateShown("01 Első ablak");
    const std::uint32_t second = CreateShown("02 Második ablak");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    user_.List(input);
    user_.SelectLine(0, input);
    if (input == Input::Keyboard) {
        user_.FocusByTab(Control::Button2);
    }

    // From here on a manager runs, one that has taken both windows in and answers nothing.
    HeldManager manager(desktop_.display());
    ASSERT_TRUE(manager.Redirect());
    manager.PassOnAlways(main_);
    manager.SetWmState(first, kNormal);
    manager.SetWmState(second, kNormal);

    // "Eltüntet", the next line, "Eltüntet" in a row: the first window's hide waits for the
    // manager while the rest comes. From the keyboard the keys after the first go where the
    // focus is when they are acted on: back to the list, down a line, on to "Eltüntet".
    if (input == Input::Mouse) {
        user_.ClickInTurn({user_.PointOf(Control::Button2), user_.PointOfLine(1),
                           user_.PointOf(Control::Button2)});
    } else {
        user_.PressKeys({"space", "shift+Tab", "Down", "Tab", "space"});
    }
    // The first hide's request to keep pace, which the program waits to see passed on.
    const std::optional<xcb_configure_request_event_t> pace = manager.NextConfigureRequest();
    ASSERT_TRUE(pace.has_value()) << program_->Stderr();
    EXPECT_EQ(observer_.GetMapState(first), MapState::Unmapped);
    // Answered once the program has read the clicks (they came before the ping), and before the
    // first hide is over: nothing of the other two clicks has happened yet.
    EXPECT_TRUE(manager.Ping(main_)) << "the window did not answer during the hide";
    EXPECT_FALSE(manager.ConfigureRequestWaiting()) << "a click acted before the hide was over";
    EXPECT_TRUE(IsShown(second));

    // The manager lets go of the first window: the clicks follow, and hide the second.
    manager.SetWmState(first, kWithdrawn);
    manager.PassOn(*pace);
    const std::optional<xcb_configure_request_event_t> next = manager.NextConfigureRequest();
    ASSERT_TRUE(next.has_value()) << "the clicks made during the hide were lost";
    manager.SetWmState(second, kWithdrawn);
    manager.PassOn(*next);
    EXPECT_TRUE(WaitHidden(second)) << program_->Stderr();
    EXPECT_TRUE(IsHidden(first));
    EXPECT_TRUE(manager.Ping(main_));
    EXPECT_TRUE(NoErrorBox());
}

INSTANTIATE_TEST_SUITE_P(Inputs, PendingHide, ::testing::Values(Input::Mouse, Input::Keyboard),
                         [](const ::testing::TestParamInfo<Input>& info) {
                             return info.param == Input::Mouse ? "Mouse" : "Keyboard";
                         });

INSTANTIATE_TEST_SUITE_P(Desktops, HideShow, ::testing::ValuesIn(kDesktops), DesktopName);
INSTANTIATE_TEST_SUITE_P(Desktops, RoadOfUse,
                         ::testing::Combine(::testing::ValuesIn(EveryDesktop()),
                                            ::testing::Values(Input::Mouse, Input::Keyboard)),
                         [](const ::testing::TestParamInfo<std::tuple<Manager, Input>>& info) {
                             return std::string(ManagerName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == Input::Mouse ? "_Mouse"
                                                                             : "_Keyboard");
                         });

}  // namespace
}  // namespace tamvirel::testing
