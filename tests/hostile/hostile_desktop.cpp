// The real program on a private desktop of troublemakers: starting it, watching windows, ending it.
#include "hostile/hostile_desktop.h"

#include "catalogue/listing.h"
#include "platform/x11/xcb_window_manager.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace tamvirel::testing {

namespace {

using namespace std::chrono_literals;

// Runs the program under test on a private X server of its own, with its own runtime directory,
// and judges its windows from outside. The server comes first: the watching connection, the window
// client and the simulated user are all built on its display. Window state is read in batches
// through the watching connection and then judged by IsShown and IsHidden, which read the client
// list only while a manager answers. StartProgram must run before main_window, program or
// CloseAndExpectNormalEnd are used. Reply owns an xcb reply and frees it with free().
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

}  // namespace

// The directory name holds the process id and the display without its first character, so ":7"
// adds "7"; this keeps concurrent desktops apart. Only the owner gets access to it.
HostileDesktop::HostileDesktop(bool window_manager) {
    server_ = std::make_unique<XServer>(XServer::Options{.window_manager = window_manager});
    observer_ = std::make_unique<XObserver>(server_->display());
    client_ = std::make_unique<WindowClient>(server_->display());
    user_ = std::make_unique<DesktopUser>(*server_, *observer_);
    // A runtime directory of its own, as a desktop session gives every program.
    runtime_dir_ =
        std::filesystem::temp_directory_path() /
        ("tamvirel-hostile-" + std::to_string(::getpid()) + "-" + server_->display().substr(1));
    std::filesystem::create_directories(runtime_dir_);
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
}

// The resets run in order: the program goes first and the server last, after everything that talks
// to its display. A failure to remove the directory is ignored.
HostileDesktop::~HostileDesktop() {
    program_.reset();
    user_.reset();
    client_.reset();
    observer_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir_, ignored);
}

// main_ stays 0 when no main window appears within 60 seconds. The started process is kept in
// program_ even then.
bool HostileDesktop::StartProgram() {
    program_ = std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = {TAMVIREL_PROGRAM},
        .env = {"DISPLAY=" + server_->display(), "XDG_RUNTIME_DIR=" + runtime_dir_.string()},
        .capture_stderr = true});
    // A sanitized build starts slowly on a busy machine.
    main_ = user_->FindMainWindow(60s);
    return main_ != 0;
}

// Every attribute request is sent before any reply is read, so n windows cost one round trip, not
// n. The client list is read once for all of them. A destroyed window gets no reply and keeps the
// defaults: Gone, not override-redirect.
std::vector<WindowState> HostileDesktop::States(const std::vector<std::uint32_t>& windows) {
    xcb_connection_t* c = observer_->connection();
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const std::uint32_t window : windows) {
        cookies.push_back(xcb_get_window_attributes(c, window));
    }
    const std::vector<std::uint32_t> clients = observer_->ClientList();
    std::vector<WindowState> states;
    states.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        WindowState state;
        auto reply = Own(xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        if (reply) {
            state.map_state =
                reply->map_state == XCB_MAP_STATE_VIEWABLE     ? XObserver::MapState::Viewable
                : reply->map_state == XCB_MAP_STATE_UNVIEWABLE ? XObserver::MapState::Unviewable
                                                               : XObserver::MapState::Unmapped;
            state.override_redirect = reply->override_redirect != 0;
        }
        state.in_client_list =
            std::find(clients.begin(), clients.end(), windows[i]) != clients.end();
        states.push_back(state);
    }
    return states;
}

// Under a manager, a viewable window that is neither override-redirect nor in the client list is
// not shown yet.
bool HostileDesktop::IsShown(const WindowState& state, bool managed) const {
    return state.map_state == XObserver::MapState::Viewable &&
           (!managed || state.override_redirect || state.in_client_list);
}

bool HostileDesktop::IsShown(std::uint32_t window) {
    return IsShown(States({window}).front(), Managed());
}

// A Gone window is not Unmapped, so a destroyed window counts as neither hidden nor shown.
bool HostileDesktop::IsHidden(const WindowState& state, bool managed) {
    return state.map_state == XObserver::MapState::Unmapped && (!managed || !state.in_client_list);
}

bool HostileDesktop::IsHidden(std::uint32_t window) {
    return IsHidden(States({window}).front(), Managed());
}

// Managed is checked again on each call of the predicate, so a manager that dies during the wait
// changes which rule applies.
bool HostileDesktop::WaitShown(std::uint32_t window, std::chrono::milliseconds timeout) {
    return XObserver::WaitUntil([&] { return IsShown(window); }, timeout);
}

bool HostileDesktop::WaitHidden(std::uint32_t window, std::chrono::milliseconds timeout) {
    return XObserver::WaitUntil([&] { return IsHidden(window); }, timeout);
}

std::uint32_t HostileDesktop::ActiveWindow() {
    return observer_->ActiveWindow();
}

// Opens a connection of its own for the listing. If that fails, the test gets a non-fatal failure
// and the list comes back empty. Windows whose title length is zero or less are left out.
std::vector<std::pair<std::uint32_t, std::string>> HostileDesktop::TitledWindows() {
    std::vector<std::pair<std::uint32_t, std::string>> windows;
    const std::unique_ptr<XcbWindowManager> manager =
        XcbWindowManager::Open(server_->display().c_str());
    if (manager == nullptr) {
        ADD_FAILURE() << "cannot open " << server_->display();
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

// The keys are sent 20 ms apart. The tool must exit with 0 within 30 seconds, or its stderr is
// reported.
void HostileDesktop::Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "20"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    ChildProcess tool({.argv = argv, .env = server_->Env(), .capture_stderr = true});
    EXPECT_EQ(tool.Wait(30s), 0) << tool.Stderr();
}

// Needs StartProgram to have run first, since program_ is dereferenced.
void HostileDesktop::CloseAndExpectNormalEnd() {
    observer_->RequestClose(main_);
    EXPECT_EQ(program_->Wait(60s), 0) << program_->Stderr();
    EXPECT_FALSE(program_->DumpedCore());
}

}  // namespace tamvirel::testing
