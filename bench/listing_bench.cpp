// Benchmarks of the listing on a private X desktop: the X server's floor, and the listing as the
// user gets it, without and under a window manager, with the listing's peak memory.
#include "Unit1.h"
#include "platform/x11/xcb_window_manager.h"
#include "platform/xcb/atoms.h"
#include "platform/xcb/reply.h"
#include "support/child_process.h"
#include "support/test_desktop.h"
#include "support/x_observer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QScrollBar>
#include <xcb/xcb.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <valgrind/callgrind.h>
#include <vector>

namespace tamvirel {
namespace {

using testing::ChildProcess;
using testing::Manager;
using testing::TestDesktop;
using testing::XObserver;
using x11::XcbWindowManager;

using Clock = std::chrono::steady_clock;

// The window counts of the unmanaged cases, of those whose windows have WM_NAME only, and of the
// managed ones (the manager's own cost grows first).
constexpr long kCounts[] = {100, 1'000, 10'000, 100'000};
constexpr long kWmNameCounts[] = {10'000};
constexpr long kManagedCounts[] = {100, 1'000};

// Titles prefix0 ... prefixN-1, every third one in Hungarian beyond ASCII: enumerated in creation
// order, which is not their sorted order.
constexpr const char* kTitlePrefix = "Dokumentum ";
constexpr const char* kHungarianPrefix = "Sz\xC3\xA1mla \xE2\x80\x93 \xC5\x91szi \xC3\xBCgyek ";

// A title is read in as many 32-bit units as the listing keeps bytes, and a little more.
constexpr std::uint32_t kTitleUnits = 64;

// How long the view may take to show a listing before the case is called broken.
constexpr auto kViewTimeout = std::chrono::seconds(60);

// Counts the instructions of one timed iteration when the benchmark runs under callgrind with
// --collect-atstart=no (as scripts/bench.sh runs it); outside valgrind it does nothing.
class CountedIteration {
  public:
    CountedIteration() { CALLGRIND_TOGGLE_COLLECT; }
    ~CountedIteration() { CALLGRIND_TOGGLE_COLLECT; }
    CountedIteration(const CountedIteration&) = delete;
    CountedIteration& operator=(const CountedIteration&) = delete;
};

// The application of the benchmark process, on Qt's offscreen platform: the view is laid out
// and painted as on a screen, and Qt's own windows stay off the X desktop being listed.
forms::TApplication* application = nullptr;

// The desktops of the cases: windows titled as toolkits title them (_NET_WM_NAME and WM_NAME),
// windows with WM_NAME only, and toolkit windows mapped and managed by openbox.
enum class Kind { Toolkit, WmNameOnly, Managed };

// The tests' desktop (under openbox when managed) whose window client holds `count` titled
// top-level windows, mapped when managed so that the manager takes them all.
class Desktop {
  public:
    Desktop(long count, Kind kind)
        : desktop_(kind == Kind::Managed ? Manager::Openbox : Manager::None) {
        const bool managed = kind == Kind::Managed;
        if (kind == Kind::WmNameOnly) {
            desktop_.client().CreateMany(count, kTitlePrefix, false);
        } else {
            desktop_.client().CreateManyLikeToolkits(count, kTitlePrefix, kHungarianPrefix,
                                                     managed);
        }
        if (managed) {
            const bool all_managed = XObserver::WaitUntil(
                [&] {
                    return desktop_.observer().ClientList().size() >=
                           static_cast<std::size_t>(count);
                },
                std::chrono::seconds(120));
            if (!all_managed) {
                throw std::runtime_error("openbox did not manage every window");
            }
        }
    }

    const std::string& display() const { return desktop_.display(); }

  private:
    TestDesktop desktop_;
};

// What the list view showed at a paint: the model's lines (without the list's own flush of
// pending lines) and the range of its scroll bar, which the view sets once it has laid them out.
struct Shown {
    int rows = -1;
    int scroll_maximum = -1;
    bool operator==(const Shown&) const = default;
};

// Remembers what the list view showed at its latest paint.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(forms::TListBox& list) : list_(list) {
        list.viewport()->installEventFilter(this);
    }

    // Forgets the paints seen so far.
    void Reset() { latest_.reset(); }
    const std::optional<Shown>& Latest() const { return latest_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            latest_ = Shown{list_.model()->rowCount(), list_.verticalScrollBar()->maximum()};
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    forms::TListBox& list_;
    std::optional<Shown> latest_;
};

// The main window on a desktop's window manager, shown, with a watch on its list's paints.
struct Window {
    explicit Window(const std::string& display) : manager(XcbWindowManager::Open(display.c_str())) {
        if (manager == nullptr) {
            throw std::runtime_error("cannot open " + display);
        }
        form = std::make_unique<TForm1>(*application, *manager);
        watch = std::make_unique<PaintWatch>(*form->ListBox1);
        form->Show();
        QCoreApplication::processEvents();
    }

    // Presses "Programok listázása" and returns once the view has painted `expected`; nullopt
    // when it has not within kViewTimeout.
    std::optional<Shown> List(const Shown& expected) {
        watch->Reset();
        form->Button1Click();
        const auto deadline = Clock::now() + kViewTimeout;
        for (;;) {
            QCoreApplication::processEvents();
            if (watch->Latest() == expected) {
                return expected;
            }
            if (Clock::now() > deadline) {
                return std::nullopt;
            }
        }
    }

    // Presses "Programok listázása", lets every event the listing caused be handled, and
    // returns what the view showed last: what each later listing of the same windows is to show.
    std::optional<Shown> ListAndSettle() {
        watch->Reset();
        form->Button1Click();
        const int rows = form->ListBox1->Count();
        const auto deadline = Clock::now() + kViewTimeout;
        while (!watch->Latest() || watch->Latest()->rows != rows) {
            QCoreApplication::processEvents();
            if (Clock::now() > deadline) {
                return std::nullopt;
            }
        }
        // Layouts and repaints the first paint set off (a few passes of the loop settle them).
        for (int pass = 0; pass < 10; ++pass) {
            QCoreApplication::processEvents();
        }
        return watch->Latest();
    }

    std::unique_ptr<XcbWindowManager> manager;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<PaintWatch> watch;
};

// The desktop (and window) of the cases that are running: the floor and the listing of one kind
// and size share it, and it is replaced when a case of another kind or size starts.
struct Case {
    std::string name;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Window> window;
    Shown shown;  // what the view shows after each listing
    int lines = 0;
    // The listing's memory, measured in a process of its own (KiB).
    long idle_kib = 0;
    long peak_above_idle_kib = 0;
    long retained_above_idle_kib = 0;
};

std::unique_ptr<Case> current;

Case& CaseFor(Kind kind, const benchmark::State& state) {
    const std::string name =
        std::to_string(static_cast<int>(kind)) + "/" + std::to_string(state.range(0));
    if (current == nullptr || current->name != name) {
        // The old desktop goes first: two of 100,000 windows would compete for the machine.
        current.reset();
        auto fresh = std::make_unique<Case>();
        fresh->name = name;
        fresh->desktop = std::make_unique<Desktop>(state.range(0), kind);
        current = std::move(fresh);
    }
    return *current;
}

// The VmRSS or VmHWM line of /proc/self/status, in KiB.
long StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// The CPU time (user and system, in milliseconds) used so far by this process's child running
// `program` (Xvfb, openbox), -1 when there is none: the X server's own share of a case's work.
double ChildCpuMs(const char* program) {
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const pid_t self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ... utime stime: fields 14 and 15 (proc(5)).
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            line.substr(open + 1, close - open - 1) != program) {
            continue;
        }
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        long ppid = 0;
        fields >> field >> ppid;
        if (ppid != self) {
            continue;
        }
        for (int i = 4; i < 14; ++i) {
            fields >> field;
        }
        long utime = 0;
        long stime = 0;
        fields >> utime >> stime;
        return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(ticks_per_second);
    }
    return -1;
}

// Reports the X server's (and the manager's) CPU time per iteration of the timed loop.
class ServerCpu {
  public:
    ServerCpu() : server_(ChildCpuMs("Xvfb")), manager_(ChildCpuMs("openbox")) {}

    void Report(benchmark::State& state) const {
        const double iterations =
            static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["xvfb_cpu_ms"] = (ChildCpuMs("Xvfb") - server_) / iterations;
        if (manager_ >= 0) {
            state.counters["openbox_cpu_ms"] = (ChildCpuMs("openbox") - manager_) / iterations;
        }
    }

  private:
    double server_;
    double manager_;
};

// Runs this program as a memory probe on `display`: a fresh process measures its idle memory
// with the main window shown, then one listing's peak and what it keeps.
void ProbeMemory(Case& the_case) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        throw std::runtime_error("cannot find this program");
    }
    self[length] = '\0';
    ChildProcess::Options options;
    options.argv = {self, "--memory-probe", the_case.desktop->display()};
    options.pipe_stdout = true;
    // Qt's start-up notes are not the benchmark's output.
    options.capture_stderr = true;
    ChildProcess probe(options);
    const std::optional<std::string> line = probe.ReadLine(std::chrono::minutes(3));
    long lines = -1;
    std::istringstream(line.value_or("")) >> the_case.idle_kib >> the_case.peak_above_idle_kib >>
        the_case.retained_above_idle_kib >> lines;
    if (lines != the_case.lines) {
        throw std::runtime_error("the memory probe listed " + std::to_string(lines) + " lines");
    }
}

// The floor: the least that the same answer needs. One QueryTree of the root (and, managed, the
// manager's _NET_CLIENT_LIST with it), then the title of every root child (and every client),
// all asked for before the first reply is read, and the replies read, on a connection of its
// own. `title` is _NET_WM_NAME, or WM_NAME for windows that have only that.
void Floor(benchmark::State& state, Kind kind) {
    Case& the_case = CaseFor(kind, state);
    xcb_connection_t* xcb = xcb_connect(the_case.desktop->display().c_str(), nullptr);
    if (xcb_connection_has_error(xcb)) {
        xcb_disconnect(xcb);
        state.SkipWithError("cannot connect");
        return;
    }
    const xcb::Atoms atoms(xcb);
    const bool net_name = kind != Kind::WmNameOnly;
    const xcb_atom_t title = net_name ? atoms[xcb::AtomNetWmName] : xcb_atom_t{XCB_ATOM_WM_NAME};
    const xcb_atom_t type =
        net_name ? atoms[xcb::AtomUtf8String] : xcb_atom_t{XCB_GET_PROPERTY_TYPE_ANY};
    const xcb_atom_t client_list = atoms[xcb::AtomNetClientList];
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
    long titled = 0;
    std::vector<xcb_window_t> windows;
    std::vector<xcb_get_property_cookie_t> cookies;
    const ServerCpu server_cpu;
    for (auto _ : state) {
        const CountedIteration counted;
        titled = 0;
        const xcb_query_tree_cookie_t tree_cookie = xcb_query_tree(xcb, root);
        const xcb_get_property_cookie_t clients_cookie =
            xcb_get_property(xcb, 0, root, client_list, XCB_ATOM_WINDOW, 0, 1u << 20);
        xcb::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb, tree_cookie, nullptr));
        xcb::Reply<xcb_get_property_reply_t> clients(
            xcb_get_property_reply(xcb, clients_cookie, nullptr));
        if (tree == nullptr) {
            break;
        }
        const std::span<const xcb_window_t> children = xcb::Children(*tree);
        windows.assign(children.begin(), children.end());
        if (kind == Kind::Managed) {
            const std::span<const std::uint32_t> ids = xcb::Items32(clients.get());
            windows.insert(windows.end(), ids.begin(), ids.end());
        }
        cookies.clear();
        for (const xcb_window_t window : windows) {
            cookies.push_back(xcb_get_property(xcb, 0, window, title, type, 0, kTitleUnits));
        }
        for (const xcb_get_property_cookie_t cookie : cookies) {
            xcb::Reply<xcb_get_property_reply_t> reply(
                xcb_get_property_reply(xcb, cookie, nullptr));
            if (reply != nullptr && xcb_get_property_value_length(reply.get()) > 0) {
                ++titled;
            }
        }
    }
    xcb_disconnect(xcb);
    if (titled < state.range(0)) {
        state.SkipWithError(("read " + std::to_string(titled) + " titles").c_str());
        return;
    }
    state.counters["windows"] = static_cast<double>(titled);
    server_cpu.Report(state);
}

// `wmctrl -l` on the same desktop, as a person would list its windows from a terminal: the
// program's start-up included, as it is part of what that person waits for.
void Wmctrl(benchmark::State& state) {
    Case& the_case = CaseFor(Kind::Managed, state);
    const ServerCpu server_cpu;
    for (auto _ : state) {
        ChildProcess wmctrl({.argv = {"wmctrl", "-l"},
                             .env = {"DISPLAY=" + the_case.desktop->display()},
                             .capture_stderr = true,
                             .stdout_to_stderr = true});
        if (wmctrl.Wait(std::chrono::seconds(60)) != 0) {
            state.SkipWithError("wmctrl -l failed");
            return;
        }
    }
    server_cpu.Report(state);
}

// The listing as the user gets it: Button1Click on the main window, from emptying the list to
// the view having painted every line.
void Listing(benchmark::State& state, Kind kind) {
    Case& the_case = CaseFor(kind, state);
    if (the_case.window == nullptr) {
        the_case.window = std::make_unique<Window>(the_case.desktop->display());
        // A first listing, untimed, finds how many lines there are (under a manager, its own
        // windows are listed too) and warms the caches the way any earlier listing would.
        the_case.shown = the_case.window->ListAndSettle().value_or(Shown{});
        the_case.lines = the_case.shown.rows;
        if (the_case.lines < state.range(0)) {
            the_case.window.reset();
            state.SkipWithError(("listed " + std::to_string(the_case.lines) + " lines").c_str());
            return;
        }
        ProbeMemory(the_case);
    }
    Window& window = *the_case.window;
    const ServerCpu server_cpu;
    for (auto _ : state) {
        const CountedIteration counted;
        if (!window.List(the_case.shown)) {
            state.SkipWithError("the view did not show the listing");
            return;
        }
    }
    server_cpu.Report(state);
    state.counters["lines"] = the_case.lines;
    state.counters["idle_MiB"] = the_case.idle_kib / 1024.0;
    state.counters["peak_above_idle_MiB"] = the_case.peak_above_idle_kib / 1024.0;
    state.counters["kept_above_idle_MiB"] = the_case.retained_above_idle_kib / 1024.0;
}

// A case that cannot be set up (Xvfb, openbox or the window client failing) is reported as
// failed, and the cases after it still run.
// Under callgrind, each run of a case writes its counted instructions to a profile of their own,
// named after the case and its number of iterations (the per-iteration count is their quotient).
template <typename Run>
void Guarded(benchmark::State& state, const char* name, Run&& run) {
    try {
        run();
    } catch (const std::exception& failure) {
        current.reset();
        state.SkipWithError(failure.what());
    }
    const std::string profile = std::string(name) + "/" + std::to_string(state.range(0)) + " " +
                                std::to_string(state.iterations());
    CALLGRIND_DUMP_STATS_AT(profile.c_str());
}

void BM_Floor(benchmark::State& state) {
    Guarded(state, "BM_Floor", [&] { Floor(state, Kind::Toolkit); });
}

void BM_Listing(benchmark::State& state) {
    Guarded(state, "BM_Listing", [&] { Listing(state, Kind::Toolkit); });
}

void BM_FloorWmName(benchmark::State& state) {
    Guarded(state, "BM_FloorWmName", [&] { Floor(state, Kind::WmNameOnly); });
}

void BM_ListingWmName(benchmark::State& state) {
    Guarded(state, "BM_ListingWmName", [&] { Listing(state, Kind::WmNameOnly); });
}

void BM_FloorManaged(benchmark::State& state) {
    Guarded(state, "BM_FloorManaged", [&] { Floor(state, Kind::Managed); });
}

void BM_ListingManaged(benchmark::State& state) {
    Guarded(state, "BM_ListingManaged", [&] { Listing(state, Kind::Managed); });
}

void BM_WmctrlManaged(benchmark::State& state) {
    Guarded(state, "BM_WmctrlManaged", [&] { Wmctrl(state); });
}

// The probe process: prints "<idle KiB> <peak above idle KiB> <kept above idle KiB> <lines>".
int RunMemoryProbe(const char* display) {
    Window window(display);
    // A listing's first allocations are its own: nothing is listed before the idle mark.
    QCoreApplication::processEvents();
    const long idle = StatusKib("VmRSS");
    // Writing 5 to clear_refs resets the peak (VmHWM) to the current size (Linux 4.0 and on);
    // where it cannot, the peak of the start-up counts too and the figure errs on the high side.
    std::ofstream("/proc/self/clear_refs") << "5";
    const int lines = window.ListAndSettle().value_or(Shown{}).rows;
    const long peak = StatusKib("VmHWM");
    const long kept = StatusKib("VmRSS");
    std::printf("%ld %ld %ld %d\n", idle, peak - idle, kept - idle, lines);
    std::fflush(stdout);
    return lines >= 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

void Register(const char* name, void (*run)(benchmark::State&), long count) {
    benchmark::RegisterBenchmark(name, run)->Arg(count)->UseRealTime()->Unit(
        benchmark::kMillisecond);
}

void RegisterCases() {
    // The cases of one desktop run one after the other on it, so that their ratio is taken
    // under the same load of the machine.
    for (const long count : kCounts) {
        Register("BM_Floor", BM_Floor, count);
        Register("BM_Listing", BM_Listing, count);
    }
    for (const long count : kWmNameCounts) {
        Register("BM_FloorWmName", BM_FloorWmName, count);
        Register("BM_ListingWmName", BM_ListingWmName, count);
    }
    for (const long count : kManagedCounts) {
        Register("BM_FloorManaged", BM_FloorManaged, count);
        Register("BM_ListingManaged", BM_ListingManaged, count);
        Register("BM_WmctrlManaged", BM_WmctrlManaged, count);
    }
}

}  // namespace
}  // namespace tamvirel

int main(int argc, char** argv) {
    // The benchmark's own flags stay away from Qt, which gets the program name only.
    static int qt_argc = 1;
    static char* qt_argv[] = {argv[0], nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tamvirel::forms::TApplication app(qt_argc, qt_argv);
    app.Initialize();
    tamvirel::application = &app;

    if (argc == 3 && std::strcmp(argv[1], "--memory-probe") == 0) {
        return tamvirel::RunMemoryProbe(argv[2]);
    }

    int status = EXIT_SUCCESS;
    // The benchmark's flags and output take a decimal point whatever the locale (Qt set the
    // process's C locale from the environment); the collation of the lines is Qt's, not this.
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }
    tamvirel::RegisterCases();
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "listing_bench: %s\n", failure.what());
        status = EXIT_FAILURE;
    }
    benchmark::Shutdown();
    // The last case's window and desktop end while the application still exists.
    tamvirel::current.reset();
    return status;
}
