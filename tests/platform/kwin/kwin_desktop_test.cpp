// The KWin backend on a real KWin: the program's window manager, run as the desktop's user,
// lists, hides and shows a native Qt 6 window beside an XWayland xlogo, and a KWin script of the
// test's own watches what the task manager, Alt+Tab and the pager are told.
#include "support/desktop_windows.h"
#include "support/wayland_desktop.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace tamvirel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kNativeTitle[] = "Árvíztűrő tükörfúrógép — natív";
constexpr char kXlogoTitle[] = "xlogo az XWaylanden";

// What KWin tells about one window, read by the test's own script.
struct WindowState {
    std::string caption;
    bool minimized = false;
    bool skip_taskbar = false;
    bool skip_switcher = false;
    bool skip_pager = false;
    bool active = false;
    bool x11 = false;  // an X11 (XWayland) window
};

// Runs scripts of the test's own in the desktop's KWin, each reporting a JSON value over D-Bus
// to this connection. Independent of the backend under test: a plain blocking client.
class KwinObserver {
  public:
    explicit KwinObserver(WaylandDesktop& desktop) : desktop_(desktop) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, desktop.session_bus().c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
            throw std::runtime_error("cannot connect to the desktop's session bus");
        }
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Report", "s", "", &KwinObserver::OnReport, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus_add_object_vtable(bus_, nullptr, "/observer", "org.example.TestObserver", vtable,
                                 this);
        const char* name = nullptr;
        if (sd_bus_get_unique_name(bus_, &name) < 0) {
            throw std::runtime_error("no unique name on the desktop's session bus");
        }
        unique_name_ = name;
    }
    ~KwinObserver() { sd_bus_flush_close_unref(bus_); }

    // The value that `body`, the body of a function with `windows` (the window list) and
    // `active` (the active window) in scope, returns.
    nlohmann::json Run(const std::string& body) {
        const std::string script =
            "(function () {\n"
            "var windows = typeof workspace.windowList === 'function' ? workspace.windowList()"
            " : workspace.clientList();\n"
            "var active = 'activeWindow' in workspace ? workspace.activeWindow"
            " : workspace.activeClient;\n"
            "var result = (function () {\n" +
            body +
            "\n})();\n"
            "callDBus(" +
            nlohmann::json(unique_name_).dump() +
            ", '/observer', 'org.example.TestObserver', 'Report', JSON.stringify(result));\n"
            "})();\n";
        const std::string name = "observer-" + std::to_string(++runs_);
        const fs::path file = desktop_.runtime_dir() / (name + ".js");
        {
            std::ofstream out(file);
            out << script;
        }
        // KWin runs as the desktop's user, the test as root.
        if (::chown(file.c_str(), desktop_.uid(), desktop_.gid()) != 0) {
            throw std::runtime_error("chown failed");
        }
        report_.reset();
        int number = -1;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                               "loadScript", &error, &reply, "ss", file.c_str(),
                               name.c_str()) >= 0) {
            sd_bus_message_read(reply, "i", &number);
            sd_bus_message_unref(reply);
        }
        sd_bus_error_free(&error);
        if (number < 0) {
            throw std::runtime_error("KWin did not load the observer's script");
        }
        for (const std::string& path :
             {"/Scripting/Script" + std::to_string(number), "/" + std::to_string(number)}) {
            sd_bus_error run_error = SD_BUS_ERROR_NULL;
            const int r = sd_bus_call_method(bus_, "org.kde.KWin", path.c_str(),
                                             "org.kde.kwin.Script", "run", &run_error, nullptr, "");
            sd_bus_error_free(&run_error);
            if (r >= 0) {
                break;
            }
        }
        // KWin numbers a script by how many are loaded: while an older one of the program's
        // stays, the number may name that one, and only start() runs this.
        while (!report_.has_value() && sd_bus_process(bus_, nullptr) > 0) {
        }
        if (!report_.has_value()) {
            sd_bus_call_method(bus_, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                               "start", nullptr, nullptr, "");
        }
        const auto deadline = Clock::now() + 10s;
        while (!report_.has_value() && Clock::now() < deadline) {
            if (sd_bus_process(bus_, nullptr) > 0) {
                continue;
            }
            sd_bus_wait(bus_, 100'000);
        }
        sd_bus_call_method(bus_, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                           "unloadScript", nullptr, nullptr, "s", name.c_str());
        fs::remove(file);
        if (!report_.has_value()) {
            throw std::runtime_error("the observer's script did not report\n" + desktop_.Log());
        }
        return nlohmann::json::parse(*report_);
    }

    // Every window KWin has, with what hiding changes.
    std::vector<WindowState> Windows() {
        const nlohmann::json list = Run(R"js(
            var out = [];
            for (var i = 0; i < windows.length; ++i) {
                var w = windows[i];
                out.push({caption: String(w.caption), minimized: !!w.minimized,
                          skipTaskbar: !!w.skipTaskbar, skipSwitcher: !!w.skipSwitcher,
                          skipPager: !!w.skipPager, active: w === active,
                          x11: (typeof w.windowId === "number" && w.windowId !== 0) ||
                               /^KWin::(X11Window|XwaylandWindow)/.test(String(w))});
            }
            return out;)js");
        std::vector<WindowState> states;
        for (const nlohmann::json& w : list) {
            states.push_back({w["caption"], w["minimized"], w["skipTaskbar"], w["skipSwitcher"],
                              w["skipPager"], w["active"], w["x11"]});
        }
        return states;
    }

    // The state of the one window titled `caption`; fails the test when there is not exactly one.
    std::optional<WindowState> Window(const std::string& caption) {
        std::optional<WindowState> found;
        int count = 0;
        for (const WindowState& state : Windows()) {
            if (state.caption == caption) {
                found = state;
                ++count;
            }
        }
        EXPECT_LE(count, 1) << caption;
        return found;
    }

    // Runs `statement` with `w` the window titled `caption`.
    void With(const std::string& caption, const std::string& statement) {
        Run("for (var i = 0; i < windows.length; ++i) { var w = windows[i]; if (String(w.caption) "
            "=== " +
            nlohmann::json(caption).dump() + ") { " + statement + " } } return true;");
    }

    // Presses one of KWin's global shortcuts as its keys would (kglobalaccel's invokeShortcut).
    void InvokeShortcut(const std::string& name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, "org.kde.kglobalaccel", "/component/kwin",
                                         "org.kde.kglobalaccel.Component", "invokeShortcut", &error,
                                         nullptr, "s", name.c_str());
        const std::string why = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        if (r < 0) {
            throw std::runtime_error("invokeShortcut(" + name + ") failed: " + why);
        }
    }

  private:
    static int OnReport(sd_bus_message* message, void* self, sd_bus_error*) {
        const char* text = nullptr;
        if (sd_bus_message_read(message, "s", &text) >= 0) {
            static_cast<KwinObserver*>(self)->report_ = text;
        }
        return sd_bus_reply_method_return(message, "");
    }

    WaylandDesktop& desktop_;
    sd_bus* bus_ = nullptr;
    std::string unique_name_;
    int runs_ = 0;
    std::optional<std::string> report_;
};

// Asks the observer until `condition` holds for the window titled `caption`; false when it does
// not within a bound. KWin tells nothing of its own accord to a script, so it is asked again.
template <typename Condition>
bool WaitForWindow(KwinObserver& observer, const std::string& caption, const Condition& condition) {
    for (const auto deadline = Clock::now() + 15s; Clock::now() < deadline;) {
        const std::optional<WindowState> state = observer.Window(caption);
        if (state.has_value() && condition(*state)) {
            return true;
        }
    }
    return false;
}

constexpr std::uint32_t kNativeBase = 0xE0000000u;

class KwinDesktopTest : public ::testing::TestWithParam<Compositor> {
  protected:
    virtual WaylandDesktop::Options DesktopOptions() const { return {}; }

    void SetUp() override {
        if (const auto why = WaylandDesktop::Unavailable(GetParam())) {
            GTEST_SKIP() << *why;
        }
        desktop_ = std::make_unique<WaylandDesktop>(GetParam(), DesktopOptions());
        native_ = &desktop_->StartNativeWindow(kNativeTitle);
        desktop_->StartXWaylandWindow(kXlogoTitle);
        observer_ = std::make_unique<KwinObserver>(*desktop_);
        // KWin 6 shows a new window to the taskbar protocol a moment before its scripts' window
        // list has it.
        for (const char* title : {kNativeTitle, kXlogoTitle}) {
            ASSERT_TRUE(WaitForWindow(*observer_, title, [](const WindowState&) { return true; }))
                << title;
        }
        windows_ = std::make_unique<DesktopWindows>(*desktop_);
        ASSERT_EQ(windows_->backend(), "backend kwin") << windows_->Stderr();
    }

    std::unique_ptr<WaylandDesktop> desktop_;
    ChildProcess* native_ = nullptr;
    std::unique_ptr<KwinObserver> observer_;
    std::unique_ptr<DesktopWindows> windows_;
};

TEST_P(KwinDesktopTest, ListsEveryTargetOnceByteExactNativeOnesFromTheBackend) {
    // Titles that would break out of a script's string if one ever got there as code. (KWin
    // turns every run of white space in a caption, line separators too, into one space, so
    // those are left to the unit tests of the literals.)
    const std::vector<std::string> hostile = {
        R"(quote " and \ backslash)",
        "</script> <!-- '\\u0022' -->",
        R"(x"+(workspace.activeClient.minimized=true)+")",
    };
    for (const std::string& title : hostile) {
        desktop_->StartNativeWindow(title);
        ASSERT_TRUE(WaitForWindow(*observer_, title, [](const WindowState&) { return true; }))
            << title;
    }
    const std::vector<Listed> listed = windows_->List();
    const auto count = [&](const std::string& title, bool native) {
        int n = 0;
        for (const Listed& line : listed) {
            if (line.title == title) {
                ++n;
                EXPECT_EQ(line.handle >= kNativeBase, native) << title << " " << line.handle;
            }
        }
        return n;
    };
    EXPECT_EQ(count(kNativeTitle, true), 1);
    EXPECT_EQ(count(kXlogoTitle, false), 1);
    for (const std::string& title : hostile) {
        EXPECT_EQ(count(title, true), 1) << title;
    }
    // The listing changed nothing: no window was minimized by a title taken for code.
    for (const WindowState& state : observer_->Windows()) {
        EXPECT_FALSE(state.minimized) << state.caption;
    }
    EXPECT_EQ(windows_->Stderr(), "");
}

TEST_P(KwinDesktopTest, HideTakesTheWindowOutOfEveryListAndShowPutsItBackAsItWas) {
    // A flag the window had before: show must put it back, not clear it.
    observer_->With(kNativeTitle, "w.skipPager = true;");
    const std::optional<WindowState> xlogo_before = observer_->Window(kXlogoTitle);
    const std::vector<std::uint32_t> handles = windows_->HandlesOf(kNativeTitle);
    ASSERT_EQ(handles.size(), 1u);

    ASSERT_TRUE(windows_->Command("hide", handles[0]));
    std::optional<WindowState> hidden = observer_->Window(kNativeTitle);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_TRUE(hidden->minimized);
    EXPECT_TRUE(hidden->skip_taskbar);
    EXPECT_TRUE(hidden->skip_switcher);
    EXPECT_TRUE(hidden->skip_pager);
    EXPECT_FALSE(hidden->active);
    // Still listed by the program, under the same handle, so that it can be shown.
    EXPECT_EQ(windows_->HandlesOf(kNativeTitle), handles);

    // A second hide keeps the flags from before the first.
    ASSERT_TRUE(windows_->Command("hide", handles[0]));
    ASSERT_TRUE(windows_->Command("show", handles[0]));
    const std::optional<WindowState> shown = observer_->Window(kNativeTitle);
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(shown->minimized);
    EXPECT_FALSE(shown->skip_taskbar);
    EXPECT_FALSE(shown->skip_switcher);
    EXPECT_TRUE(shown->skip_pager);
    EXPECT_TRUE(shown->active);

    // The XWayland window was none of the backend's business.
    const std::optional<WindowState> xlogo_after = observer_->Window(kXlogoTitle);
    ASSERT_TRUE(xlogo_before.has_value() && xlogo_after.has_value());
    EXPECT_EQ(xlogo_after->minimized, xlogo_before->minimized);
    EXPECT_EQ(xlogo_after->skip_taskbar, xlogo_before->skip_taskbar);
    EXPECT_EQ(windows_->Stderr(), "");
}

TEST_P(KwinDesktopTest, HidingOrShowingAWindowThatIsGoneChangesNothing) {
    const std::vector<std::uint32_t> handles = windows_->HandlesOf(kNativeTitle);
    ASSERT_EQ(handles.size(), 1u);
    native_->Stop();
    ASSERT_TRUE(desktop_->WaitForToplevels([](const std::vector<std::string>& titles) {
        for (const std::string& title : titles) {
            if (title == kNativeTitle) {
                return false;
            }
        }
        return true;
    }));
    const std::vector<WindowState> before = observer_->Windows();
    EXPECT_FALSE(windows_->Command("hide", handles[0]));
    EXPECT_FALSE(windows_->Command("show", handles[0]));
    const std::vector<WindowState> after = observer_->Windows();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].caption, before[i].caption);
        EXPECT_EQ(after[i].minimized, before[i].minimized);
        EXPECT_EQ(after[i].skip_taskbar, before[i].skip_taskbar);
    }
    EXPECT_EQ(windows_->Stderr(), "");
}

TEST_P(KwinDesktopTest, HidingTheXWaylandWindowWithdrawsItFromKwin) {
    const std::vector<std::uint32_t> handles = windows_->HandlesOf(kXlogoTitle);
    ASSERT_EQ(handles.size(), 1u);
    ASSERT_LT(handles[0], kNativeBase);
    ASSERT_TRUE(windows_->Command("hide", handles[0]));
    // The X11 layer waits for the withdrawal's events: KWin has let the window go by then.
    EXPECT_FALSE(observer_->Window(kXlogoTitle).has_value());
    ASSERT_TRUE(windows_->Command("show", handles[0]));
    ASSERT_TRUE(desktop_->WaitForToplevels([](const std::vector<std::string>& titles) {
        return std::find(titles.begin(), titles.end(), kXlogoTitle) != titles.end();
    }));
    const std::optional<WindowState> shown = observer_->Window(kXlogoTitle);
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(shown->minimized);
}

// KWin started with its global shortcuts, and a second virtual desktop.
class KwinShortcutsTest : public KwinDesktopTest {
  protected:
    WaylandDesktop::Options DesktopOptions() const override {
        WaylandDesktop::Options options;
        options.kwin_global_shortcuts = true;
        return options;
    }
};

TEST_P(KwinShortcutsTest, AltTabAndADesktopSwitchDoNotBringAHiddenWindowBack) {
    const std::vector<std::uint32_t> handles = windows_->HandlesOf(kNativeTitle);
    ASSERT_EQ(handles.size(), 1u);

    // Minimized alone, the window comes back with the next "Walk Through Windows".
    observer_->With(kXlogoTitle,
                    "if ('activeWindow' in workspace) workspace.activeWindow = w;"
                    " else workspace.activeClient = w;");
    observer_->With(kNativeTitle, "w.minimized = true;");
    observer_->InvokeShortcut("Walk Through Windows");
    std::optional<WindowState> state = observer_->Window(kNativeTitle);
    ASSERT_TRUE(state.has_value());
    ASSERT_FALSE(state->minimized) << "the shortcut did not reach the minimized window";

    // Hidden, it does not.
    ASSERT_TRUE(windows_->Command("hide", handles[0]));
    observer_->InvokeShortcut("Walk Through Windows");
    observer_->InvokeShortcut("Walk Through Windows");
    state = observer_->Window(kNativeTitle);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->minimized);
    EXPECT_FALSE(state->active);

    // Nor does a switch to another virtual desktop and back, which keeps its flags.
    const nlohmann::json switched = observer_->Run(R"js(
        // Plasma 5 counts its desktops and names them by number; Plasma 6 lists them.
        var reached;
        if (typeof workspace.desktops === "number") {
            workspace.desktops = 2;
            workspace.currentDesktop = 2;
            reached = workspace.currentDesktop === 2;
            workspace.currentDesktop = 1;
        } else {
            workspace.createDesktop(1, "Kettő");
            workspace.currentDesktop = workspace.desktops[1];
            reached = workspace.currentDesktop === workspace.desktops[1];
            workspace.currentDesktop = workspace.desktops[0];
        }
        return reached;)js");
    ASSERT_EQ(switched, true) << "the second desktop was not reached";
    state = observer_->Window(kNativeTitle);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->minimized);
    EXPECT_TRUE(state->skip_taskbar);
    EXPECT_TRUE(state->skip_switcher);
    EXPECT_TRUE(state->skip_pager);

    ASSERT_TRUE(windows_->Command("show", handles[0]));
    state = observer_->Window(kNativeTitle);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->minimized);
    EXPECT_TRUE(state->active);
}

// The person at the keyboard of the program, an X11 client on KWin's XWayland: keys through
// XTEST, as xdotool sends them.
class Keyboard {
  public:
    explicit Keyboard(WaylandDesktop& desktop) : desktop_(desktop) {}

    // The program's main window, once it is on XWayland's screen.
    bool FindMainWindow(const std::string& caption) {
        for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            const std::string found = Run(
                {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + caption + "$"});
            if (!found.empty()) {
                main_ = found.substr(0, found.find('\n'));
                return true;
            }
        }
        return false;
    }

    // The keys, in xdotool's names, to the main window, raised and focused by KWin first.
    void Press(const std::vector<std::string>& keys) {
        Run({"xdotool", "windowactivate", "--sync", main_});
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "20"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        Run(argv);
    }

    void Close() { Run({"wmctrl", "-i", "-c", main_}); }

  private:
    std::string Run(const std::vector<std::string>& argv) {
        ChildProcess::Options options;
        options.argv = argv;
        options.pipe_stdout = true;
        ChildProcess& tool = desktop_.Start(std::move(options));
        std::string out;
        while (const std::optional<std::string> line = tool.ReadLine(20s)) {
            out += *line + "\n";
        }
        EXPECT_EQ(tool.Wait(20s), 0) << argv[1];
        return out;
    }

    WaylandDesktop& desktop_;
    std::string main_;
};

// The road of use with the real program on KWin's XWayland and real keys: list, select the
// native window's line, hide it, show it back, close the program.
TEST_P(KwinDesktopTest, RoadOfUseHidesAndShowsANativeWindowFromTheKeyboard) {
    const std::string target = "0000 natív ablak";
    desktop_->StartNativeWindow(target);
    ChildProcess::Options options;
    options.argv = {desktop_->Runnable(TAMVIREL_PROGRAM)};
    options.capture_stderr = true;
    ChildProcess& program = desktop_->Start(std::move(options));
    Keyboard keyboard(*desktop_);
    ASSERT_TRUE(keyboard.FindMainWindow("Tamvirel v0.9")) << program.Stderr();

    // "Programok listázása" has the focus at start; the target's line sorts first.
    keyboard.Press({"space", "Tab", "Home", "Tab", "space"});
    EXPECT_TRUE(WaitForWindow(*observer_, target, [](const WindowState& state) {
        return state.minimized && state.skip_taskbar && state.skip_switcher && state.skip_pager;
    })) << program.Stderr();
    // "Megjelenít", the next control.
    keyboard.Press({"Tab", "space"});
    EXPECT_TRUE(WaitForWindow(*observer_, target, [](const WindowState& state) {
        return !state.minimized && !state.skip_taskbar && !state.skip_switcher &&
               !state.skip_pager && state.active;
    })) << program.Stderr();

    // Closed as a window manager closes it (EWMH _NET_CLOSE_WINDOW): this KWin has no Alt+F4.
    keyboard.Close();
    EXPECT_EQ(program.Wait(20s), 0) << program.Stderr();
    EXPECT_EQ(program.Stderr(), "");
}

// Without an X display, the program runs as a native Wayland client of KWin, and ends when KWin
// closes its window.
TEST_P(KwinDesktopTest, TheProgramWithoutAnXDisplayIsANativeWindow) {
    ChildProcess::Options options;
    options.argv = {"env", "-u", "DISPLAY", desktop_->Runnable(TAMVIREL_PROGRAM)};
    options.capture_stderr = true;
    ChildProcess& program = desktop_->Start(std::move(options));
    const std::string caption = "Tamvirel v0.9";
    ASSERT_TRUE(WaitForWindow(*observer_, caption, [](const WindowState& state) {
        return !state.x11;
    })) << program.Stderr();
    observer_->With(caption, "w.closeWindow();");
    EXPECT_EQ(program.Wait(20s), 0) << program.Stderr();
    EXPECT_EQ(program.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Kwin, KwinShortcutsTest,
                         ::testing::Values(Compositor::Kwin5, Compositor::Kwin6),
                         CompositorTestName<::testing::TestParamInfo<Compositor>>);

INSTANTIATE_TEST_SUITE_P(Kwin, KwinDesktopTest,
                         ::testing::Values(Compositor::Kwin5, Compositor::Kwin6),
                         CompositorTestName<::testing::TestParamInfo<Compositor>>);

}  // namespace
}  // namespace tamvirel::testing
