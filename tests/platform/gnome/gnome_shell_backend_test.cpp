// The GNOME backend and the program's Shell extension on a real GNOME Shell, headless, with what
// the Shell shows read from inside it by the tests' own observer extension.
#include "platform/gnome/gnome_shell_backend.h"

#include "platform/desktop/desktop_window_manager.h"
#include "platform/x11/xcb_window_manager.h"
#include "support/wayland_desktop.h"
#include "support/x_observer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tamvirel::gnome {
namespace {

using testing::Compositor;
using testing::WaylandDesktop;
namespace fs = std::filesystem;

// The native title byte-exact through the whole road: Hungarian letters with double acute
// accents and a dash, none of them in Latin-1. xlogo's title goes through the C locale's
// converter, so it is ASCII.
constexpr char kNativeTitle[] = "Árvíztűrő tükörfúrógép – natív";
constexpr char kX11Title[] = "xlogo ablak (X11)";

// The lists the Shell shows windows in, as the observer names them: the tab list Alt+Tab starts
// from, the window switcher's and the app switcher's items, the overview's workspace previews,
// the workspace thumbnails, and the windows of the dash's apps.
constexpr std::array<const char*, 6> kShellLists = {
    "tabList", "windowSwitcher", "appSwitcher", "overview", "thumbnails", "dash",
};

// "Gnome43", "GnomeNew", "Gnome51" in the test names.
std::string ShellName(const ::testing::TestParamInfo<Compositor>& info) {
    return testing::CompositorName(info.param);
}

// The form of the program's extension that a Shell loads.
const char* ExtensionUuidFor(Compositor compositor) {
    return compositor == Compositor::Gnome43 ? ImportsExtensionUuid : ExtensionUuid;
}

std::vector<fs::path> ProgramExtensions() {
    return {fs::path(TAMVIREL_GNOME_EXTENSIONS_DIR) / ImportsExtensionUuid,
            fs::path(TAMVIREL_GNOME_EXTENSIONS_DIR) / ExtensionUuid};
}

std::vector<fs::path> ObserverExtensions() {
    return {
        fs::path(TAMVIREL_SHELL_OBSERVER_DIR) / "tamvirel-observer-shell43@tests.tamvirel.example",
        fs::path(TAMVIREL_SHELL_OBSERVER_DIR) / "tamvirel-observer@tests.tamvirel.example"};
}

// What the Shell showed at one moment.
struct ShellView {
    nlohmann::json json;

    // The entry of the window titled `title` among all the Shell's windows, or null.
    const nlohmann::json* Window(const std::string& title) const {
        for (const nlohmann::json& window : json.at("windows")) {
            if (window.at("title") == title) {
                return &window;
            }
        }
        return nullptr;
    }

    // How often `title` is in the list named `list` (one of kShellLists).
    long Count(const std::string& list, const std::string& title) const {
        std::vector<std::string> titles;
        if (list == "dash") {
            for (const nlohmann::json& app : json.at("dash")) {
                for (const nlohmann::json& window : app.at("windows")) {
                    titles.push_back(window);
                }
            }
        } else {
            titles = json.at(list).get<std::vector<std::string>>();
        }
        return std::count(titles.begin(), titles.end(), title);
    }
};

// Calls into the Shell on the desktop's session bus, from the tests' side.
class ShellBus {
  public:
    explicit ShellBus(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
            throw std::runtime_error("cannot connect to the desktop's session bus " + address);
        }
    }
    ~ShellBus() { sd_bus_flush_close_unref(bus_); }
    ShellBus(const ShellBus&) = delete;
    ShellBus& operator=(const ShellBus&) = delete;

    // The observer's view; nullopt when the Shell did not answer.
    std::optional<ShellView> Observe() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int called = sd_bus_call_method(
            bus_, "org.gnome.Shell", "/org/example/tamvirel/tests/ShellObserver",
            "org.example.tamvirel.tests.ShellObserver", "Observe", &error, &reply, "");
        sd_bus_error_free(&error);
        const char* text = nullptr;
        std::optional<ShellView> view;
        if (called >= 0 && sd_bus_message_read(reply, "s", &text) >= 0) {
            view = ShellView{nlohmann::json::parse(text)};
        }
        sd_bus_message_unref(reply);
        return view;
    }

    // Takes the session to the lock screen's mode, or back to the user's.
    bool SetLocked(bool locked) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int called =
            sd_bus_call_method(bus_, "org.gnome.Shell", "/org/example/tamvirel/tests/ShellObserver",
                               "org.example.tamvirel.tests.ShellObserver", "SetLocked", &error,
                               nullptr, "b", static_cast<int>(locked));
        sd_bus_error_free(&error);
        return called >= 0;
    }

    // Enables or disables an extension as `gnome-extensions` does, and waits until the Shell
    // has done it (it acts on the change of its enabled-extensions setting): the extension's
    // state is ENABLED (1) or not.
    bool SetExtensionEnabled(const char* uuid, bool enabled) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int called = sd_bus_call_method(
            bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
            enabled ? "EnableExtension" : "DisableExtension", &error, nullptr, "s", uuid);
        sd_bus_error_free(&error);
        if (called < 0) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const std::optional<double> state = ExtensionState(uuid)) {
                if ((*state == 1.0) == enabled) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    // org.gnome.Shell.Extensions GetExtensionInfo's "state", or nullopt.
    std::optional<double> ExtensionState(const char* uuid) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::optional<double> state;
        if (sd_bus_call_method(bus_, "org.gnome.Shell", "/org/gnome/Shell",
                               "org.gnome.Shell.Extensions", "GetExtensionInfo", &error, &reply,
                               "s", uuid) >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "{sv}") >= 0) {
            while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                const char* key = nullptr;
                double value = 0;
                if (sd_bus_message_read(reply, "s", &key) < 0) {
                    break;
                }
                if (std::string(key) == "state" &&
                    sd_bus_message_read(reply, "v", "d", &value) >= 0) {
                    state = value;
                } else if (sd_bus_message_skip(reply, "v") < 0) {
                    break;
                }
                sd_bus_message_exit_container(reply);
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return state;
    }

    sd_bus* bus_ = nullptr;
};

// GNOME Shell 43 (Debian 12), 48 (trixie's root) and 51 (sid's root), with the program's extension
// in both forms and the observer installed and enabled; the backend's process environment names the
// desktop.
class GnomeShellBackendTest : public ::testing::TestWithParam<Compositor> {
  protected:
    void SetUp() override {
        if (const std::optional<std::string> why = WaylandDesktop::Unavailable(GetParam())) {
            GTEST_SKIP() << *why;
        }
        WaylandDesktop::Options options;
        options.gnome_extensions = ProgramExtensions();
        if (!with_program_extension_) {
            options.gnome_extensions.clear();
        }
        for (const fs::path& observer : ObserverExtensions()) {
            options.gnome_extensions.push_back(observer);
        }
        desktop_ = std::make_unique<WaylandDesktop>(GetParam(), options);
        shell_ = std::make_unique<ShellBus>(desktop_->session_bus());
        // The backend and the X11 layer find the desktop as the program does.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->session_bus().c_str(), 1);
        ::setenv("DISPLAY", desktop_->x_display().c_str(), 1);
        if (desktop_->xauthority().empty()) {
            ::unsetenv("XAUTHORITY");
        } else {
            ::setenv("XAUTHORITY", desktop_->xauthority().c_str(), 1);
        }
    }

    void TearDown() override {
        // A Shell that died is the desktop's failure, reported with its log, not retried.
        if (desktop_ != nullptr && !desktop_->Alive()) {
            ADD_FAILURE() << "GNOME Shell died during the test (the desktop, not the program); "
                             "its log:\n"
                          << desktop_->Log();
        }
    }

    // The Shell's view now; fails the test (naming a dead Shell as such) when it does not answer.
    ShellView Observe() {
        std::optional<ShellView> view = shell_->Observe();
        if (!view.has_value()) {
            if (!desktop_->Alive()) {
                throw std::runtime_error(
                    "GNOME Shell died (the desktop, not the program); its log:\n" +
                    desktop_->Log());
            }
            throw std::runtime_error("the Shell observer did not answer");
        }
        return *view;
    }

    // Observes until `holds` is true of the view, for at most `timeout`; each look is one round
    // trip into the Shell. The last view, and whether it held.
    std::pair<ShellView, bool> WaitForView(
        const std::function<bool(const ShellView&)>& holds,
        std::chrono::seconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        ShellView view = Observe();
        while (!holds(view) && std::chrono::steady_clock::now() < deadline) {
            view = Observe();
        }
        return {view, holds(view)};
    }

    // The view once `title` is `count` times in every Shell list, or the last one after the
    // bound: the Shell updates some lists (the dash) when its main loop next gets to them.
    ShellView WaitForLists(const std::string& title, long count) {
        return WaitForView([&](const ShellView& view) {
                   return std::all_of(
                       kShellLists.begin(), kShellLists.end(),
                       [&](const char* list) { return view.Count(list, title) == count; });
               })
            .first;
    }

    // Runs xdotool on the desktop's XWayland display as its user, to its end (its warnings about
    // properties the Shell does not set are not failures).
    void Xdotool(std::vector<std::string> arguments) {
        testing::ChildProcess::Options options;
        options.argv = {"xdotool"};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.capture_stderr = true;
        testing::ChildProcess& xdotool = desktop_->Start(std::move(options));
        ASSERT_EQ(xdotool.Wait(std::chrono::seconds(10)), 0) << xdotool.Stderr();
    }

    // The backend's id of the native window titled `title`.
    static std::string IdOf(GnomeShellBackend& backend, const std::string& title) {
        std::vector<desktop::NativeWindow> windows;
        EXPECT_TRUE(backend.ListWindows(windows));
        for (const desktop::NativeWindow& window : windows) {
            if (window.title == title) {
                return window.id;
            }
        }
        return {};
    }

    bool with_program_extension_ = true;
    std::unique_ptr<WaylandDesktop> desktop_;
    std::unique_ptr<ShellBus> shell_;
};

// Each row runs the Shell it is named for, from its own root: a row that started another
// Shell's binary would test that Shell twice and this one never.
TEST_P(GnomeShellBackendTest, RunsTheShellOfItsRow) {
    const std::string version = Observe().json.at("shellVersion").get<std::string>();
    const int major = std::atoi(version.c_str());
    switch (GetParam()) {
        case Compositor::Gnome43:
            EXPECT_EQ(major, 43) << version;
            break;
        case Compositor::GnomeNew:
            EXPECT_TRUE(major >= 48 && major < 51) << version;
            break;
        default:
            EXPECT_GE(major, 51) << version;
            break;
    }
}

TEST_P(GnomeShellBackendTest, ListsNativeAndX11WindowsEachOnceByteExact) {
    desktop_->StartNativeWindow(kNativeTitle);
    desktop_->StartXWaylandWindow(kX11Title);
    std::unique_ptr<GnomeShellBackend> backend = GnomeShellBackend::Open();
    ASSERT_NE(backend, nullptr);

    // The backend's own listing has the native window and leaves the XWayland one to X11.
    std::vector<desktop::NativeWindow> native;
    ASSERT_TRUE(backend->ListWindows(native));
    long native_count = 0;
    for (const desktop::NativeWindow& window : native) {
        EXPECT_NE(window.title, kX11Title);
        native_count += window.title == kNativeTitle;
    }
    EXPECT_EQ(native_count, 1);

    // One enumeration of the composed manager: each window once, its title byte for byte.
    std::unique_ptr<x11::XcbWindowManager> x11 = x11::XcbWindowManager::Open();
    ASSERT_NE(x11, nullptr);
    desktop::DesktopWindowManager manager(std::move(x11), std::move(backend));
    std::vector<std::pair<HWND, std::string>> listed;
    const auto list = [&] {
        listed.clear();
        manager.EnumWindows(
            [&](HWND window, LPARAM) {
                char title[256];
                const int length = manager.GetWindowTextA(window, title, sizeof title);
                listed.emplace_back(window, std::string(title, length));
                return true;
            },
            0);
    };
    const struct {
        std::string title;
        bool native;
    } targets[] = {{kNativeTitle, true}, {kX11Title, false}};
    const auto count_of = [&](const std::string& title) {
        return std::count_if(listed.begin(), listed.end(),
                             [&](const auto& entry) { return entry.second == title; });
    };
    // Mutter 48 has its frames drawn by a client of its own, which titles a new frame as its
    // window before the window is put into it: a listing taken in that moment sees the frame as
    // a window of its own. Listed again until the desktop has settled.
    testing::XObserver::WaitUntil([&] {
        list();
        return count_of(kNativeTitle) == 1 && count_of(kX11Title) == 1;
    });
    for (const auto& target : targets) {
        const auto is_target = [&](const auto& entry) { return entry.second == target.title; };
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), is_target), 1) << target.title;
        const auto it = std::find_if(listed.begin(), listed.end(), is_target);
        if (it != listed.end()) {
            EXPECT_EQ(desktop::IsNativeHandle(it->first), target.native) << target.title;
        }
    }
}

TEST_P(GnomeShellBackendTest, HideLeavesEveryShellListAndShowBringsItBackFocused) {
    testing::ChildProcess& native_window = desktop_->StartNativeWindow(kNativeTitle);
    desktop_->StartXWaylandWindow(kX11Title);
    std::unique_ptr<GnomeShellBackend> backend = GnomeShellBackend::Open();
    ASSERT_NE(backend, nullptr);
    const std::string id = IdOf(*backend, kNativeTitle);
    ASSERT_FALSE(id.empty());

    WaitForLists(kX11Title, 1);
    const ShellView before = WaitForLists(kNativeTitle, 1);
    for (const char* list : kShellLists) {
        ASSERT_EQ(before.Count(list, kNativeTitle), 1) << list << " before the hide";
        ASSERT_EQ(before.Count(list, kX11Title), 1) << list << " before the hide";
    }

    ASSERT_TRUE(backend->Hide(id));
    const ShellView hidden = WaitForLists(kNativeTitle, 0);
    const nlohmann::json* window = hidden.Window(kNativeTitle);
    ASSERT_NE(window, nullptr) << "the window is gone from the Shell";
    EXPECT_TRUE(window->at("minimized").get<bool>());
    EXPECT_FALSE(window->at("showing").get<bool>()) << "still on the screen";
    for (const char* list : kShellLists) {
        EXPECT_EQ(hidden.Count(list, kNativeTitle), 0) << list << " after the hide";
        EXPECT_EQ(hidden.Count(list, kX11Title), 1) << list << " after the hide";
    }
    EXPECT_TRUE(native_window.Running());
    // Still listed, so that it can be shown.
    EXPECT_EQ(IdOf(*backend, kNativeTitle), id);

    ASSERT_TRUE(backend->Show(id));
    // Mutter 51 moves the focus to an activated Wayland window a moment after activate()
    // returns (the tab list has it first at once): waited for with the lists.
    const ShellView shown =
        WaitForView([](const ShellView& view) {
            const nlohmann::json* window = view.Window(kNativeTitle);
            return window != nullptr && window->at("focused").get<bool>() &&
                   std::all_of(kShellLists.begin(), kShellLists.end(), [&](const char* list) {
                       return view.Count(list, kNativeTitle) == 1;
                   });
        }).first;
    window = shown.Window(kNativeTitle);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->at("minimized").get<bool>());
    EXPECT_TRUE(window->at("showing").get<bool>());
    EXPECT_TRUE(window->at("focused").get<bool>());
    for (const char* list : kShellLists) {
        EXPECT_EQ(shown.Count(list, kNativeTitle), 1) << list << " after the show";
        EXPECT_EQ(shown.Count(list, kX11Title), 1) << list << " after the show";
    }
}

TEST_P(GnomeShellBackendTest, DisableShowsWhatItHidAndEnablePatchesAgain) {
    desktop_->StartNativeWindow(kNativeTitle);
    std::unique_ptr<GnomeShellBackend> backend = GnomeShellBackend::Open();
    ASSERT_NE(backend, nullptr);
    const std::string id = IdOf(*backend, kNativeTitle);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(backend->Hide(id));

    const char* uuid = ExtensionUuidFor(GetParam());
    ASSERT_TRUE(shell_->SetExtensionEnabled(uuid, false));
    const ShellView disabled = WaitForLists(kNativeTitle, 1);
    const nlohmann::json* window = disabled.Window(kNativeTitle);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->at("minimized").get<bool>());
    for (const char* list : kShellLists) {
        EXPECT_EQ(disabled.Count(list, kNativeTitle), 1) << list << " after disable()";
    }
    std::vector<desktop::NativeWindow> windows;
    EXPECT_FALSE(backend->ListWindows(windows)) << "the object outlived disable()";
    EXPECT_FALSE(backend->Hide(id));

    // enable() after disable() patches and exports as the first did.
    ASSERT_TRUE(shell_->SetExtensionEnabled(uuid, true));
    ASSERT_TRUE(backend->Hide(id));
    const ShellView hidden = WaitForLists(kNativeTitle, 0);
    for (const char* list : kShellLists) {
        EXPECT_EQ(hidden.Count(list, kNativeTitle), 0) << list << " after enable() and hide";
    }
}

// The extension stays enabled on the lock screen: were it disabled there, its disable() would show
// every hidden window to whoever unlocks.
TEST_P(GnomeShellBackendTest, AHiddenWindowStaysHiddenAcrossTheLockScreen) {
    desktop_->StartNativeWindow(kNativeTitle);
    std::unique_ptr<GnomeShellBackend> backend = GnomeShellBackend::Open();
    ASSERT_NE(backend, nullptr);
    const std::string id = IdOf(*backend, kNativeTitle);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(backend->Hide(id));

    const auto in_mode = [](const char* mode) {
        return [mode](const ShellView& view) { return view.json.at("sessionMode") == mode; };
    };
    ASSERT_TRUE(shell_->SetLocked(true));
    const auto [locked, was_locked] = WaitForView(in_mode("unlock-dialog"));
    ASSERT_TRUE(was_locked) << locked.json.dump();
    ASSERT_NE(locked.Window(kNativeTitle), nullptr);
    EXPECT_TRUE(locked.Window(kNativeTitle)->at("minimized").get<bool>());

    ASSERT_TRUE(shell_->SetLocked(false));
    const auto [unlocked, was_unlocked] = WaitForView(in_mode("user"));
    ASSERT_TRUE(was_unlocked) << unlocked.json.dump();
    ASSERT_NE(unlocked.Window(kNativeTitle), nullptr);
    EXPECT_TRUE(unlocked.Window(kNativeTitle)->at("minimized").get<bool>());
    for (const char* list : kShellLists) {
        EXPECT_EQ(unlocked.Count(list, kNativeTitle), 0) << list << " after the lock screen";
    }
    // And the object still answers.
    EXPECT_EQ(IdOf(*backend, kNativeTitle), id);
}

TEST_P(GnomeShellBackendTest, IdsItDoesNotKnowChangeNothing) {
    desktop_->StartNativeWindow(kNativeTitle);
    desktop_->StartXWaylandWindow(kX11Title);
    std::unique_ptr<GnomeShellBackend> backend = GnomeShellBackend::Open();
    ASSERT_NE(backend, nullptr);
    const std::string native_id = IdOf(*backend, kNativeTitle);
    WaitForLists(kX11Title, 1);
    const ShellView before = WaitForLists(kNativeTitle, 1);
    const nlohmann::json* x11_window = before.Window(kX11Title);
    ASSERT_NE(x11_window, nullptr);

    const std::vector<std::string> ids = {
        "",
        "abc",
        "-1",
        native_id + "x",
        " " + native_id,
        "18446744073709551616",  // past 64 bits
        "0",
        "18446744073709551615",
        std::to_string(x11_window->at("id").get<std::uint64_t>()),  // XWayland: the X11 layer's
    };
    for (const std::string& id : ids) {
        EXPECT_FALSE(backend->Hide(id)) << '"' << id << '"';
        EXPECT_FALSE(backend->Show(id)) << '"' << id << '"';
    }
    const ShellView after = Observe();
    for (const char* title : {kNativeTitle, kX11Title}) {
        ASSERT_NE(after.Window(title), nullptr);
        EXPECT_EQ(after.Window(title)->at("minimized"), before.Window(title)->at("minimized"));
        for (const char* list : kShellLists) {
            EXPECT_EQ(after.Count(list, title), 1) << list << ' ' << title;
        }
    }
}

// The road of use with the real program on the Shell's XWayland, driven by real keys through
// XTEST: list, select the native window's line, hide it, show it.
TEST_P(GnomeShellBackendTest, RoadOfUseHidesAndShowsTheNativeWindowWithRealKeys) {
    testing::ChildProcess& native_window = desktop_->StartNativeWindow(kNativeTitle);
    desktop_->StartXWaylandWindow(kX11Title);
    testing::ChildProcess::Options options;
    options.argv = {desktop_->Runnable(TAMVIREL_PROGRAM)};
    // Hungarian collation: the native window's line, "Á...", is the first.
    options.env = {"LC_ALL=hu_HU.UTF-8"};
    options.capture_stderr = true;
    testing::ChildProcess& program = desktop_->Start(std::move(options));
    const auto has_main_window = [](const ShellView& view) {
        return view.Window("Tamvirel v0.9") != nullptr;
    };
    ASSERT_TRUE(WaitForView(has_main_window).second) << program.Stderr();

    // Activated as a pager does (_NET_ACTIVE_WINDOW); found by its class, the one shown window of
    // the program's: the frames client of later mutters gives its frame the same title.
    // On GNOME Shell 51 the focus can still move to the native window after the program's has
    // it (once in a few runs, the keys then went to the native window): the activation counts
    // once the focus has stayed through one more look into the Shell, and is asked again, up to
    // three times, where it did not.
    const auto main_window_focused = [](const ShellView& view) {
        const nlohmann::json* window = view.Window("Tamvirel v0.9");
        return window != nullptr && window->at("focused").get<bool>();
    };
    bool was_activated = false;
    ShellView activated;
    for (int attempt = 0; attempt < 3 && !was_activated; ++attempt) {
        Xdotool({"search", "--onlyvisible", "--classname", "^tamvirel$", "windowactivate"});
        was_activated = WaitForView(main_window_focused).second;
        activated = Observe();
        was_activated = was_activated && main_window_focused(activated);
    }
    ASSERT_TRUE(was_activated) << activated.json.dump();
    // Focus starts on "Programok listázása"; Tab goes on to the list, then to "Eltüntet".
    Xdotool({"key", "space", "Tab", "Home", "Tab", "space"});
    const auto [hidden, was_hidden] = WaitForView([](const ShellView& view) {
        const nlohmann::json* window = view.Window(kNativeTitle);
        return window != nullptr && window->at("minimized").get<bool>();
    });
    ASSERT_TRUE(was_hidden) << hidden.json.dump() << program.Stderr();
    for (const char* list : kShellLists) {
        EXPECT_EQ(hidden.Count(list, kNativeTitle), 0) << list << " after the hide";
        EXPECT_EQ(hidden.Count(list, kX11Title), 1) << list << " after the hide";
    }
    EXPECT_TRUE(native_window.Running());

    // "Megjelenít" is the next control.
    Xdotool({"key", "Tab", "space"});
    const auto [shown, was_shown] = WaitForView([](const ShellView& view) {
        const nlohmann::json* window = view.Window(kNativeTitle);
        return window != nullptr && window->at("showing").get<bool>() &&
               window->at("focused").get<bool>();
    });
    EXPECT_TRUE(was_shown) << shown.json.dump();
    EXPECT_TRUE(program.Running());
    // The probe found the extension: no line about it, nor about native windows not listed.
    EXPECT_EQ(program.Stderr().find("extension"), std::string::npos) << program.Stderr();
    EXPECT_EQ(program.Stderr().find("not listed"), std::string::npos) << program.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Shells, GnomeShellBackendTest,
                         ::testing::Values(Compositor::Gnome43, Compositor::GnomeNew,
                                           Compositor::Gnome51),
                         ShellName);

// A Shell without the program's extension: the probe declines and says, once, how to enable the
// form that this Shell loads.
class GnomeShellProbeTest : public GnomeShellBackendTest {
  protected:
    void SetUp() override {
        with_program_extension_ = false;
        GnomeShellBackendTest::SetUp();
    }
};

// What a call writes to stderr.
template <typename Call>
std::string StderrOf(Call call) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(capture), STDERR_FILENO);
    call();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(capture);
    return text;
}

TEST_P(GnomeShellProbeTest, SaysOnceHowToEnableTheExtension) {
    std::unique_ptr<GnomeShellBackend> backend;
    const std::string said = StderrOf([&] { backend = GnomeShellBackend::Open(); });
    EXPECT_EQ(backend, nullptr);
    const std::string command =
        std::string("`gnome-extensions enable ") + ExtensionUuidFor(GetParam()) + "`";
    EXPECT_NE(said.find(command), std::string::npos) << said;
    EXPECT_NE(said.find("next login"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Shells, GnomeShellProbeTest,
                         ::testing::Values(Compositor::Gnome43, Compositor::GnomeNew,
                                           Compositor::Gnome51),
                         ShellName);

}  // namespace
}  // namespace tamvirel::gnome
