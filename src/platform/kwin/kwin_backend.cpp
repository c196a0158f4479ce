// KWin's scripting interface over a private sd-bus connection: load, run, wait, unload.
#include "platform/kwin/kwin_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <utility>

namespace tamvirel::kwin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char KwinService[] = "org.kde.KWin";
constexpr char ScriptingPath[] = "/Scripting";
constexpr char ScriptingInterface[] = "org.kde.kwin.Scripting";
constexpr char ScriptInterface[] = "org.kde.kwin.Script";

// Unloading a script gets this much beyond the call's own deadline: a script that was loaded
// must not stay in KWin because the call ran out of time.
constexpr std::chrono::milliseconds UnloadGrace{500};

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// What is left of `deadline` in sd-bus's microseconds; at least 1, since 0 means its default.
std::uint64_t MicrosecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    return static_cast<std::uint64_t>(std::max<std::chrono::microseconds::rep>(left.count(), 1));
}

// Dispatches the connection (and only it) until `done` holds or the deadline passes.
template <typename Done>
bool DispatchUntil(sd_bus* bus, Clock::time_point deadline, const Done& done) {
    while (!done()) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            return false;
        }
        if (processed > 0) {
            continue;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        if (sd_bus_wait(bus, MicrosecondsUntil(deadline)) < 0) {
            return false;
        }
    }
    return true;
}

Message NewCall(sd_bus* bus, const char* path, const char* interface, const char* member) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus, &message, KwinService, path, interface, member) < 0) {
        return nullptr;
    }
    // Asking must never start a KWin that the session does not run.
    sd_bus_message_set_auto_start(message, 0);
    return Message(message);
}

// A private directory is good enough for a script when it is ours and no one else's to enter
// (XDG Base Directory: the runtime directory is owned by the user, mode 0700).
bool IsPrivateDirectory(const char* dir) {
    struct stat st {};
    return dir != nullptr && dir[0] == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

struct ReportObject {
    static int OnReport(sd_bus_message* message, void* self, sd_bus_error* error);
};

int ReportObject::OnReport(sd_bus_message* message, void* self, sd_bus_error* error) {
    (void)error;
    auto* backend = static_cast<KwinBackend*>(self);
    const char* token = nullptr;
    const char* payload = nullptr;
    const char* sender = sd_bus_message_get_sender(message);
    // Only KWin's report of the current call counts: a late report of an earlier call, or a
    // call from anyone else on the bus, is answered and ignored.
    if (sd_bus_message_read(message, "ss", &token, &payload) >= 0 && sender != nullptr &&
        !backend->kwin_name_.empty() && backend->kwin_name_ == sender && !backend->token_.empty() &&
        backend->token_ == token && !backend->report_.has_value()) {
        backend->report_ = payload;
    }
    return sd_bus_reply_method_return(message, "");
}

std::unique_ptr<KwinBackend> KwinBackend::Open() {
    const Clock::time_point deadline = Clock::now() + Timeout;
    sd_bus* bus = nullptr;
    // A connection of our own (never the process's default one), started without blocking.
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    std::unique_ptr<KwinBackend> backend(new KwinBackend(bus));
    if (!DispatchUntil(bus, deadline, [bus] { return sd_bus_is_ready(bus) != 0; }) ||
        sd_bus_is_ready(bus) < 0) {
        return nullptr;
    }
    Message probe =
        NewCall(bus, ScriptingPath, "org.freedesktop.DBus.Introspectable", "Introspect");
    if (probe == nullptr) {
        return nullptr;
    }
    Message reply(backend->Call(probe.get(), deadline));
    const char* xml = nullptr;
    if (reply == nullptr || sd_bus_message_read(reply.get(), "s", &xml) < 0 ||
        std::strstr(xml, "<interface name=\"org.kde.kwin.Scripting\">") == nullptr) {
        return nullptr;
    }
    backend->kwin_name_ = sd_bus_message_get_sender(reply.get());
    // The object that the scripts report to, open to any caller (KWin runs as whoever the
    // session's user is); OnReport checks who calls.
    static const sd_bus_vtable report_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(ReportMethod, "ss", "", &ReportObject::OnReport, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    const char* unique_name = nullptr;
    if (sd_bus_get_unique_name(bus, &unique_name) < 0 ||
        sd_bus_add_object_vtable(bus, &backend->object_, ReportPath, ReportInterface, report_vtable,
                                 backend.get()) < 0) {
        return nullptr;
    }
    backend->unique_name_ = unique_name;
    return backend;
}

KwinBackend::KwinBackend(sd_bus* bus) : bus_(bus) {}

KwinBackend::~KwinBackend() {
    sd_bus_slot_unref(object_);
    // Closed without flushing: nothing is left to send that the program waits for.
    sd_bus_close_unref(bus_);
    if (private_dir_.has_value()) {
        std::error_code ignored;
        std::filesystem::remove(*private_dir_, ignored);
    }
}

sd_bus_message* KwinBackend::Call(sd_bus_message* message, Clock::time_point deadline) {
    ++round_trips_;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd_bus_call queues whatever else arrives meanwhile, without dispatching it.
    const int r = sd_bus_call(bus_, message, MicrosecondsUntil(deadline), &error, &reply);
    last_error_ = error.name != nullptr ? error.name : "";
    sd_bus_error_free(&error);
    return r < 0 ? nullptr : reply;
}

std::optional<std::filesystem::path> KwinBackend::WriteScript(const std::string& script) {
    std::filesystem::path dir;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (IsPrivateDirectory(runtime_dir)) {
        dir = runtime_dir;
    } else {
        if (!private_dir_.has_value()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string made =
                std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tamvirel-XXXXXX";
            if (::mkdtemp(made.data()) == nullptr) {
                return std::nullopt;
            }
            private_dir_ = made;
        }
        dir = *private_dir_;
    }
    std::string name = (dir / "tamvirel-kwin-XXXXXX.js").string();
    // mkstemps makes the file exclusively, readable and writable by its owner only.
    const int fd = ::mkstemps(name.data(), 3);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string_view rest = script;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ::close(fd);
            ::unlink(name.c_str());
            return std::nullopt;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return name;
}

bool KwinBackend::RunLoaded(int number, Clock::time_point deadline) {
    const std::string number_text = std::to_string(number);
    const auto run_at = [&](ScriptPaths paths) {
        const std::string path =
            paths == ScriptPaths::Plasma6 ? "/Scripting/Script" + number_text : "/" + number_text;
        Message call = NewCall(bus_, path.c_str(), ScriptInterface, "run");
        return call != nullptr && Message(Call(call.get(), deadline)) != nullptr;
    };
    if (script_paths_ != ScriptPaths::Unknown) {
        return run_at(script_paths_);
    }
    for (const ScriptPaths paths : {ScriptPaths::Plasma6, ScriptPaths::Plasma5}) {
        if (run_at(paths)) {
            script_paths_ = paths;
            return true;
        }
        // Only a path that is not there sends us to the other family's.
        if (last_error_ != "org.freedesktop.DBus.Error.UnknownObject" &&
            last_error_ != "org.freedesktop.DBus.Error.UnknownMethod" &&
            last_error_ != "org.freedesktop.DBus.Error.UnknownInterface") {
            return false;
        }
    }
    return false;
}

bool KwinBackend::StartLoaded(Clock::time_point deadline) {
    Message call = NewCall(bus_, ScriptingPath, ScriptingInterface, "start");
    return call != nullptr && Message(Call(call.get(), deadline)) != nullptr;
}

void KwinBackend::Unload(const std::string& name, Clock::time_point deadline) {
    Message call = NewCall(bus_, ScriptingPath, ScriptingInterface, "unloadScript");
    if (call == nullptr || sd_bus_message_append(call.get(), "s", name.c_str()) < 0) {
        return;
    }
    sd_bus_message_unref(Call(call.get(), std::max(deadline, Clock::now() + UnloadGrace)));
}

std::optional<std::string> KwinBackend::RunScript(const std::string& script,
                                                  const std::string& name,
                                                  Clock::time_point deadline) {
    const std::optional<std::filesystem::path> file = WriteScript(script);
    if (!file.has_value()) {
        return std::nullopt;
    }
    std::optional<std::string> report;
    Message load = NewCall(bus_, ScriptingPath, ScriptingInterface, "loadScript");
    if (load != nullptr &&
        sd_bus_message_append(load.get(), "ss", file->c_str(), name.c_str()) >= 0) {
        Message reply(Call(load.get(), deadline));
        std::int32_t number = -1;
        if (reply != nullptr && sd_bus_message_read(reply.get(), "i", &number) >= 0) {
            // KWin may have been restarted under another unique name since the last call.
            kwin_name_ = sd_bus_message_get_sender(reply.get());
        }
        if (number >= 0 && RunLoaded(number, deadline)) {
            ++round_trips_;
            // KWin answers run once it has evaluated the script, whose report it sent before
            // that answer: what came meanwhile is waiting here already.
            while (!report_.has_value() && sd_bus_process(bus_, nullptr) > 0) {
            }
            // No report: the path named another client's script. KWin numbers a script by how
            // many are loaded, so a number comes again while an older script stays. start()
            // runs every loaded script that does not run yet, ours among them.
            if (!report_.has_value() && StartLoaded(deadline)) {
                ++round_trips_;
                DispatchUntil(bus_, deadline, [this] { return report_.has_value(); });
            }
            report = std::move(report_);
        }
        // A refused load (-1: a name already taken) leaves nothing of ours in KWin; a load that
        // did not answer in time may still have happened.
        if (number >= 0 || reply == nullptr) {
            Unload(name, deadline);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
    return report;
}

template <typename Make>
std::optional<std::string> KwinBackend::Run(const Make& make) {
    const Clock::time_point start = Clock::now();
    ++calls_;
    round_trips_ = 0;
    token_ = "call-" + std::to_string(calls_);
    report_.reset();
    const std::string name = "tamvirel-" + std::to_string(::getpid()) + "-" + token_;
    std::optional<std::string> report =
        RunScript(make(ReportTarget{unique_name_, ReportPath, token_}), name, start + Timeout);
    token_.clear();
    report_.reset();
    last_cost_ = {round_trips_,
                  std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)};
    return report;
}

bool KwinBackend::ListWindows(std::vector<desktop::NativeWindow>& windows) {
    windows.clear();
    const std::optional<std::string> report =
        Run([](const ReportTarget& target) { return ListingScript(target); });
    if (!report.has_value()) {
        return false;
    }
    std::optional<std::vector<desktop::NativeWindow>> listed = ParseListingReport(*report);
    if (!listed.has_value()) {
        return false;
    }
    windows = std::move(*listed);
    return true;
}

bool KwinBackend::Hide(const std::string& id) {
    const std::optional<std::string> report =
        Run([&id](const ReportTarget& target) { return HideScript(target, id); });
    const std::optional<WindowFlags> had =
        report.has_value() ? ParseHideReport(*report) : std::nullopt;
    if (!had.has_value()) {
        return false;
    }
    // A second hide finds the flags of the first: the ones from before are kept.
    hidden_.try_emplace(id, *had);
    return true;
}

bool KwinBackend::Show(const std::string& id) {
    const auto kept = hidden_.find(id);
    const std::optional<WindowFlags> restore =
        kept != hidden_.end() ? std::optional<WindowFlags>(kept->second) : std::nullopt;
    const std::optional<std::string> report =
        Run([&](const ReportTarget& target) { return ShowScript(target, id, restore); });
    if (!report.has_value() || !ParseShowReport(*report)) {
        return false;
    }
    hidden_.erase(id);
    return true;
}

}  // namespace tamvirel::kwin
