// The KWin backend against a stand-in for KWin's scripting interface on a session bus of the
// test's own: every answer KWin could give (or fail to give), without a KWin.
#include "platform/kwin/kwin_backend.h"

#include "support/child_process.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tamvirel::kwin {
namespace {

using testing::ChildProcess;
namespace fs = std::filesystem;

fs::path MakePrivateDir(const char* name) {
    std::string dir = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(dir.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return dir;
}

// A dbus-daemon of the test's own, on a socket in a directory of its own.
class PrivateBus {
    static ChildProcess::Options DaemonOptions(const fs::path& dir) {
        ChildProcess::Options options;
        options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                        "--address=unix:path=" + (dir / "bus").string()};
        options.pipe_stdout = true;
        return options;
    }

  public:
    PrivateBus() : dir_(MakePrivateDir("tamvirel-bus")), daemon_(DaemonOptions(dir_)) {
        const std::optional<std::string> address = daemon_.ReadLine(std::chrono::seconds(10));
        if (!address.has_value()) {
            throw std::runtime_error("dbus-daemon did not start");
        }
        address_ = *address;
    }
    ~PrivateBus() {
        daemon_.Stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string& address() const { return address_; }

  private:
    fs::path dir_;
    ChildProcess daemon_;
    std::string address_;
};

sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        throw std::runtime_error("cannot connect to the test's bus");
    }
    return bus;
}

// How the stand-in answers.
enum class Behaviour {
    Plasma6,          // as KWin 6: scripts at /Scripting/ScriptN, reports as asked
    Plasma5,          // as KWin 5: scripts at /N
    Silent,           // owns org.kde.KWin and never answers anything
    NotKwin,          // owns org.kde.KWin, but has no scripting interface
    RefusesScripts,   // loadScript answers -1
    NeverReports,     // loads and runs scripts that never call back
    ReportsStale,     // reports with the token of an earlier call
    ImpostorReports,  // the report comes from another connection than KWin's
    ReportsGarbage,   // reports text that is no report
    // Numbers every script 0, whose path is another client's running script, as KWin's count
    // of loaded scripts does while an older one stays; start() runs the loaded ones.
    NumbersCollide,
};

std::string BehaviourName(Behaviour behaviour) {
    static const std::map<Behaviour, std::string> names = {
        {Behaviour::Plasma6, "Plasma6"},
        {Behaviour::Plasma5, "Plasma5"},
        {Behaviour::Silent, "Silent"},
        {Behaviour::NotKwin, "NotKwin"},
        {Behaviour::RefusesScripts, "RefusesScripts"},
        {Behaviour::NeverReports, "NeverReports"},
        {Behaviour::ReportsStale, "ReportsStale"},
        {Behaviour::ImpostorReports, "ImpostorReports"},
        {Behaviour::ReportsGarbage, "ReportsGarbage"},
        {Behaviour::NumbersCollide, "NumbersCollide"},
    };
    return names.at(behaviour);
}

void PrintTo(Behaviour behaviour, std::ostream* out) {
    *out << BehaviourName(behaviour);
}

// The value of the string literal that a script assigns to `name` ("var name = ...;").
std::string LiteralOf(const std::string& script, const std::string& name) {
    const std::regex assignment("var " + name + R"( = ("(?:[^"\\]|\\.)*");)");
    std::smatch match;
    if (!std::regex_search(script, match, assignment)) {
        return {};
    }
    return nlohmann::json::parse(match[1].str()).get<std::string>();
}

// KWin's scripting interface as the backend uses it, served on a thread of its own.
class FakeKwin {
  public:
    FakeKwin(const std::string& address, Behaviour behaviour)
        : behaviour_(behaviour), bus_(Connect(address)), impostor_(Connect(address)) {
        if (sd_bus_request_name(bus_, "org.kde.KWin", 0) < 0) {
            throw std::runtime_error("cannot own org.kde.KWin");
        }
        if (behaviour == Behaviour::Silent) {
            return;
        }
        static const sd_bus_vtable scripting[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("loadScript", "ss", "i", &FakeKwin::OnLoadScript, 0),
            SD_BUS_METHOD("unloadScript", "s", "b", &FakeKwin::OnUnloadScript, 0),
            SD_BUS_METHOD("start", "", "", &FakeKwin::OnStart, 0),
            SD_BUS_VTABLE_END,
        };
        if (behaviour == Behaviour::NumbersCollide) {
            static const sd_bus_vtable running[] = {
                SD_BUS_VTABLE_START(0),
                SD_BUS_METHOD("run", "", "", &FakeKwin::OnRunRunning, 0),
                SD_BUS_VTABLE_END,
            };
            sd_bus_add_object_vtable(bus_, nullptr, "/Scripting/Script0", "org.kde.kwin.Script",
                                     running, this);
        }
        const char* interface =
            behaviour == Behaviour::NotKwin ? "org.example.NotScripting" : "org.kde.kwin.Scripting";
        sd_bus_add_object_vtable(bus_, nullptr, "/Scripting", interface, scripting, this);
        thread_ = std::thread([this] { Serve(); });
    }

    ~FakeKwin() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (auto& [number, slot] : scripts_) {
            sd_bus_slot_unref(slot);
        }
        sd_bus_flush_close_unref(bus_);
        sd_bus_flush_close_unref(impostor_);
    }

    // What the next script reports.
    void SetReport(const std::string& report) {
        std::lock_guard lock(mutex_);
        report_ = report;
    }

    struct Seen {
        std::vector<std::string> scripts;  // as they were when run
        std::vector<std::string> loaded;   // plugin names
        std::vector<std::string> unloaded;
        std::vector<std::string> files;  // paths given to loadScript
        bool files_private = true;       // each a file of mode 0600, owned by the test's user
        int starts = 0;                  // calls of start()
    };
    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void Serve() {
        while (!stop_) {
            if (sd_bus_process(bus_, nullptr) > 0) {
                continue;
            }
            sd_bus_wait(bus_, 20'000);
        }
    }

    static int OnLoadScript(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* kwin = static_cast<FakeKwin*>(self);
        const char* path = nullptr;
        const char* name = nullptr;
        sd_bus_message_read(message, "ss", &path, &name);
        std::lock_guard lock(kwin->mutex_);
        kwin->seen_.files.push_back(path);
        if (kwin->behaviour_ == Behaviour::RefusesScripts) {
            return sd_bus_reply_method_return(message, "i", -1);
        }
        kwin->seen_.loaded.push_back(name);
        if (kwin->behaviour_ == Behaviour::NumbersCollide) {
            kwin->pending_.push_back(path);
            return sd_bus_reply_method_return(message, "i", 0);
        }
        const int number = kwin->next_number_++;
        static const sd_bus_vtable script[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("run", "", "", &FakeKwin::OnRun, 0),
            SD_BUS_VTABLE_END,
        };
        const std::string object = kwin->behaviour_ == Behaviour::Plasma5
                                       ? "/" + std::to_string(number)
                                       : "/Scripting/Script" + std::to_string(number);
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(kwin->bus_, &slot, object.c_str(), "org.kde.kwin.Script", script,
                                 kwin);
        kwin->scripts_[number] = slot;
        kwin->files_[object] = path;
        kwin->names_[name] = number;
        return sd_bus_reply_method_return(message, "i", number);
    }

    static int OnUnloadScript(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* kwin = static_cast<FakeKwin*>(self);
        const char* name = nullptr;
        sd_bus_message_read(message, "s", &name);
        std::lock_guard lock(kwin->mutex_);
        kwin->seen_.unloaded.push_back(name);
        const auto it = kwin->names_.find(name);
        if (it != kwin->names_.end()) {
            sd_bus_slot_unref(kwin->scripts_[it->second]);
            kwin->scripts_.erase(it->second);
            kwin->names_.erase(it);
        }
        return sd_bus_reply_method_return(message, "b", 1);
    }

    // The other client's script, running already: KWin's run does nothing then.
    static int OnRunRunning(sd_bus_message* message, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(message, "");
    }

    static int OnStart(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* kwin = static_cast<FakeKwin*>(self);
        std::lock_guard lock(kwin->mutex_);
        ++kwin->seen_.starts;
        for (const std::string& file : kwin->pending_) {
            kwin->RunFile(file);
        }
        kwin->pending_.clear();
        return sd_bus_reply_method_return(message, "");
    }

    static int OnRun(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* kwin = static_cast<FakeKwin*>(self);
        std::lock_guard lock(kwin->mutex_);
        kwin->RunFile(kwin->files_[sd_bus_message_get_path(message)]);
        return sd_bus_reply_method_return(message, "");
    }

    // Runs the script in `file` as far as its report goes; the caller holds the lock.
    void RunFile(const std::string& file) {
        FakeKwin* kwin = this;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0600 ||
            st.st_uid != ::geteuid()) {
            kwin->seen_.files_private = false;
        }
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string script = text.str();
        kwin->seen_.scripts.push_back(script);

        const std::string service = LiteralOf(script, "service");
        const std::string path = LiteralOf(script, "path");
        std::string token = LiteralOf(script, "token");
        sd_bus* from = kwin->bus_;
        switch (kwin->behaviour_) {
            case Behaviour::NeverReports:
                return;
            case Behaviour::ReportsStale:
                token = "call-0";
                break;
            case Behaviour::ImpostorReports:
                from = kwin->impostor_;
                break;
            case Behaviour::ReportsGarbage:
                kwin->report_ = "function () {}";
                break;
            default:
                break;
        }
        sd_bus_call_method_async(from, nullptr, service.c_str(), path.c_str(),
                                 LiteralOf(script, "iface").c_str(),
                                 LiteralOf(script, "method").c_str(), nullptr, nullptr, "ss",
                                 token.c_str(), kwin->report_.c_str());
        sd_bus_flush(from);
    }

    Behaviour behaviour_;
    sd_bus* bus_;
    sd_bus* impostor_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string report_ = R"({"windows":[]})";
    Seen seen_;
    int next_number_ = 0;
    std::map<int, sd_bus_slot*> scripts_;
    std::map<std::string, std::string> files_;  // object path -> script file
    std::map<std::string, int> names_;          // plugin name -> number
    std::vector<std::string> pending_;          // loaded, not run (NumbersCollide)
};

// The session of a test: its bus and runtime directory in the backend's environment.
class KwinBackendTest : public ::testing::TestWithParam<Behaviour> {
  protected:
    void SetUp() override {
        runtime_dir_ = MakePrivateDir("tamvirel-runtime");
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::error_code ignored;
        fs::remove_all(runtime_dir_, ignored);
    }

    // Whatever the runtime directory holds: the scripts are removed after each call.
    std::vector<fs::path> LeftInRuntimeDir() const {
        std::vector<fs::path> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(runtime_dir_)) {
            left.push_back(entry.path());
        }
        return left;
    }

    PrivateBus bus_;
    fs::path runtime_dir_;
};

TEST(KwinBackendProbeTest, FindsNoKwinWhereTheBusHasNone) {
    PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_EQ(KwinBackend::Open(), nullptr);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(KwinBackend::Open(), nullptr);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

using Windows = std::vector<desktop::NativeWindow>;

class KwinBackendAnswersTest : public KwinBackendTest {};

TEST_P(KwinBackendAnswersTest, ListsHidesAndShowsThroughOneScriptEach) {
    FakeKwin kwin(bus_.address(), GetParam());
    std::unique_ptr<KwinBackend> backend = KwinBackend::Open();
    ASSERT_NE(backend, nullptr);

    kwin.SetReport(R"({"windows":[["{0a}","Árvíztűrő \"tükör\""],["{0b}","xterm"]]})");
    Windows windows;
    ASSERT_TRUE(backend->ListWindows(windows));
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, "{0a}");
    EXPECT_EQ(windows[0].title, R"(Árvíztűrő "tükör")");
    EXPECT_EQ(windows[1].id, "{0b}");

    // Hidden twice: the flags of the first hide are the ones that show puts back.
    kwin.SetReport(R"({"found":true,"minimized":false,"skipTaskbar":false,)"
                   R"("skipSwitcher":true,"skipPager":false})");
    EXPECT_TRUE(backend->Hide("{0a}"));
    kwin.SetReport(R"({"found":true,"minimized":true,"skipTaskbar":true,)"
                   R"("skipSwitcher":true,"skipPager":true})");
    EXPECT_TRUE(backend->Hide("{0a}"));
    kwin.SetReport(R"({"found":true})");
    EXPECT_TRUE(backend->Show("{0a}"));
    // Shown again without a hide between: nothing of its flags is put back.
    EXPECT_TRUE(backend->Show("{0a}"));
    kwin.SetReport(R"({"found":false})");
    EXPECT_FALSE(backend->Hide("{0c}"));
    EXPECT_FALSE(backend->Show("{0c}"));

    const FakeKwin::Seen seen = kwin.seen();
    ASSERT_EQ(seen.scripts.size(), 7u);
    const std::string& show = seen.scripts[3];
    EXPECT_NE(show.find("w.skipTaskbar = false;\n    w.skipSwitcher = true;\n"
                        "    w.skipPager = false;"),
              std::string::npos)
        << show;
    EXPECT_EQ(seen.scripts[4].find("w.skipTaskbar ="), std::string::npos) << seen.scripts[4];
    EXPECT_NE(seen.scripts[1].find("find(\"{0a}\")"), std::string::npos);

    // Each call's script was private, unloaded and removed.
    EXPECT_TRUE(seen.files_private);
    EXPECT_EQ(seen.unloaded, seen.loaded);
    for (const std::string& file : seen.files) {
        EXPECT_EQ(fs::path(file).parent_path(), runtime_dir_) << file;
    }
    EXPECT_EQ(LeftInRuntimeDir(), std::vector<fs::path>{});
    EXPECT_EQ(backend->LastCallCost().round_trips, 4);
    EXPECT_EQ(seen.starts, 0);
}

// Where the number KWin gives names another client's script, the backend's own still runs.
TEST_F(KwinBackendTest, RunsItsScriptWhenItsNumberNamesAnotherClientsScript) {
    FakeKwin kwin(bus_.address(), Behaviour::NumbersCollide);
    std::unique_ptr<KwinBackend> backend = KwinBackend::Open();
    ASSERT_NE(backend, nullptr);
    kwin.SetReport(R"({"windows":[["{0a}","Konsole"]]})");
    Windows windows;
    ASSERT_TRUE(backend->ListWindows(windows));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Konsole");
    EXPECT_EQ(kwin.seen().starts, 1);
    EXPECT_EQ(backend->LastCallCost().round_trips, 6);
    EXPECT_EQ(kwin.seen().unloaded, kwin.seen().loaded);
}

INSTANTIATE_TEST_SUITE_P(Kwin, KwinBackendAnswersTest,
                         ::testing::Values(Behaviour::Plasma6, Behaviour::Plasma5),
                         [](const auto& info) { return BehaviourName(info.param); });

class KwinBackendNotThereTest : public KwinBackendTest {};

TEST_P(KwinBackendNotThereTest, IsNotChosenAndSaysNothing) {
    FakeKwin kwin(bus_.address(), GetParam());
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KwinBackend::Open(), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Bounded by the backend's own deadline, not by sd-bus's default of 25 s.
    EXPECT_LT(took, KwinBackend::Timeout + std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(Kwin, KwinBackendNotThereTest,
                         ::testing::Values(Behaviour::Silent, Behaviour::NotKwin),
                         [](const auto& info) { return BehaviourName(info.param); });

class KwinBackendFailsTest : public KwinBackendTest {};

// A refused script, or a report that never comes, comes from someone else, is late or is
// garbled: every call returns false, prints nothing, and leaves nothing of its own in KWin or on
// disk.
TEST_P(KwinBackendFailsTest, ChangesNothingAndSaysNothing) {
    FakeKwin kwin(bus_.address(), GetParam());
    std::unique_ptr<KwinBackend> backend = KwinBackend::Open();
    ASSERT_NE(backend, nullptr);
    kwin.SetReport(R"({"windows":[["{0a}","xterm"]]})");
    ::testing::internal::CaptureStderr();
    Windows windows = {{"{stale}", "stale"}};
    EXPECT_FALSE(backend->ListWindows(windows));
    EXPECT_EQ(windows.size(), 0u);
    kwin.SetReport(R"({"found":true,"minimized":false,"skipTaskbar":false,)"
                   R"("skipSwitcher":false,"skipPager":false})");
    EXPECT_FALSE(backend->Hide("{0a}"));
    kwin.SetReport(R"({"found":true})");
    EXPECT_FALSE(backend->Show("{0a}"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const FakeKwin::Seen seen = kwin.seen();
    EXPECT_EQ(seen.files.size(), 3u);
    EXPECT_EQ(seen.unloaded, seen.loaded);
    EXPECT_EQ(LeftInRuntimeDir(), std::vector<fs::path>{});
    EXPECT_LT(backend->LastCallCost().took, KwinBackend::Timeout + std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(Kwin, KwinBackendFailsTest,
                         ::testing::Values(Behaviour::RefusesScripts, Behaviour::NeverReports,
                                           Behaviour::ReportsStale, Behaviour::ImpostorReports,
                                           Behaviour::ReportsGarbage),
                         [](const auto& info) { return BehaviourName(info.param); });

}  // namespace
}  // namespace tamvirel::kwin
