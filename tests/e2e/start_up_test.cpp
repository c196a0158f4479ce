// The program's start-up and its own windows, with the real program on a private X desktop: the
// displays it cannot open, Qt's options it is not to take, the place it opens at (on a dense
// screen too), and its application windows under a manager.
#include "platform/xcb/atoms.h"
#include "platform/xcb/reply.h"
#include "support/test_desktop.h"

#include <QImage>
#include <QString>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tamvirel::testing {
namespace {

using namespace std::chrono_literals;

// Every program started here runs without XDG_RUNTIME_DIR (as root without a session, in CI),
// where Qt has a warning of its own to give.
const char kNoRuntimeDir[] = "XDG_RUNTIME_DIR=";

// A display that accepts connections and never answers them: a listening socket, never
// accepted from, where xcb on Linux looks first for display :N (the abstract UNIX socket
// "/tmp/.X11-unix/XN"). The display's lock file is taken as an X server takes it, so that no
// server starts on that number meanwhile; a number in use, by a lock or a socket, is passed over.
class SilentDisplay {
  public:
    SilentDisplay() {
        for (int number = 1000; number < 3000 && name_.empty(); ++number) {
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const int lock_fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (lock_fd < 0) {
                continue;
            }
            char pid[16];
            const int length =
                std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(lock_fd, pid, static_cast<std::size_t>(length)) == length;
            ::close(lock_fd);
            const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto size =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (written && socket_fd >= 0 &&
                ::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                ::listen(socket_fd, 8) == 0) {
                socket_ = socket_fd;
                lock_ = lock;
                name_ = ":" + std::to_string(number);
            } else {
                if (socket_fd >= 0) {
                    ::close(socket_fd);
                }
                ::unlink(lock.c_str());
            }
        }
        if (name_.empty()) {
            throw std::runtime_error("no display number free for a silent display");
        }
    }
    ~SilentDisplay() {
        ::close(socket_);
        ::unlink(lock_.c_str());
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    const std::string& name() const { return name_; }

  private:
    int socket_ = -1;
    std::string lock_;
    std::string name_;
};

// A display the program cannot open: what DISPLAY is set to is made by `display`, which may start
// what the case needs and keep it in `keep`.
struct StartUpFailureCase {
    const char* name;
    std::function<std::string(std::vector<std::shared_ptr<void>>& keep)> display;
    // XAUTHORITY, and what the line then says of it.
    const char* authority = nullptr;
    const char* said_of_it = nullptr;
};

void PrintTo(const StartUpFailureCase& c, std::ostream* out) {
    *out << c.name;
}

const StartUpFailureCase kStartUpFailures[] = {
    {"NoDisplayNamed", [](auto&) { return std::string(); }},
    {"NoServerOnTheDisplay", [](auto&) { return std::string(":65000"); }},
    // xcb connects to a server that lacks the screen, and Qt used to abort there.
    {"AScreenTheServerLacksDoesNotAbort",
     [](auto& keep) {
         auto server = std::make_shared<XServer>();
         keep.push_back(server);
         return server->display() + ".1";
     }},
    // xcb waits for the server's answer without limit: the program used to hang for ever.
    {"ADisplayThatNeverAnswersIsGivenUp",
     [](auto& keep) {
         auto display = std::make_shared<SilentDisplay>();
         keep.push_back(display);
         return display->name();
     }},
    // Xlib read the device without end, and the line said nothing of it after 10 seconds.
    {"ABadAuthorityFileIsNamed",
     [](auto& keep) {
         auto server = std::make_shared<XServer>();
         keep.push_back(server);
         return server->display();
     },
     "/dev/zero", "(XAUTHORITY \"/dev/zero\" is not a regular file)"},
};

class StartUpFailure : public ::testing::TestWithParam<StartUpFailureCase> {};

TEST_P(StartUpFailure, SaysSoInOneLineOfItsOwnAndExitsWithStatus1) {
    std::vector<std::shared_ptr<void>> keep;
    const std::string display = GetParam().display(keep);
    std::vector<std::string> env = {"DISPLAY=" + display, kNoRuntimeDir};
    if (GetParam().authority != nullptr) {
        env.push_back(std::string("XAUTHORITY=") + GetParam().authority);
    }
    ChildProcess program({.argv = {TAMVIREL_PROGRAM}, .env = env, .capture_stderr = true});
    // The program gives a silent display 10 seconds; more is left for a busy machine.
    const std::optional<int> status = program.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running on " << display;
    EXPECT_EQ(*status, 1);
    EXPECT_FALSE(program.DumpedCore());
    const std::string said = program.Stderr();
    EXPECT_EQ(said.rfind("tamvirel: cannot open the X display", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    if (GetParam().said_of_it != nullptr) {
        EXPECT_NE(said.find(GetParam().said_of_it), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, StartUpFailure, ::testing::ValuesIn(kStartUpFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The program on the tests' desktop, with a person at it.
class ProgramOnDesktop {
  protected:
    explicit ProgramOnDesktop(Manager manager)
        : desktop_(manager), observer_(desktop_.observer()), user_(desktop_.user()) {}

    // Starts build/tamvirel with `args`, and without XDG_RUNTIME_DIR, and waits for its main
    // window.
    void StartProgram(std::vector<std::string> args = {}) {
        const bool started = desktop_.StartProgram(std::move(args), {kNoRuntimeDir});
        program_ = &desktop_.program();
        ASSERT_TRUE(started) << "no main window: " << program_->Stderr();
    }

    // The main window's outer window: the manager's frame, or the window itself without one.
    std::uint32_t Outer() {
        return desktop_.Managed() ? observer_.Parent(user_.MainWindow()) : user_.MainWindow();
    }
    // Where the outer window is, 0,0 when it is gone.
    XObserver::Geometry OuterGeometry() {
        return observer_.GeometryOf(Outer()).value_or(XObserver::Geometry{});
    }

    // Waits until the outer window is at the designed place, 70,60, in screen pixels.
    bool AtDesignedPlace() {
        return XObserver::WaitUntil([&] {
            const XObserver::Geometry g = OuterGeometry();
            return g.x == 70 && g.y == 60;
        });
    }

    // Expects the program to end with status 0, having written nothing at all to stderr.
    void ExpectNormalEndInSilence() {
        desktop_.ExpectNormalEnd();
        EXPECT_EQ(program_->Stderr(), "");
    }

    TestDesktop desktop_;
    XObserver& observer_;
    DesktopUser& user_;
    ChildProcess* program_ = nullptr;
};

// Options that Qt takes from its command line, with what they would change. The program has no
// command line: each of them used to reach Qt.
struct QtOptionCase {
    const char* name;
    std::vector<std::string> args;  // "{other}" stands for a second display, "{qss}" a style sheet
};

void PrintTo(const QtOptionCase& c, std::ostream* out) {
    *out << c.name;
}

const QtOptionCase kQtOptions[] = {
    // Opened the window on the other display while the list showed the first one's windows.
    {"DisplayDoesNotMoveTheWindowToAnotherDisplay", {"-display", "{other}"}},
    {"WindowTitleDoesNotChangeTheCaption", {"-qwindowtitle", "Idegen cím"}},
    {"WindowGeometryDoesNotMoveOrResizeTheWindow", {"-qwindowgeometry", "300x200+500+400"}},
    // The style sheet gives every scroll area, the form among them, a larger least size.
    {"StyleSheetIsNotRead", {"-stylesheet", "{qss}"}},
};

class QtOption : public ProgramOnDesktop, public ::testing::TestWithParam<QtOptionCase> {
  protected:
    QtOption() : ProgramOnDesktop(Manager::Openbox) {}
};

TEST_P(QtOption, DoesNotReachQt) {
    XServer other;
    XObserver other_observer(other.display());
    const std::filesystem::path qss = std::filesystem::temp_directory_path() /
                                      ("tamvirel-" + std::to_string(::getpid()) + ".qss");
    std::ofstream(qss) << "QScrollArea { min-width: 1000px; min-height: 900px; }\n";
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "{other}") {
            arg = other.display();
        } else if (arg == "{qss}") {
            arg = qss.string();
        }
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram(args));
    std::filesystem::remove(qss);
    // Found by its caption, at the designed size (FindMainWindow), and at the designed place, on
    // the display DISPLAY names; none on the other.
    EXPECT_EQ(user_.TextHeight(), 13);
    EXPECT_TRUE(AtDesignedPlace());
    EXPECT_TRUE(other_observer.FindByTitle(MainCaption).empty());
    // Its own window is among those it lists: hiding it through its line hides it.
    user_.List(Input::Keyboard);
    user_.FocusByTab(Control::ListBox1);
    user_.PressKeys({"End"});  // "Tamvirel v0.9" sorts last on this desktop
    user_.Hide(Input::Keyboard);
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer_.GetMapState(user_.MainWindow()) == XObserver::MapState::Unmapped;
    })) << program_->Stderr();
    observer_.RequestClose(user_.MainWindow());
    ExpectNormalEndInSilence();
}

INSTANTIATE_TEST_SUITE_P(Options, QtOption, ::testing::ValuesIn(kQtOptions),
                         [](const auto& info) { return std::string(info.param.name); });

class DenseScreen : public ProgramOnDesktop, public ::testing::TestWithParam<Manager> {
  protected:
    DenseScreen() : ProgramOnDesktop(GetParam()) {}
};

// With Qt's device-pixel scaling, Xft.dpi 144 used to put the window at 105,90.
TEST_P(DenseScreen, OpensAtItsDesignedPlaceInScreenPixelsAndScalesItsSize) {
    // The resolution that Qt reads from the X resources, as a desktop's settings leave it.
    xcb_connection_t* c = observer_.connection();
    const std::string resources = "Xft.dpi:\t144\n";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, observer_.root(), XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(resources.size()),
                        resources.data());
    xcb_flush(c);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // The font is half as tall again as at 96 pixels per inch, and every size with it.
    EXPECT_GE(user_.TextHeight(), 19);
    EXPECT_TRUE(AtDesignedPlace()) << OuterGeometry().x << "," << OuterGeometry().y;
    observer_.RequestClose(user_.MainWindow());
    ExpectNormalEndInSilence();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DenseScreen, ::testing::Values(Manager::None, Manager::Openbox),
                         DesktopName);

// The windows that the program has beside its main window, by the titles they bear.
struct OwnWindowCase {
    const char* name;
    const char* title;
};

void PrintTo(const OwnWindowCase& c, std::ostream* out) {
    *out << c.name;
}

const OwnWindowCase kOwnWindows[] = {
    {"ApplicationWindow", "tamvirel"},
    {"QtSelectionOwner", "Qt Selection Owner for tamvirel"},
};

class OwnWindow : public ProgramOnDesktop, public ::testing::TestWithParam<OwnWindowCase> {
  protected:
    OwnWindow() : ProgramOnDesktop(Manager::Openbox) {}
};

class ApplicationWindow : public ProgramOnDesktop, public ::testing::Test {
  protected:
    ApplicationWindow() : ProgramOnDesktop(Manager::Openbox) {}
};

// Qt's client leader used to be a second window bearing the application title.
TEST_F(ApplicationWindow, IsOneWindowThatLeadsTheMainWindowAndIsNeverShown) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::vector<std::uint32_t> titled = observer_.FindByTitle("tamvirel");
    ASSERT_EQ(titled.size(), 1u);
    EXPECT_EQ(observer_.WindowProperty(user_.MainWindow(), "WM_CLIENT_LEADER"), titled.front());
    EXPECT_NE(observer_.GetMapState(titled.front()), XObserver::MapState::Viewable);
    observer_.RequestClose(user_.MainWindow());
    ExpectNormalEndInSilence();
}

// Shown and then closed under openbox, the window used to make openbox kill the program's
// connection: the program said it had lost the display and exited with status 1.
TEST_P(OwnWindow, ClosedByTheManagerEndsTheProgramAsTheMainWindowDoes) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::vector<std::uint32_t> titled = observer_.FindByTitle(GetParam().title);
    ASSERT_EQ(titled.size(), 1u);
    const std::uint32_t window = titled.front();
    user_.XDoTool({"windowmap", "--sync", std::to_string(window)});
    ASSERT_TRUE(XObserver::WaitUntil([&] { return observer_.InClientList(window); }));
    observer_.AskManagerToClose(window);
    ExpectNormalEndInSilence();
}

// The program under openbox, from its start to its end.
class ProgramTest : public ProgramOnDesktop, public ::testing::Test {
  protected:
    ProgramTest() : ProgramOnDesktop(Manager::Openbox) {}
};

// It opens at its designed place, lists another client's window and hides it; the window stays
// hidden after the program has ended.
TEST_F(ProgramTest, OpensItsCaptionedWindowAtItsPlaceAndListsAnotherClientsWindow) {
    // Sorts before every window of the program and of the manager.
    const std::uint32_t other = desktop_.CreateShown("0 Másik ablak ő");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const std::uint32_t main = user_.MainWindow();

    // The frame drawn by the manager sits at the designed place.
    ASSERT_NE(Outer(), observer_.root());
    ASSERT_TRUE(AtDesignedPlace()) << OuterGeometry().x << "," << OuterGeometry().y;

    // The application's own window exists, bears the application title and is never shown.
    bool own_found = false;
    for (std::uint32_t w : observer_.FindByTitle("tamvirel")) {
        own_found = true;
        EXPECT_NE(observer_.GetMapState(w), XObserver::MapState::Viewable);
    }
    EXPECT_TRUE(own_found);

    // "Programok listázása" by mouse, then by keyboard alone: Tab to the list, Down selects its
    // first line (the other client's window), Tab to "Eltüntet", Space presses it.
    user_.List(Input::Mouse);
    user_.XDoTool({"key", "--delay", "20", "Tab", "Down", "Tab", "space"});
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer_.GetMapState(other) == XObserver::MapState::Unmapped;
    })) << program_->Stderr();
    EXPECT_TRUE(program_->Running());

    // Closing the main window ends the program; the hidden window stays hidden.
    observer_.RequestClose(main);
    desktop_.ExpectNormalEnd();
    EXPECT_EQ(observer_.GetMapState(other), XObserver::MapState::Unmapped);
}

// The pictures of the program's icon that the package installs, by size: the PNGs rendered into
// the build tree, as 32-bit ARGB pixels in the order of _NET_WM_ICON (EWMH 5.9).
std::map<int, std::vector<std::uint32_t>> InstalledIcons() {
    std::map<int, std::vector<std::uint32_t>> icons;
    for (const auto& entry : std::filesystem::directory_iterator(TAMVIREL_ICON_DIR)) {
        // Qt holds a window icon's pictures premultiplied by their alpha, as a pixmap does,
        // before it writes them out plain: semi-transparent pixels come back rounded that way.
        const QImage image =
            QImage(QString::fromStdString((entry.path() / "tamvirel.png").string()))
                .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .convertToFormat(QImage::Format_ARGB32);
        std::vector<std::uint32_t>& pixels = icons[image.width()];
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            pixels.insert(pixels.end(), line, line + image.width());
        }
    }
    return icons;
}

// The program's window had no icon (_NET_WM_ICON), so panels and switchers showed a generic one.
// Now it carries the installed pictures, every size of them, as X reads them.
TEST_F(ProgramTest, ItsWindowCarriesItsIconAtEverySizeThePackageInstalls) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    xcb_connection_t* c = observer_.connection();
    const xcb_atom_t atom = xcb::InternAtom(c, "_NET_WM_ICON");
    ASSERT_NE(atom, xcb_atom_t{XCB_ATOM_NONE});
    const auto icon = xcb::Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, user_.MainWindow(), atom, XCB_ATOM_CARDINAL, 0, 1u << 22),
        nullptr));
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->bytes_after, 0u);
    // width, height, then width * height pixels, for each picture.
    const std::span<const std::uint32_t> items = xcb::Items32(*icon);
    std::map<int, std::vector<std::uint32_t>> carried;
    for (std::size_t at = 0; at + 2 <= items.size();) {
        const std::uint32_t width = items[at];
        const std::uint32_t height = items[at + 1];
        ASSERT_EQ(width, height);
        ASSERT_LE(width, 4096u);
        ASSERT_LE(at + 2 + std::size_t{width} * height, items.size());
        carried[static_cast<int>(width)].assign(items.begin() + at + 2,
                                                items.begin() + at + 2 + width * height);
        at += 2 + std::size_t{width} * height;
    }
    const std::map<int, std::vector<std::uint32_t>> installed = InstalledIcons();
    ASSERT_FALSE(installed.empty());
    std::string sizes;
    for (const auto& [size, pixels] : carried) {
        sizes += std::to_string(size) + " ";
    }
    ASSERT_EQ(carried.size(), installed.size()) << "sizes carried: " << sizes;
    for (const auto& [size, pixels] : installed) {
        ASSERT_TRUE(carried.contains(size)) << size << " missing; sizes carried: " << sizes;
        EXPECT_TRUE(carried.at(size) == pixels) << "the " << size << " px picture differs";
    }
    observer_.RequestClose(user_.MainWindow());
    ExpectNormalEndInSilence();
}

INSTANTIATE_TEST_SUITE_P(Windows, OwnWindow, ::testing::ValuesIn(kOwnWindows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvirel::testing
