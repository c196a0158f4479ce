// LXQt's taskbar (lxqt-panel under openbox, read over AT-SPI) while windows are hidden and shown.
#include "e2e/screen_reader.h"
#include "platform/x11/xcb_window_manager.h"
#include "platform/xcb/atoms.h"
#include "platform/xcb/reply.h"
#include "support/test_desktop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::testing {
namespace {

using namespace std::chrono_literals;

// AT-SPI's role of a task button: a checkable tool button reads as a check box.
constexpr unsigned RoleCheckBox = 7;

// lxqt-panel with its taskbar alone, on the desktop's display and a session bus of the tests'
// own, as an LXQt session starts it; its configuration in a home of its own.
class LxqtPanel {
  public:
    LxqtPanel(TestDesktop& desktop, ScreenReader& reader, const std::filesystem::path& home)
        : reader_(reader) {
        std::filesystem::create_directories(home / "config/lxqt");
        std::ofstream(home / "config/lxqt/panel.conf")
            << "[General]\n__userfile__=true\n\n"
               "[panel1]\nplugins=taskbar\nposition=Bottom\ndesktop=0\npanelSize=32\n\n"
               "[taskbar]\ntype=taskbar\ngroupingEnabled=false\n";
        std::vector<std::string> env = reader.ProgramEnv();
        env.insert(env.end(), {"DISPLAY=" + desktop.display(), "HOME=" + home.string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()});
        process_ = std::make_unique<ChildProcess>(
            ChildProcess::Options{.argv = {"lxqt-panel"}, .env = env, .capture_stderr = true});
    }

    // The titles on the taskbar's buttons; nullopt until the panel is on the accessibility bus.
    std::optional<std::vector<std::string>> Buttons() {
        return reader_.ShownControls("lxqt-panel", RoleCheckBox, 8);
    }
    bool HasButton(const std::string& title) {
        const std::optional<std::vector<std::string>> buttons = Buttons();
        return buttons && std::find(buttons->begin(), buttons->end(), title) != buttons->end();
    }
    // Waits until the taskbar has (or has not) a button titled `title`.
    bool WaitButton(const std::string& title, bool present,
                    std::chrono::milliseconds timeout = 10s) {
        return XObserver::WaitUntil([&] { return HasButton(title) == present; }, timeout);
    }
    std::string Said() const { return process_->Stderr(); }

  private:
    ScreenReader& reader_;
    std::unique_ptr<ChildProcess> process_;
};

class LxqtTaskbar : public ::testing::Test {
  protected:
    std::optional<std::uint32_t> Cardinal(std::uint32_t window, const std::string& name) {
        xcb_connection_t* c = observer.connection();
        const xcb_atom_t atom = xcb::InternAtom(c, name.c_str());
        if (atom == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        const auto reply = xcb::Own(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        return xcb::First32(reply.get());
    }
    std::optional<std::uint32_t> CurrentDesktop() {
        return Cardinal(observer.root(), "_NET_CURRENT_DESKTOP");
    }
    void SwitchDesktop(std::uint32_t desktop_number) {
        observer.RequestOfManager(observer.root(), "_NET_CURRENT_DESKTOP", desktop_number);
        ASSERT_TRUE(XObserver::WaitUntil([&] { return CurrentDesktop() == desktop_number; }));
    }

    TestDesktop desktop{Manager::Openbox};
    XObserver& observer = desktop.observer();
    ScreenReader reader{desktop.server(), desktop.runtime_dir().string()};
    LxqtPanel panel{desktop, reader, desktop.runtime_dir() / "panel-home"};
    std::unique_ptr<x11::XcbWindowManager> manager =
        x11::XcbWindowManager::Open(desktop.display().c_str());
};

// The fault: a window shown back onto another desktop than the current one was in openbox's
// client list and on its desktop, but lxqt-panel never gave it a button again, not even once the
// user had switched to that desktop.
TEST_F(LxqtTaskbar, ShowsTheButtonOfAWindowShownBackOntoAnotherDesktop) {
    const std::string title = "Ablak a másik asztalon";
    const std::uint32_t window = desktop.CreateShown(title);
    ASSERT_TRUE(panel.WaitButton(title, true)) << "no button at the start\n" << panel.Said();

    // On desktop 1, as the user's pager or the panel's own menu sends it there.
    observer.RequestOfManager(window, "_NET_WM_DESKTOP", 1, 2);
    ASSERT_TRUE(XObserver::WaitUntil([&] { return Cardinal(window, "_NET_WM_DESKTOP") == 1u; }));
    ASSERT_EQ(CurrentDesktop(), 0u);
    ASSERT_TRUE(panel.HasButton(title));

    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->ShowWindow(window, SW_HIDE));
    EXPECT_TRUE(desktop.WaitHidden(window));
    EXPECT_TRUE(panel.WaitButton(title, false)) << "a hidden window keeps its button";

    ASSERT_TRUE(manager->ShowWindow(window, SW_SHOW));
    ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.InClientList(window); }));
    EXPECT_EQ(Cardinal(window, "_NET_WM_DESKTOP"), 1u);
    EXPECT_EQ(CurrentDesktop(), 0u);
    EXPECT_TRUE(panel.WaitButton(title, true)) << "no button after the show";

    SwitchDesktop(1);
    EXPECT_TRUE(desktop.WaitShown(window));
    EXPECT_TRUE(panel.WaitButton(title, true)) << "no button on the window's own desktop";
}

}  // namespace
}  // namespace tamvirel::testing
