// The one private desktop of the tests that run the program: starting its parts, watching
// windows, ending it.
#include "support/test_desktop.h"

#include "platform/xcb/icccm.h"
#include "platform/xcb/reply.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace tamvirel::testing {

namespace {

using namespace std::chrono_literals;

// The variable's name in a "NAME=value" entry.
std::string_view NameOf(std::string_view entry) {
    // An entry with no '=' is all name, since find gives npos and substr then takes the whole
    // entry; "DISPLAY=:5" gives "DISPLAY".
    return entry.substr(0, entry.find('='));
}

}  // namespace

// The server comes first because the observer, the window client and the user all connect to its
// display. The runtime directory is named by this process and the display number without its colon
// (pid 1234 on ":5" gives "tamvirel-desktop-1234-5"), so two desktops never share one, and it is
// left to its owner alone (0700), as XDG_RUNTIME_DIR asks.
TestDesktop::TestDesktop(Manager manager) {
    server_ = std::make_unique<XServer>(XServer::Options{.manager = manager});
    observer_ = std::make_unique<XObserver>(server_->display());
    client_ = std::make_unique<WindowClient>(server_->display());
    user_ = std::make_unique<DesktopUser>(*server_, *observer_);
    runtime_dir_ =
        std::filesystem::temp_directory_path() /
        ("tamvirel-desktop-" + std::to_string(::getpid()) + "-" + server_->display().substr(1));
    std::filesystem::create_directories(runtime_dir_);
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
}

// Ends the programs before the connections they share the server with, and the server last, the
// reverse of construction; the error code keeps a failed removal from throwing out of the
// destructor.
TestDesktop::~TestDesktop() {
    StopProgram();
    others_.clear();
    user_.reset();
    client_.reset();
    observer_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir_, ignored);
}

std::uint32_t TestDesktop::StartOther(std::vector<std::string> argv, const std::string& title) {
    others_.push_back(std::make_unique<ChildProcess>(
        ChildProcess::Options{.argv = std::move(argv), .env = server_->Env()}));
    std::uint32_t window = 0;
    // Under a manager a viewable window is not enough: the wait goes on until the manager has
    // taken it in too.
    XObserver::WaitUntil([&] {
        window = user_->ViewableWindowTitled(title);
        return window != 0 && (!Managed() || Kept(window));
    });
    return window;
}

std::uint32_t TestDesktop::CreateShown(const std::string& title) {
    const std::uint32_t window = client_->CreateTitled(title);
    EXPECT_TRUE(WaitShown(window)) << title;
    return window;
}

bool TestDesktop::StartProgram(std::vector<std::string> args, std::vector<std::string> env,
                               std::chrono::milliseconds timeout) {
    // The program's path becomes argv[0], ahead of the caller's arguments.
    args.insert(args.begin(), TAMVIREL_PROGRAM);
    std::vector<std::string> merged;
    for (std::string entry :
         {"DISPLAY=" + server_->display(), "XDG_RUNTIME_DIR=" + runtime_dir_.string()}) {
        // A default goes in only when `env` has no entry of the same name; env {"DISPLAY=:9"}
        // gives {"XDG_RUNTIME_DIR=…", "DISPLAY=:9"}, the caller's entries after the defaults.
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& e) {
            return NameOf(e) == NameOf(entry);
        });
        if (!replaced) {
            merged.push_back(std::move(entry));
        }
    }
    merged.insert(merged.end(), env.begin(), env.end());
    program_ = std::make_unique<ChildProcess>(
        ChildProcess::Options{.argv = std::move(args), .env = merged, .capture_stderr = true});
    // Stays 0 when FindMainWindow found nothing within `timeout`, which the return reports as
    // false.
    main_ = user_->FindMainWindow(timeout);
    return main_ != 0;
}

void TestDesktop::StopProgram() {
    // Nothing to stop before StartProgram was called.
    if (program_ != nullptr) {
        program_->Stop();
    }
}

std::string TestDesktop::ProgramTitle() {
    return ApplicationTitle(TAMVIREL_PROGRAM);
}

bool TestDesktop::ErrorBoxShown() {
    return user_->ViewableWindowTitled(ProgramTitle()) != 0;
}

void TestDesktop::ExpectNormalEnd(std::chrono::milliseconds timeout) {
    EXPECT_EQ(program_->Wait(timeout), 0) << program_->Stderr();
    // A status of 0 alone is not enough; a core dump fails the case as well.
    EXPECT_FALSE(program_->DumpedCore());
}

void TestDesktop::CloseAndExpectNormalEnd() {
    observer_->RequestClose(main_);
    ExpectNormalEnd();
}

std::vector<WindowState> TestDesktop::States(const std::vector<std::uint32_t>& windows) {
    xcb_connection_t* c = observer_->connection();
    // By WM_STATE only when a manager runs without EWMH's client list; otherwise membership in
    // that list decides `kept`.
    const bool by_state = Managed() && !Ewmh();
    // A manager without a client list marks the windows it keeps in their WM_STATE.
    const xcb_atom_t wm_state = observer_->atoms()[xcb::AtomWmState];
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t state;
    };
    std::unordered_set<std::uint32_t> clients;
    if (!by_state) {
        // The list is read once, before any window is looked at, so every window is judged against
        // the same list.
        const std::vector<std::uint32_t> list = observer_->ClientList();
        clients.insert(list.begin(), list.end());
    }
    std::vector<WindowState> states(windows.size());
    xcb::Pipeline<Pending>(
        windows.size(),
        [&](std::size_t i) {
            Pending pending{xcb_get_window_attributes(c, windows[i]), {}};
            if (by_state) {
                // Two 32-bit items of type WM_STATE, of which only the first, the state, is used.
                pending.state = xcb_get_property(c, 0, windows[i], wm_state, wm_state, 0, 2);
            }
            return pending;
        },
        [&](std::size_t i, const Pending& pending) {
            WindowState& state = states[i];
            // No reply means the window is gone: its state keeps the defaults, MapState::Gone and
            // not kept.
            if (auto reply =
                    xcb::Own(xcb_get_window_attributes_reply(c, pending.attributes, nullptr))) {
                // Any map state other than viewable or unviewable counts as Unmapped.
                state.map_state =
                    reply->map_state == XCB_MAP_STATE_VIEWABLE     ? XObserver::MapState::Viewable
                    : reply->map_state == XCB_MAP_STATE_UNVIEWABLE ? XObserver::MapState::Unviewable
                                                                   : XObserver::MapState::Unmapped;
                state.override_redirect = reply->override_redirect != 0;
            }
            if (by_state) {
                auto property = xcb::Own(xcb_get_property_reply(c, pending.state, nullptr));
                const std::optional<std::uint32_t> wm = xcb::First32(property.get());
                // A missing or empty WM_STATE gives nullopt, which equals neither state, so the
                // window is not kept.
                state.kept = wm == xcb::NormalState || wm == xcb::IconicState;
            } else {
                state.kept = clients.contains(windows[i]);
            }
        });
    return states;
}

bool TestDesktop::IsShown(const WindowState& state, bool managed) {
    // An override-redirect window is never handed to the manager, so being viewable is enough for
    // it.
    return state.map_state == XObserver::MapState::Viewable &&
           (!managed || state.override_redirect || state.kept);
}

bool TestDesktop::IsHidden(const WindowState& state, bool managed) {
    // A gone window is neither shown nor hidden, since Gone is not Unmapped.
    return state.map_state == XObserver::MapState::Unmapped && (!managed || !state.kept);
}

bool TestDesktop::WaitShown(std::uint32_t window, std::chrono::milliseconds timeout) {
    return XObserver::WaitUntil([&] { return IsShown(window); }, timeout);
}

bool TestDesktop::WaitHidden(std::uint32_t window, std::chrono::milliseconds timeout) {
    return XObserver::WaitUntil([&] { return IsHidden(window); }, timeout);
}

bool TestDesktop::WaitActivated(std::uint32_t window, std::chrono::milliseconds timeout) {
    // Without a manager, or under one that keeps no active window, there is nothing to wait for
    // and the answer is true at once.
    return !Managed() || !Ewmh() ||
           XObserver::WaitUntil([&] { return observer_->ActiveWindow() == window; }, timeout);
}

}  // namespace tamvirel::testing
