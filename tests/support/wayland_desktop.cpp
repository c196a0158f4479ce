// A private Wayland desktop for the tests: a headless compositor started as the tests' own user,
// its session bus and XWayland, clients on the host, and the compositor's own toplevel view read
// from outside.
#include "support/wayland_desktop.h"

#include "support/x_observer.h"
#include "support/x_wait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace tamvirel::testing {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The unprivileged user that scripts/install-deps.sh creates: compositors refuse root (sway) or
// should not have it, and root's tests still reach them through the sockets.
constexpr char kTestUser[] = "tamvirel-test";
constexpr char kMarkName[] = "TAMVIREL_WAYLAND_DESKTOP";
// The name this code gives the compositor's Wayland socket where it takes one; what the
// compositor really listens on is read back from it all the same.
constexpr char kSocketName[] = "wayland-tamvirel";
constexpr auto kStartBound = std::chrono::seconds(30);
constexpr auto kCallBound = std::chrono::seconds(5);

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    bool drop = false;  // the tests run as root and the desktop as kTestUser
};

// The account the desktop runs as: kTestUser when the tests run as root, else the tests' own.
std::optional<Account> DesktopAccount(std::string* why) {
    if (::geteuid() != 0) {
        return Account{::getuid(), ::getgid(), false};
    }
    const passwd* entry = ::getpwnam(kTestUser);
    if (entry == nullptr) {
        *why = std::string("no user ") + kTestUser + " (scripts/install-deps.sh creates it)";
        return std::nullopt;
    }
    return Account{entry->pw_uid, entry->pw_gid, true};
}

Account RequireAccount() {
    std::string why;
    const auto account = DesktopAccount(&why);
    if (!account) {
        throw std::runtime_error(why);
    }
    return *account;
}

// `argv` run as `account`: through setpriv where the tests run as root.
// `argv` run as `account` through setpriv (where the tests run as root), and killed when the
// tests' process dies without ending it (a sanitizer's abort, a test runner's timeout).
std::vector<std::string> AsUser(const Account& account, std::vector<std::string> argv) {
    std::vector<std::string> command = {"setpriv", "--pdeathsig=KILL"};
    if (account.drop) {
        command.insert(command.end(), {"--reuid=" + std::to_string(account.uid),
                                       "--regid=" + std::to_string(account.gid), "--clear-groups"});
    }
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

bool IsExecutable(const fs::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && IsExecutable(fs::path(dir) / name)) {
            return fs::path(dir) / name;
        }
    }
    return std::nullopt;
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    fs::permissions(path, perms);
}

constexpr fs::perms kReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kRunnable =
    kReadable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Chown(const fs::path& path, const Account& account) {
    if (account.drop && ::chown(path.c_str(), account.uid, account.gid) != 0) {
        throw std::runtime_error("cannot chown " + path.string() + ": " + std::strerror(errno));
    }
}

// A folder of the desktop's user, made for it.
void MakeUserDir(const fs::path& path, const Account& account) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
    Chown(path, account);
}

// X servers keep their sockets in /tmp/.X11-unix, which a system keeps root's and
// world-writable with the sticky bit (systemd-tmpfiles' x11.conf). Where the first X server of a
// fresh machine was an XWayland of the test user, the folder became that user's and KWin then
// refuses it ("has no sticky bit"); put it right when the tests may.
void KeepX11SocketDir() {
    if (::geteuid() != 0) {
        return;
    }
    const char* dir = "/tmp/.X11-unix";
    if (::mkdir(dir, 01777) != 0 && errno != EEXIST) {
        return;
    }
    struct stat info {};
    if (::lstat(dir, &info) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_uid != 0 || (info.st_mode & 07777) != 01777)) {
        if (::chown(dir, 0, 0) == 0) {
            ::chmod(dir, 01777);
        }
    }
}

// A process that ends while its parent is gone becomes a child of the nearest subreaper; where
// that is the tests' process, the desktop's double-forked processes are reaped here instead of
// lingering as zombies under a PID 1 that may not reap.
void BecomeSubreaper() {
    static const bool done = [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        return true;
    }();
    (void)done;
}

// Whether `environ` (NUL-separated) holds the entry `mark`.
bool HoldsEntry(const std::string& environ_block, const std::string& mark) {
    std::size_t start = 0;
    while (start < environ_block.size()) {
        std::size_t end = environ_block.find('\0', start);
        if (end == std::string::npos) {
            end = environ_block.size();
        }
        if (environ_block.compare(start, end - start, mark) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The "NAME=value" entries of a NUL-separated environment as NAME -> value.
std::string EntryValue(const std::string& environ_block, const std::string& name) {
    const std::string prefix = name + "=";
    std::size_t start = 0;
    while (start < environ_block.size()) {
        std::size_t end = environ_block.find('\0', start);
        if (end == std::string::npos) {
            end = environ_block.size();
        }
        if (environ_block.compare(start, prefix.size(), prefix) == 0) {
            return environ_block.substr(start + prefix.size(), end - start - prefix.size());
        }
        start = end + 1;
    }
    return {};
}

int PidFdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until every process of `pids` has ended (exited or killed, reaped or not) or the
// deadline passes: a pidfd turns readable when its process ends.
void WaitEnded(const std::vector<pid_t>& pids, Clock::time_point deadline) {
    std::vector<pollfd> fds;
    for (const pid_t pid : pids) {
        const int fd = PidFdOpen(pid);
        if (fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
        }
    }
    while (!fds.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = ::poll(fds.data(), fds.size(), std::max<int>(0, left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        for (auto it = fds.begin(); it != fds.end();) {
            if (it->revents != 0) {
                ::close(it->fd);
                it = fds.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const pollfd& p : fds) {
        ::close(p.fd);
    }
}

// The zombies among the children of `parents`, from each process's stat line ("pid (comm) S ppid").
std::vector<pid_t> ZombieChildren(const std::vector<pid_t>& parents) {
    std::vector<pid_t> zombies;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string stat = ReadFile(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] != 'Z') {
            continue;
        }
        const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
        if (std::find(parents.begin(), parents.end(), parent) != parents.end()) {
            zombies.push_back(static_cast<pid_t>(std::atol(stat.c_str())));
        }
    }
    return zombies;
}

// Ends every process that carries `mark` by pid, SIGKILL shortly after SIGTERM, until none is
// left; reaps those that came to this process, but not `owned`, which their ChildProcess reaps.
void EndMarked(const std::string& mark, const std::vector<pid_t>& owned) {
    for (int round = 0; round < 5; ++round) {
        std::vector<pid_t> marked = WaylandDesktop::MarkedProcesses(mark);
        if (marked.empty()) {
            break;
        }
        // A child that ended before its parent is a zombie without an environment to read; it
        // comes to this process with its parent's end, to be reaped with the rest.
        const std::vector<pid_t> zombies = ZombieChildren(marked);
        marked.insert(marked.end(), zombies.begin(), zombies.end());
        for (const pid_t pid : marked) {
            ::kill(pid, SIGTERM);
        }
        WaitEnded(marked, Clock::now() + std::chrono::milliseconds(500));
        for (const pid_t pid : marked) {
            ::kill(pid, SIGKILL);
        }
        WaitEnded(marked, Clock::now() + std::chrono::seconds(2));
        // Orphans came to this process (a subreaper); reap those, while each ChildProcess
        // reaps its own below.
        for (const pid_t pid : marked) {
            if (std::find(owned.begin(), owned.end(), pid) == owned.end()) {
                ::waitpid(pid, nullptr, WNOHANG);
            }
        }
    }
}

// The file of a runtime directory that names the tests' process owning the desktop.
constexpr char kOwnerFile[] = "owner";

// The desktops whose tests' process died without ending them (a sanitizer's abort, a test
// runner's timeout): found by their runtime directories, in the form this code makes them,
// owned by the desktop's user and naming a tests' process that is gone. Every process that
// carries such a desktop's mark is ended, then its directory removed.
void EndAbandoned(uid_t owner) {
    std::error_code error;
    std::vector<fs::path> abandoned;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (name.size() != 23 || !name.starts_with("tamvirel-wayland-") ||
            !std::all_of(name.begin() + 17, name.end(), ::isalnum) ||
            ::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != owner) {
            continue;
        }
        const pid_t tests =
            static_cast<pid_t>(std::atol(ReadFile(entry.path() / kOwnerFile).c_str()));
        if (tests > 0 && ::kill(tests, 0) != 0 && errno == ESRCH) {
            abandoned.push_back(entry.path());
        }
    }
    for (const fs::path& dir : abandoned) {
        const std::string tests = ReadFile(dir / kOwnerFile);
        EndMarked(std::string(kMarkName) + "=" + tests + ":" + dir.string(), {});
        fs::remove_all(dir, error);
    }
}

// An XWayland that was killed leaves its lock (/tmp/.XN-lock, the server's pid in text) and its
// socket behind; those of the desktop's user whose server is gone are removed.
void RemoveStaleXLocks(uid_t owner) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (!name.starts_with(".X") || !name.ends_with("-lock") ||
            ::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != owner) {
            continue;
        }
        const pid_t server = static_cast<pid_t>(std::atol(ReadFile(entry.path()).c_str()));
        if (server <= 0 || (::kill(server, 0) != 0 && errno == ESRCH)) {
            const std::string number = name.substr(2, name.size() - 2 - 5);
            fs::remove(fs::path("/tmp/.X11-unix") / ("X" + number), error);
            fs::remove(entry.path(), error);
        }
    }
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// ---- The compositor's toplevel view ----

class ToplevelView {
  public:
    virtual ~ToplevelView() = default;
    // The titles as the compositor shows them now, after one bounded round trip.
    virtual std::vector<std::string> Titles() = 0;
    // The titles after the next change, or nullopt when none came before the deadline.
    virtual std::optional<std::vector<std::string>> NextChange(Clock::time_point deadline) = 0;
};

// The Wayland protocols' view, read by a client of the desktop's own user
// (toplevels_main.cpp): KWin offers its Plasma window management only to a client whose
// executable it can read in /proc, which a root process's is not.
class ProtocolView : public ToplevelView {
  public:
    explicit ProtocolView(std::unique_ptr<ChildProcess> reader) : reader_(std::move(reader)) {
        if (!Read("titles", Clock::now() + kCallBound)) {
            throw std::runtime_error("the toplevel reader did not start: " + reader_->Stderr());
        }
    }

    std::vector<std::string> Titles() override {
        const auto deadline = Clock::now() + kCallBound;
        reader_->WriteLine("sync");
        // Changes that came before the answer are read on the way.
        for (;;) {
            const auto line = Read(nullptr, deadline);
            if (!line) {
                throw std::runtime_error("the toplevel reader did not answer: " +
                                         reader_->Stderr());
            }
            if (line->kind == "synced") {
                return line->titles;
            }
        }
    }

    std::optional<std::vector<std::string>> NextChange(Clock::time_point deadline) override {
        const auto line = Read("titles", deadline);
        if (!line) {
            return std::nullopt;
        }
        return line->titles;
    }

  private:
    struct Line {
        std::string kind;
        std::vector<std::string> titles;
    };

    // The next line (of `kind`, when given), its titles decoded from "=hex".
    std::optional<Line> Read(const char* kind, Clock::time_point deadline) {
        for (;;) {
            const auto text = reader_->ReadLine(std::chrono::milliseconds(RemainingMs(deadline)));
            if (!text) {
                return std::nullopt;
            }
            Line line;
            std::istringstream words(*text);
            words >> line.kind;
            for (std::string word; words >> word;) {
                std::string title;
                for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
                    title += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
                }
                line.titles.push_back(std::move(title));
            }
            if (kind == nullptr || line.kind == kind) {
                return line;
            }
        }
    }

    std::unique_ptr<ChildProcess> reader_;
};

// GNOME Shell gives other clients no list of its windows; the tests' own extension
// (tests/support/gnome_observer/) exports Meta's tab list on the Shell's bus connection, and a
// Changed signal whenever it may have changed.
class ShellView : public ToplevelView {
  public:
    explicit ShellView(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
            sd_bus_match_signal(bus_, nullptr, nullptr, kPath, kInterface, "Changed", OnChanged,
                                this) < 0) {
            Close();
            throw std::runtime_error("cannot connect to the desktop's session bus " + address);
        }
        sd_bus_set_method_call_timeout(
            bus_, std::chrono::duration_cast<std::chrono::microseconds>(kCallBound).count());
    }
    ~ShellView() override { Close(); }

    // Empty when the Shell or its extension does not answer.
    std::optional<std::vector<std::string>> TryTitles() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int called = sd_bus_call_method(bus_, "org.gnome.Shell", kPath, kInterface,
                                              "WindowTitles", &error, &reply, "");
        last_error_ = error.message != nullptr ? error.message : "";
        sd_bus_error_free(&error);
        if (called < 0) {
            return std::nullopt;
        }
        char** strings = nullptr;
        const int read = sd_bus_message_read_strv(reply, &strings);
        sd_bus_message_unref(reply);
        if (read < 0) {
            return std::nullopt;
        }
        std::vector<std::string> titles;
        for (char** s = strings; s != nullptr && *s != nullptr; ++s) {
            titles.emplace_back(*s);
            std::free(*s);
        }
        std::free(strings);
        return titles;
    }

    std::vector<std::string> Titles() override {
        auto titles = TryTitles();
        if (!titles) {
            throw std::runtime_error("the Shell's test observer did not answer: " + last_error_);
        }
        return *titles;
    }

    std::optional<std::vector<std::string>> NextChange(Clock::time_point deadline) override {
        for (;;) {
            int processed = 0;
            while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (processed < 0) {
                return std::nullopt;
            }
            if (changed_) {
                changed_ = false;
                return Titles();
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0 || sd_bus_wait(bus_, left.count()) < 0) {
                return std::nullopt;
            }
        }
    }

  private:
    static constexpr char kPath[] = "/org/tamvirel/TestObserver";
    static constexpr char kInterface[] = "org.tamvirel.TestObserver";

    static int OnChanged(sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<ShellView*>(data)->changed_ = true;
        return 0;
    }

    void Close() {
        if (bus_ != nullptr) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
    }

    sd_bus* bus_ = nullptr;
    bool changed_ = false;
    std::string last_error_;
};

std::string ExtensionUuid(const fs::path& folder) {
    const auto metadata = nlohmann::json::parse(ReadFile(folder / "metadata.json"));
    return metadata.at("uuid").get<std::string>();
}

}  // namespace

struct WaylandDesktop::Processes {
    Account account;
    std::vector<std::unique_ptr<ChildProcess>> buses;
    std::unique_ptr<ChildProcess> compositor;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    std::unique_ptr<ToplevelView> view;
    std::string current_desktop;
    std::vector<std::string> extra_client_env;
    fs::path native_window;
    fs::path toplevels;
};

std::string CompositorName(Compositor compositor) {
    switch (compositor) {
        case Compositor::Kwin5:
            return "Kwin5";
        case Compositor::Kwin6:
            return "Kwin6";
        case Compositor::Gnome43:
            return "Gnome43";
        case Compositor::GnomeNew:
            return "GnomeNew";
        case Compositor::Gnome51:
            return "Gnome51";
        case Compositor::Sway17:
            return "Sway17";
        case Compositor::SwayNew:
            return "SwayNew";
        case Compositor::Labwc:
            return "Labwc";
    }
    return "Unknown";
}

std::vector<Compositor> AllCompositors() {
    return {Compositor::Kwin5,   Compositor::Kwin6,  Compositor::Gnome43, Compositor::GnomeNew,
            Compositor::Gnome51, Compositor::Sway17, Compositor::SwayNew, Compositor::Labwc};
}

namespace {

enum class Family { Kwin, Gnome, Sway, Labwc };

Family FamilyOf(Compositor compositor) {
    switch (compositor) {
        case Compositor::Kwin5:
        case Compositor::Kwin6:
            return Family::Kwin;
        case Compositor::Gnome43:
        case Compositor::GnomeNew:
        case Compositor::Gnome51:
            return Family::Gnome;
        case Compositor::Sway17:
        case Compositor::SwayNew:
            return Family::Sway;
        case Compositor::Labwc:
            break;
    }
    return Family::Labwc;
}

// The program that the compositor is, in /usr/bin of the host or of the root.
const char* Binary(Compositor compositor) {
    switch (FamilyOf(compositor)) {
        case Family::Kwin:
            return "kwin_wayland";
        case Family::Gnome:
            return "gnome-shell";
        case Family::Sway:
            return "sway";
        case Family::Labwc:
            break;
    }
    return "labwc";
}

bool FromNewerRoot(Compositor compositor) {
    return compositor != Compositor::Kwin5 && compositor != Compositor::Gnome43 &&
           compositor != Compositor::Sway17;
}

// The root of the newer Debian that the compositor runs from (scripts/wayland_root.sh builds
// both), complete once its stamp is there.
fs::path NewerRoot(Compositor compositor) {
    return compositor == Compositor::Gnome51 ? fs::path(TAMVIREL_WAYLAND_SID_ROOT)
                                             : fs::path(TAMVIREL_WAYLAND_ROOT);
}

// The test user's private session bus: any user may connect (root's tests and the test user's
// clients), its socket inside the 0700 runtime directory.
std::string BusConfig(const fs::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// What the compositor runs once its sockets are up: its environment, as it gives it to its
// clients, written NUL-separated where the tests read it (renamed into place whole).
std::string HookScript() {
    return "#!/bin/sh\n"
           "env -0 > \"$XDG_RUNTIME_DIR/session.env.part\" &&\n"
           "  exec mv \"$XDG_RUNTIME_DIR/session.env.part\" \"$XDG_RUNTIME_DIR/session.env\"\n";
}

// The first line of `log` that holds `before`, from there to the end of the line.
std::optional<std::string> LogValue(const std::string& log, const std::string& before,
                                    const std::string& until) {
    const std::size_t at = log.find(before);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = at + before.size();
    const std::size_t end = log.find_first_of(until, start);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return log.substr(start, end - start);
}

}  // namespace

std::optional<std::string> WaylandDesktop::Unavailable(Compositor compositor) {
    std::string why;
    if (!DesktopAccount(&why)) {
        return why;
    }
    if (FromNewerRoot(compositor)) {
        if (::geteuid() != 0) {
            return "entering the newer Debian's root needs root";
        }
        const fs::path root = NewerRoot(compositor);
        if (!fs::exists(root / ".tamvirel-root")) {
            return "no root of the newer Debian at " + root.string() +
                   " (scripts/wayland_root.sh builds it)";
        }
        for (const char* program : {Binary(compositor), "Xwayland"}) {
            if (!IsExecutable(root / "usr/bin" / program)) {
                return std::string(program) + " is not in the root at " + root.string();
            }
        }
    } else {
        for (const char* program : {Binary(compositor), "Xwayland"}) {
            if (!FindOnPath(program)) {
                return std::string(program) +
                       " is not installed (scripts/install-deps.sh installs it)";
            }
        }
    }
    // The desktop's bus and clients run on the host.
    for (const char* program : {"dbus-daemon", "xlogo", "xhost", "setpriv"}) {
        if (!FindOnPath(program)) {
            return std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
        }
    }
    return std::nullopt;
}

WaylandDesktop::WaylandDesktop(Compositor compositor, Options options)
    : compositor_(compositor), processes_(std::make_unique<Processes>()) {
    if (const auto why = Unavailable(compositor)) {
        throw std::runtime_error(*why);
    }
    const auto started = Clock::now();
    const auto deadline = started + kStartBound;
    Processes& p = *processes_;
    p.account = RequireAccount();
    KeepX11SocketDir();
    BecomeSubreaper();
    EndAbandoned(p.account.uid);

    char pattern[] = "/tmp/tamvirel-wayland-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    runtime_dir_ = pattern;
    // The mark names the tests' process that owns the desktop and its runtime directory, so
    // that a later desktop can end what a process that died left behind.
    mark_ = std::string(kMarkName) + "=" + std::to_string(::getpid()) + ":" + runtime_dir_.string();
    try {
        MakeUserDir(runtime_dir_, p.account);
        WriteFile(runtime_dir_ / kOwnerFile, std::to_string(::getpid()), kReadable);
        const fs::path home = runtime_dir_ / "home";
        MakeUserDir(home, p.account);

        // A clean environment for the desktop's own processes: nothing of a session the tests
        // may run in (DISPLAY, WAYLAND_DISPLAY, a bus) reaches them.
        std::vector<std::string> base = {mark_,
                                         "PATH=/usr/local/bin:/usr/bin:/bin",
                                         "HOME=" + home.string(),
                                         "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
                                         "LANG=C.UTF-8",
                                         "XDG_SESSION_TYPE=wayland"};

        auto start_bus = [&](const std::string& name) {
            const fs::path config = runtime_dir_ / (name + ".conf");
            WriteFile(config, BusConfig(runtime_dir_ / name), kReadable);
            ChildProcess::Options bus;
            bus.argv = AsUser(p.account, {"dbus-daemon", "--nofork",
                                          "--config-file=" + config.string(), "--print-address=1"});
            bus.env = base;
            bus.clean_environment = true;
            bus.pipe_stdout = true;
            bus.capture_stderr = true;
            p.buses.push_back(std::make_unique<ChildProcess>(bus));
            const auto address = p.buses.back()->ReadLine(kCallBound);
            if (!address || address->empty()) {
                throw std::runtime_error("the private bus did not start: " +
                                         p.buses.back()->Stderr());
            }
            return *address;
        };
        session_bus_ = start_bus("session-bus");
        base.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_bus_);

        // The tests' own programs, where the desktop's user can run them whatever the
        // permissions of the build tree.
        const fs::path bin = runtime_dir_ / "bin";
        fs::create_directories(bin);
        fs::permissions(bin, kRunnable);
        p.native_window = Runnable(TAMVIREL_NATIVE_WINDOW);
        p.toplevels = Runnable(TAMVIREL_TOPLEVELS);

        const fs::path hook = runtime_dir_ / "session-started";
        WriteFile(hook, HookScript(), kRunnable);

        ChildProcess::Options run;
        run.clean_environment = true;
        run.capture_stderr = true;
        run.stdout_to_stderr = true;
        run.env = base;
        const std::string size =
            std::to_string(options.width) + "x" + std::to_string(options.height);
        switch (FamilyOf(compositor)) {
            case Family::Kwin: {
                std::string kwin = "/usr/bin/kwin_wayland";
                if (!FromNewerRoot(compositor)) {
                    // Debian 12's binary carries cap_sys_resource, which this kind of machine
                    // does not grant: exec fails. A copy has none, and keeps the name KWin
                    // checks its own by. (The root's has its cap_sys_nice taken off when the
                    // root is built, so that KWin does not run real-time beside the tests.)
                    kwin = (bin / "kwin_wayland").string();
                    fs::copy_file(*FindOnPath("kwin_wayland"), kwin);
                    fs::permissions(kwin, kRunnable);
                }
                run.argv = {kwin,
                            "--virtual",
                            "--xwayland",
                            "--socket",
                            kSocketName,
                            "--width",
                            std::to_string(options.width),
                            "--height",
                            std::to_string(options.height),
                            "--no-lockscreen"};
                if (!options.kwin_global_shortcuts) {
                    run.argv.push_back("--no-global-shortcuts");
                }
                run.argv.push_back(hook.string());
                // QPainter compositing needs no GPU; the Plasma window management protocol is
                // otherwise offered only to Plasma's own programs.
                run.env.push_back("KWIN_COMPOSE=Q");
                run.env.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
                run.env.push_back("XDG_CURRENT_DESKTOP=KDE");
                p.current_desktop = "KDE";
                break;
            }
            case Family::Sway: {
                const fs::path config = runtime_dir_ / "sway.conf";
                // XWayland starts with sway, not on the first X client, so DISPLAY is ready
                // when the hook runs.
                WriteFile(config,
                          "xwayland force\n"
                          "output * resolution " +
                              size + "\nexec " + hook.string() + "\n",
                          kReadable);
                run.argv = {"sway", "-c", config.string()};
                run.env.push_back("WLR_BACKENDS=headless");
                run.env.push_back("WLR_RENDERER=pixman");
                run.env.push_back("WLR_LIBINPUT_NO_DEVICES=1");
                run.env.push_back("XDG_CURRENT_DESKTOP=sway");
                p.current_desktop = "sway";
                break;
            }
            case Family::Labwc: {
                // Its configuration folder (empty: the defaults) and its startup command.
                const fs::path config = runtime_dir_ / "labwc";
                fs::create_directories(config);
                fs::permissions(config, kRunnable);
                run.argv = {"labwc", "-C", config.string(), "-s", hook.string()};
                run.env.push_back("WLR_BACKENDS=headless");
                run.env.push_back("WLR_RENDERER=pixman");
                run.env.push_back("WLR_LIBINPUT_NO_DEVICES=1");
                run.env.push_back("XDG_CURRENT_DESKTOP=labwc:wlroots");
                p.current_desktop = "labwc:wlroots";
                break;
            }
            case Family::Gnome: {
                // Extensions and the settings that enable them, in the user's own folders; the
                // keyfile backend needs no dconf service, and `gsettings` of a client of this
                // desktop (GSETTINGS_BACKEND in its environment) writes the same file, which
                // the Shell watches.
                const fs::path extensions = home / ".local/share/gnome-shell/extensions";
                // The observer in the form this Shell loads: `imports` up to 44, ES modules after.
                std::vector<fs::path> folders = {
                    fs::path(TAMVIREL_GNOME_OBSERVER) /
                    (compositor == Compositor::Gnome43 ? "imports" : "modules")};
                folders.insert(folders.end(), options.gnome_extensions.begin(),
                               options.gnome_extensions.end());
                std::string enabled;
                for (const fs::path& folder : folders) {
                    const std::string uuid = ExtensionUuid(folder);
                    fs::create_directories(extensions / uuid);
                    fs::copy(folder, extensions / uuid,
                             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
                    enabled += (enabled.empty() ? "'" : ", '") + uuid + "'";
                }
                const fs::path keyfile = home / ".config/glib-2.0/settings/keyfile";
                fs::create_directories(keyfile.parent_path());
                WriteFile(keyfile, "[org/gnome/shell]\nenabled-extensions=[" + enabled + "]\n",
                          kReadable);
                for (const fs::path& dir : fs::recursive_directory_iterator(home)) {
                    Chown(dir, p.account);
                }
                Chown(keyfile, p.account);
                // The Shell wants a system bus too (logind, accounts); a second private one
                // answers that nothing is there.
                const std::string system_bus = start_bus("system-bus");
                run.argv = {"gnome-shell", "--headless",        "--wayland", "--wayland-display",
                            kSocketName,   "--virtual-monitor", size};
                run.env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + system_bus);
                run.env.push_back("GSETTINGS_BACKEND=keyfile");
                run.env.push_back("XDG_CURRENT_DESKTOP=GNOME");
                p.current_desktop = "GNOME";
                p.extra_client_env.push_back("GSETTINGS_BACKEND=keyfile");
                break;
            }
        }
        if (FromNewerRoot(compositor)) {
            // Inside the root, as the desktop's user, with the host's /proc, /sys, /dev and /tmp
            // (so the runtime directory and X's sockets are the same on both sides); the
            // script execs its way to the compositor, which keeps the pid started here.
            std::vector<std::string> argv = {
                "bash", TAMVIREL_IN_WAYLAND_ROOT, NewerRoot(compositor).string(),
                std::to_string(p.account.uid) + ":" + std::to_string(p.account.gid)};
            argv.insert(argv.end(), run.argv.begin(), run.argv.end());
            run.argv = std::move(argv);
        } else {
            run.argv = AsUser(p.account, run.argv);
        }
        p.compositor = std::make_unique<ChildProcess>(run);

        auto wait_for = [&](const std::function<bool()>& ready, const std::string& what) {
            // Files and log lines of another process: a short poll, bounded.
            while (!ready()) {
                if (!p.compositor->Running()) {
                    throw std::runtime_error(CompositorName(compositor) + " ended before " + what +
                                             ":\n" + Log());
                }
                if (Clock::now() >= deadline) {
                    throw std::runtime_error(CompositorName(compositor) + " did not come up (" +
                                             what + ") within the bound:\n" + Log());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };

        if (FamilyOf(compositor) == Family::Gnome) {
            // Mutter names its displays in its log; its XWayland's cookie is the newest
            // .mutter-Xwaylandauth.* of the runtime directory.
            std::optional<std::string> display;
            std::optional<std::string> socket;
            wait_for(
                [&] {
                    const std::string log = Log();
                    display = LogValue(log, "Using public X11 display ", ", \n");
                    socket = LogValue(log, "Using Wayland display name '", "'");
                    return display && socket;
                },
                "its displays");
            x_display_ = *display;
            wayland_display_ = *socket;
            auto newest = fs::file_time_type::min();
            for (const auto& entry : fs::directory_iterator(runtime_dir_)) {
                if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.") &&
                    entry.last_write_time() >= newest) {
                    newest = entry.last_write_time();
                    xauthority_ = entry.path().string();
                }
            }
        } else {
            const fs::path env_file = runtime_dir_ / "session.env";
            wait_for([&] { return fs::exists(env_file); }, "its session started");
            const std::string env = ReadFile(env_file);
            wayland_display_ = EntryValue(env, "WAYLAND_DISPLAY");
            x_display_ = EntryValue(env, "DISPLAY");
            xauthority_ = EntryValue(env, "XAUTHORITY");
            swaysock_ = EntryValue(env, "SWAYSOCK");
        }
        if (wayland_display_.empty() || x_display_.empty()) {
            throw std::runtime_error(CompositorName(compositor) +
                                     " gave no WAYLAND_DISPLAY or DISPLAY:\n" + Log());
        }

        // XWayland admits only the compositor's user; its user lets root's tests in.
        if (p.account.drop) {
            ChildProcess::Options xhost;
            xhost.argv = AsUser(p.account, {"xhost", "+si:localuser:root"});
            xhost.env = ClientEnvironment();
            xhost.capture_stderr = true;
            xhost.stdout_to_stderr = true;
            ChildProcess admit(xhost);
            const auto status = admit.Wait(std::chrono::milliseconds(RemainingMs(deadline)));
            if (status != 0) {
                throw std::runtime_error("xhost on " + CompositorName(compositor) +
                                         "'s XWayland failed: " + admit.Stderr() + "\n" + Log());
            }
        }

        if (FamilyOf(compositor) == Family::Sway || FamilyOf(compositor) == Family::Labwc) {
            // wlroots gives DISPLAY before its XWayland window manager has taken the root over:
            // a window mapped before then is never managed, so never a toplevel. The manager
            // names itself on the root (EWMH _NET_SUPPORTING_WM_CHECK) as it takes over.
            XObserver root(x_display_);
            root.Watch(root.root(), kRootEvents);
            if (!root.WaitForEvents(
                    [&] { return !root.Items(root.root(), "_NET_SUPPORTING_WM_CHECK").empty(); },
                    std::chrono::milliseconds(RemainingMs(deadline)))) {
                throw std::runtime_error(CompositorName(compositor) +
                                         "'s XWayland window manager did not start:\n" + Log());
            }
        }

        auto reader = [&](const char* protocol) {
            ChildProcess::Options options;
            options.argv = AsUser(p.account, {p.toplevels.string(), protocol});
            options.env = ClientEnvironment();
            options.pipe_stdin = true;
            options.pipe_stdout = true;
            options.capture_stderr = true;
            return std::make_unique<ProtocolView>(std::make_unique<ChildProcess>(options));
        };
        switch (compositor) {
            case Compositor::Kwin5:
            case Compositor::Kwin6:
                p.view = reader("plasma");
                break;
            case Compositor::Gnome43:
            case Compositor::GnomeNew:
            case Compositor::Gnome51: {
                auto view = std::make_unique<ShellView>(session_bus_);
                wait_for([&] { return view->TryTitles().has_value(); },
                         "its test observer answered");
                p.view = std::move(view);
                break;
            }
            default:
                p.view = reader("wlr");
                break;
        }
        start_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        End();
        throw;
    }
}

WaylandDesktop::~WaylandDesktop() {
    End();
}

void WaylandDesktop::End() {
    if (!processes_) {
        return;
    }
    Processes& p = *processes_;
    p.view.reset();
    // Compositors double-fork their children out of the session: every process that carries
    // the mark is ended by pid, SIGKILL shortly after SIGTERM, until none is left.
    std::vector<pid_t> owned;
    for (const auto* list : {&p.buses, &p.clients}) {
        for (const auto& child : *list) {
            owned.push_back(child->pid());
        }
    }
    if (p.compositor) {
        owned.push_back(p.compositor->pid());
    }
    EndMarked(mark_, owned);
    p.clients.clear();
    p.compositor.reset();
    p.buses.clear();
    RemoveStaleXLocks(p.account.uid);
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(runtime_dir_, ignored);
        runtime_dir_.clear();
    }
}

std::vector<pid_t> WaylandDesktop::MarkedProcesses(const std::string& mark) {
    std::vector<pid_t> pids;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid != self && HoldsEntry(ReadFile(entry.path() / "environ"), mark)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

uid_t WaylandDesktop::uid() const {
    return processes_->account.uid;
}
gid_t WaylandDesktop::gid() const {
    return processes_->account.gid;
}

std::vector<std::string> WaylandDesktop::ClientEnvironment() const {
    std::vector<std::string> env = {
        mark_,
        "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
        "HOME=" + (runtime_dir_ / "home").string(),
        "WAYLAND_DISPLAY=" + wayland_display_,
        "DISPLAY=" + x_display_,
        "DBUS_SESSION_BUS_ADDRESS=" + session_bus_,
        "XDG_SESSION_TYPE=wayland",
        "XDG_CURRENT_DESKTOP=" + processes_->current_desktop,
    };
    if (!xauthority_.empty()) {
        env.push_back("XAUTHORITY=" + xauthority_);
    }
    if (!swaysock_.empty()) {
        env.push_back("SWAYSOCK=" + swaysock_);
    }
    env.insert(env.end(), processes_->extra_client_env.begin(), processes_->extra_client_env.end());
    return env;
}

std::string WaylandDesktop::Runnable(const std::string& program) {
    const fs::path copy = runtime_dir_ / "bin" / fs::path(program).filename();
    if (!fs::exists(copy)) {
        fs::copy_file(program, copy);
        fs::permissions(copy, kRunnable);
    }
    return copy.string();
}

ChildProcess& WaylandDesktop::Start(ChildProcess::Options options) {
    std::vector<std::string> env = ClientEnvironment();
    for (const std::string& entry : options.env) {
        const std::string name = entry.substr(0, entry.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        env.push_back(entry);
    }
    options.env = std::move(env);
    // Variables of a session the tests run in that would send a client elsewhere.
    for (const char* name : {"XAUTHORITY", "SWAYSOCK", "WAYLAND_SOCKET", "GSETTINGS_BACKEND"}) {
        options.unset_env.push_back(name);
    }
    options.argv = AsUser(processes_->account, options.argv);
    processes_->clients.push_back(std::make_unique<ChildProcess>(std::move(options)));
    return *processes_->clients.back();
}

namespace {

bool Contains(const std::vector<std::string>& titles, const std::string& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

}  // namespace

ChildProcess& WaylandDesktop::StartNativeWindow(const std::string& title) {
    ChildProcess::Options options;
    options.argv = {processes_->native_window.string(), title};
    options.env = {"QT_QPA_PLATFORM=wayland"};
    options.capture_stderr = true;
    options.stdout_to_stderr = true;
    ChildProcess& client = Start(std::move(options));
    if (!WaitForToplevels([&](const auto& titles) { return Contains(titles, title); })) {
        throw std::runtime_error("the native window \"" + title + "\" did not appear on " +
                                 CompositorName(compositor_) + ": " + client.Stderr() + "\n" +
                                 Log());
    }
    return client;
}

ChildProcess& WaylandDesktop::StartXWaylandWindow(const std::string& title) {
    ChildProcess::Options options;
    options.argv = {"xlogo", "-title", title};
    options.capture_stderr = true;
    options.stdout_to_stderr = true;
    ChildProcess& client = Start(std::move(options));
    if (!WaitForToplevels([&](const auto& titles) { return Contains(titles, title); })) {
        throw std::runtime_error("the XWayland window \"" + title + "\" did not appear on " +
                                 CompositorName(compositor_) + ": " + client.Stderr() + "\n" +
                                 Log());
    }
    return client;
}

std::vector<std::string> WaylandDesktop::ToplevelTitles() {
    try {
        return processes_->view->Titles();
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
}

std::runtime_error WaylandDesktop::Failure(const std::string& what) {
    // A compositor that is being killed closes its sockets before it has ended: its clients see
    // it go first. Its end is waited for a moment, bounded.
    if (processes_->compositor->Wait(std::chrono::seconds(2))) {
        return std::runtime_error(CompositorName(compositor_) + " ended during the test (" + what +
                                  "):\n" + Log());
    }
    return std::runtime_error(what + "\n" + Log());
}

bool WaylandDesktop::WaitForToplevels(
    const std::function<bool(const std::vector<std::string>&)>& condition,
    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (condition(ToplevelTitles())) {
        return true;
    }
    while (const auto titles = processes_->view->NextChange(deadline)) {
        if (condition(*titles)) {
            return true;
        }
    }
    // A view that broke before the deadline, or a compositor gone, is the desktop's failure.
    if (Clock::now() < deadline || !Alive()) {
        throw Failure("while waiting for its toplevels");
    }
    return false;
}

pid_t WaylandDesktop::compositor_pid() const {
    return processes_->compositor->pid();
}

bool WaylandDesktop::Alive() {
    return processes_->compositor && processes_->compositor->Running();
}

std::string WaylandDesktop::Log() const {
    return processes_->compositor ? processes_->compositor->Stderr() : std::string();
}

}  // namespace tamvirel::testing
