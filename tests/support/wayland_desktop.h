// A private Wayland desktop for the tests: a headless compositor of the table, its XWayland,
// a session bus, native and X11 clients on the host, and the program.
#pragma once

#include "support/child_process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamvirel::testing {

// The compositors of the table: Debian 12's own, run on the host, and the current ones, run from
// the roots of newer Debians that scripts/install-deps.sh keeps (trixie's, and sid's for the
// newest GNOME Shell).
enum class Compositor {
    Kwin5,     // KWin 5.27, Debian 12
    Kwin6,     // KWin 6, the trixie root
    Gnome43,   // GNOME Shell 43, Debian 12
    GnomeNew,  // GNOME Shell 48, the trixie root
    Gnome51,   // GNOME Shell 51 or later, the sid root
    Sway17,    // sway 1.7, Debian 12
    SwayNew,   // sway 1.10 or later, the trixie root
    Labwc,     // labwc, the trixie root
};

// "Kwin5", "Gnome43", ... for test names.
std::string CompositorName(Compositor compositor);
inline void PrintTo(Compositor compositor, std::ostream* out) {
    *out << CompositorName(compositor);
}
// The same for INSTANTIATE_TEST_SUITE_P's name generator.
template <typename Info>
std::string CompositorTestName(const Info& info) {
    return CompositorName(info.param);
}

// Every compositor of the table, in the order above.
std::vector<Compositor> AllCompositors();

// Starts the compositor headless at construction, as an unprivileged user of the tests' own
// with a runtime directory and a session bus of its own, and ends every process of the desktop
// at destruction (marked by an environment variable, ended by pid, SIGKILL after SIGTERM).
class WaylandDesktop {
  public:
    struct Options {
        // The size of the compositor's one output (labwc keeps wlroots' headless default).
        int width = 1024;
        int height = 768;
        // GNOME Shell extensions to install into the user's extensions folder and enable
        // before the Shell starts: folders holding metadata.json.
        std::vector<std::filesystem::path> gnome_extensions;
        // KWin: started with its global shortcuts (without --no-global-shortcuts), for tests
        // that invoke one. KWin 5.27 and 6.3 register their shortcuts with org.kde.kglobalaccel
        // either way ("Walk Through Windows" is listed by /component/kwin in both).
        bool kwin_global_shortcuts = false;
    };

    // Why a compositor cannot be started on this machine (its root or binary missing), or
    // nullopt when it can; a test that gets a reason skips with it.
    static std::optional<std::string> Unavailable(Compositor compositor);

    // Throws std::runtime_error, with the compositor's log, when it does not come up.
    explicit WaylandDesktop(Compositor compositor, Options options);
    explicit WaylandDesktop(Compositor compositor) : WaylandDesktop(compositor, Options{}) {}
    ~WaylandDesktop();

    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    Compositor compositor() const { return compositor_; }
    // What the compositor started, read from it: never assumed.
    const std::string& wayland_display() const { return wayland_display_; }
    const std::string& x_display() const { return x_display_; }      // its XWayland, as DISPLAY
    const std::string& xauthority() const { return xauthority_; }    // empty when none is needed
    const std::string& swaysock() const { return swaysock_; }        // sway only
    const std::string& session_bus() const { return session_bus_; }  // DBUS_SESSION_BUS_ADDRESS
    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
    uid_t uid() const;
    gid_t gid() const;

    // The environment of a client of this desktop ("NAME=value"): XDG_RUNTIME_DIR,
    // WAYLAND_DISPLAY, DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, SWAYSOCK, XDG_SESSION_TYPE
    // and XDG_CURRENT_DESKTOP as the desktop's session sets them, and the mark that ends it with
    // the desktop.
    std::vector<std::string> ClientEnvironment() const;

    // Starts a program on the host as the desktop's user with ClientEnvironment() added to
    // `options.env`; it runs until it is stopped or the desktop ends.
    ChildProcess& Start(ChildProcess::Options options);

    // A copy of a program of the build tree (build/tamvirel, a test driver) where the desktop's
    // user can run it, whatever the permissions of the folders above the build tree; made once.
    std::string Runnable(const std::string& program);

    // A native Wayland window (Qt 6 through qt6-wayland) titled `title`, and an X11 xlogo
    // through XWayland titled `title`; each returns once the compositor lists it in its own
    // toplevel view (ToplevelTitles below), and throws when it does not within a bound.
    ChildProcess& StartNativeWindow(const std::string& title);
    ChildProcess& StartXWaylandWindow(const std::string& title);

    // The titles of the toplevels the compositor itself shows to a task manager, read from
    // outside the program: the wlr foreign-toplevel protocol (sway, labwc), the Plasma window
    // management protocol (KWin), or the Shell's own window list (GNOME: Meta's tab list of
    // every workspace, through a test-only extension). One bounded round trip; throws
    // std::runtime_error, with the log, when the compositor does not answer.
    std::vector<std::string> ToplevelTitles();
    // Waits until `condition` holds for ToplevelTitles(), checked again on each change the
    // compositor reports (GNOME: on the observer's Changed signal); false when it does not
    // within `timeout`. Throws std::runtime_error, with the log, when the compositor died: a
    // failure of the desktop, not of what is tested on it.
    bool WaitForToplevels(const std::function<bool(const std::vector<std::string>&)>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Whether the compositor still runs; its log so far; its process.
    bool Alive();
    pid_t compositor_pid() const;
    std::string Log() const;

    // "NAME=value", the environment entry that every process of this desktop carries.
    const std::string& mark() const { return mark_; }
    // The processes that carry `mark` now (read from /proc; the tests' own process left out).
    static std::vector<pid_t> MarkedProcesses(const std::string& mark);
    // How long the constructor took, from the first process started until the desktop answered.
    std::chrono::milliseconds start_time() const { return start_time_; }

  private:
    // Ends every process of the desktop and removes its runtime directory.
    void End();
    // The error for `what` with the log, said to be the compositor's end where it ended.
    std::runtime_error Failure(const std::string& what);

    Compositor compositor_;
    std::string wayland_display_;
    std::string x_display_;
    std::string xauthority_;
    std::string swaysock_;
    std::string session_bus_;
    std::filesystem::path runtime_dir_;
    std::string mark_;
    std::chrono::milliseconds start_time_{0};
    struct Processes;
    std::unique_ptr<Processes> processes_;
};

}  // namespace tamvirel::testing
