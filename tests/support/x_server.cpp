// A private X server (Xvfb) for the tests, with one of several real window managers when asked.
#include "support/x_server.h"

#include "support/x_observer.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <stdexcept>
#include <unistd.h>

namespace tamvirel::testing {

namespace {

// Writes `text` to `path`, made executable when `executable`.
void WriteFile(const std::filesystem::path& path, const std::string& text,
               bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
}

// The manager's command line, with the configuration it reads written into the private `home`
// first: the smallest one under which it places and manages new windows by itself.
std::vector<std::string> ManagerCommand(Manager manager, const std::string& home) {
    switch (manager) {
        case Manager::None:
            break;
        case Manager::Openbox:
            return {"openbox", "--sm-disable"};
        case Manager::Twm:
            // By default twm waits for the user to place each new window with the mouse.
            // Its default fonts are not among the server's built-in ones.
            WriteFile(home + "/twmrc",
                      "RandomPlacement\nUsePPosition \"on\"\nTitleFont \"fixed\"\n"
                      "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                      "IconManagerFont \"fixed\"\n");
            return {"twm", "-f", home + "/twmrc"};
        case Manager::Fluxbox:
            return {"fluxbox"};
        case Manager::Jwm:
            return {"jwm"};
        case Manager::Herbstluftwm:
            // The system's autostart would start a panel of its own. Windows float, as on a
            // desktop where the user places them, so that they keep the size they ask for.
            WriteFile(home + "/hlwm-autostart", "#!/bin/sh\nherbstclient rule floating=on\n", true);
            return {"herbstluftwm", "--autostart", home + "/hlwm-autostart"};
        case Manager::I3:
            // The system's configuration would start a bar and a first-run wizard.
            WriteFile(home + "/i3config", "font pango:DejaVu Sans 8\n");
            return {"i3", "-c", home + "/i3config"};
        case Manager::Metacity:
            return {"metacity", "--sm-disable", "--no-composite"};
        case Manager::Xfwm4:
            return {"xfwm4"};
        case Manager::Marco:
            // No session manager runs to hand it a client id.
            return {"marco", "--sm-disable"};
        case Manager::KwinX11:
            // Plasma starts with one desktop; its users add more, as the tests need two.
            WriteFile(home + "/config/kwinrc", "[Desktops]\nNumber=2\nRows=1\n");
            return {"kwin_x11"};
    }
    return {};
}

// The desktop session a manager belongs to, as XDG_CURRENT_DESKTOP names it; nullptr for a
// manager run on its own, without a session bus.
const char* SessionOf(Manager manager) {
    switch (manager) {
        case Manager::Xfwm4:
            return "XFCE";
        case Manager::Marco:
            return "MATE";
        case Manager::KwinX11:
            return "KDE";
        default:
            return nullptr;
    }
}

// What the session starts beside its manager, once the manager runs: its settings daemon (XFCE's
// hands xfwm4 its settings over xfconf).
std::vector<std::vector<std::string>> SessionDaemons(Manager manager) {
    switch (manager) {
        case Manager::Xfwm4:
            return {{"xfsettingsd"}};
        case Manager::Marco:
            return {{"mate-settings-daemon"}};
        default:
            return {};
    }
}

// The session's panel.
std::vector<std::string> PanelCommand(Manager manager) {
    switch (manager) {
        case Manager::Xfwm4:
            return {"xfce4-panel"};
        case Manager::Marco:
            return {"mate-panel"};
        default:
            return {};
    }
}

}  // namespace

const char* ManagerName(Manager manager) {
    switch (manager) {
        case Manager::None:
            return "NoManager";
        case Manager::Openbox:
            return "Openbox";
        case Manager::Twm:
            return "Twm";
        case Manager::Fluxbox:
            return "Fluxbox";
        case Manager::Jwm:
            return "Jwm";
        case Manager::Herbstluftwm:
            return "Herbstluftwm";
        case Manager::I3:
            return "I3";
        case Manager::Metacity:
            return "Metacity";
        case Manager::Xfwm4:
            return "Xfwm4";
        case Manager::Marco:
            return "Marco";
        case Manager::KwinX11:
            return "KwinX11";
    }
    return "?";
}

bool KeepsClientList(Manager manager) {
    return manager != Manager::None && manager != Manager::Twm;
}

XServer::XServer() : XServer(Options{}) {}

XServer::XServer(Options options) {
    // A server that wrote its number but does not answer lost a race for that display to
    // another one starting at the same moment: it is ended and another started.
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
        StartServer(options);
    }
    if (display_.empty()) {
        throw std::runtime_error("Xvfb did not start: " + server_->Stderr());
    }

    char home[] = "/tmp/tamvirel-home-XXXXXX";
    if (::mkdtemp(home) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    home_ = home;

    if (options.manager != Manager::None) {
        StartWindowManager(options.manager);
    }
    if (options.panel) {
        StartPanel();
    }
}

void XServer::StartServer(const Options& options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    ChildProcess::Options server;
    const std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    server.argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                   "-screen",   "0",          screen,
                   "-nolisten", "tcp",        "-noreset"};
    server.inherit_fd = fds[1];
    server.capture_stderr = true;  // Xvfb's start-up chatter is not the tests' business
    server_ = std::make_unique<ChildProcess>(server);
    ::close(fds[1]);

    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        return;
    }
    const bool answers = XObserver::WaitUntil(
        [&] {
            try {
                XObserver probe(":" + number);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        },
        std::chrono::seconds(5));
    if (answers && server_->Running()) {
        display_ = ":" + number;
    }
}

XServer::~XServer() {
    window_manager_.reset();
    session_programs_.clear();
    session_bus_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

void XServer::StartWindowManager(Manager manager) {
    StopWindowManager();
    if (manager == Manager::None) {
        return;
    }
    ChildProcess::Options wm;
    wm.argv = ManagerCommand(manager, home_);
    // A home of its own, so that no user configuration changes how it behaves.
    wm.env = SessionEnv(manager);
    wm.capture_stderr = true;
    wm.stdout_to_stderr = true;  // managers write their notes to both
    window_manager_ = std::make_unique<ChildProcess>(wm);
    manager_ = manager;

    // A manager may take SubstructureRedirect on the root before it handles map requests, and
    // drop those that arrive during its start-up; so a probe window is mapped again whenever the
    // manager has been quiet a while, until it has taken the probe in (ICCCM 4.1.3.1 WM_STATE,
    // or EWMH _NET_CLIENT_LIST), which shows that it manages new windows. Every step of that
    // sends the observer an event: the probe's reparenting, mapping and WM_STATE, the root's
    // client list and its frames coming and going.
    XObserver observer(display_);
    observer.Watch(observer.root(),
                   XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    const std::uint32_t probe = observer.CreateProbe();
    observer.MapProbe(probe);
    bool ready = false;
    observer.WaitForEvents(
        [&] {
            if (!window_manager_->Running()) {
                return true;  // it gave up: nothing more to wait for
            }
            if (!observer.RootRedirected()) {
                return false;
            }
            ready = KeepsClientList(manager)
                        ? observer.SupportingWmCheck() != 0 && observer.InClientList(probe)
                        : observer.WmState(probe).has_value();
            return ready;
        },
        std::chrono::seconds(10), [&] { observer.MapProbe(probe); });
    // The frame goes with its client; no test should find the probe's frame left behind.
    const std::uint32_t frame = observer.Parent(probe);
    observer.DestroyProbe(probe);
    observer.WaitForEvents(
        [&] {
            return !observer.InClientList(probe) &&
                   (frame == observer.root() ||
                    observer.GetMapState(frame) == XObserver::MapState::Gone);
        },
        std::chrono::seconds(10));
    if (!ready) {
        const std::string output = window_manager_->Stderr();
        StopWindowManager();
        throw std::runtime_error(std::string(ManagerName(manager)) + " did not start: " + output);
    }
    for (std::vector<std::string>& daemon : SessionDaemons(manager)) {
        StartSessionProgram(std::move(daemon));
    }
}

std::vector<std::string> XServer::SessionEnv(Manager manager) {
    std::vector<std::string> env = {
        "DISPLAY=" + display_, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config",
        "XDG_RUNTIME_DIR=" + home_ + "/runtime", "GSETTINGS_BACKEND=memory"};
    const char* session = SessionOf(manager);
    if (session == nullptr) {
        return env;
    }
    if (session_bus_ == nullptr) {
        // The bus starts what the session asks for on it (xfconfd), and those end with it.
        std::filesystem::create_directories(home_ + "/runtime");
        std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);
        session_bus_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            .argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            .env = env,
            .pipe_stdout = true,
            .capture_stderr = true});
        const std::optional<std::string> address = session_bus_->ReadLine(std::chrono::seconds(10));
        if (!address || address->empty()) {
            throw std::runtime_error("the session bus did not start: " + session_bus_->Stderr());
        }
        session_address_ = *address;
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_address_);
    env.push_back(std::string("XDG_CURRENT_DESKTOP=") + session);
    return env;
}

void XServer::StartSessionProgram(std::vector<std::string> argv) {
    session_programs_.push_back(
        std::make_unique<ChildProcess>(ChildProcess::Options{.argv = std::move(argv),
                                                             .env = SessionEnv(manager_),
                                                             .capture_stderr = true,
                                                             .stdout_to_stderr = true}));
}

void XServer::StartPanel() {
    std::vector<std::string> panel = PanelCommand(manager());
    if (panel.empty()) {
        throw std::runtime_error(std::string("no panel runs here beside ") +
                                 ManagerName(manager()));
    }
    StartSessionProgram(std::move(panel));
    // A panel takes its edge once it is mapped and managed (EWMH _NET_WM_STRUT_PARTIAL); the
    // manager then shrinks the work area of the current desktop (EWMH _NET_WORKAREA: x, y,
    // width, height per desktop), which the places of windows depend on.
    XObserver observer(display_);
    const std::optional<XObserver::Geometry> screen = observer.GeometryOf(observer.root());
    const bool ready = XObserver::WaitUntil(
        [&] {
            const std::vector<std::uint32_t> area =
                observer.Items(observer.root(), "_NET_WORKAREA");
            if (screen && area.size() >= 4 &&
                (area[2] < static_cast<std::uint32_t>(screen->width) ||
                 area[3] < static_cast<std::uint32_t>(screen->height))) {
                return true;
            }
            return !session_programs_.back()->Running();
        },
        std::chrono::seconds(30));
    if (!ready || !session_programs_.back()->Running()) {
        throw std::runtime_error(std::string("the panel did not start: ") +
                                 session_programs_.back()->Stderr());
    }
}

void XServer::StopWindowManager(bool abruptly) {
    if (window_manager_ == nullptr) {
        return;
    }
    if (abruptly) {
        window_manager_->Signal(SIGKILL);
        window_manager_->Wait(std::chrono::seconds(5));
    }
    window_manager_.reset();
    session_programs_.clear();
    session_bus_.reset();
    session_address_.clear();
    // The server lets go of the manager's windows and its hold on the root only once it has
    // seen the connection close, a moment after the process has gone.
    XObserver observer(display_);
    XObserver::WaitUntil([&] { return !observer.RootRedirected(); });
}

void XServer::StopServer() {
    window_manager_.reset();
    session_programs_.clear();
    session_bus_.reset();
    server_.reset();
}

}  // namespace tamvirel::testing
