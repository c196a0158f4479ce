// The GNOME backend: calls to the program's Shell extension over sd-bus.
#include "platform/gnome/gnome_shell_backend.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <systemd/sd-bus.h>
#include <utility>

namespace tamvirel::gnome {

namespace {

// Every call is addressed to the Shell's well-known name, and the extension's object is asked
// there too, since it lives on the Shell's own connection.
constexpr char ShellName[] = "org.gnome.Shell";
constexpr char ServicePath[] = "/org/example/tamvirel/ShellWindows";
constexpr char ServiceInterface[] = "org.example.tamvirel.ShellWindows";

// sd_bus_call takes its timeout in microseconds: a Timeout of 3000 ms becomes 3000000.
constexpr std::uint64_t TimeoutUsec =
    std::chrono::duration_cast<std::chrono::microseconds>(GnomeShellBackend::Timeout).count();

// Lets a unique_ptr own a message, dropping its reference on every early return.
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The error of one call, freed with it.
struct CallError {
    // Starts unset, so Is answers false when a call failed before sd_bus_call could fill in an
    // error.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    CallError() = default;
    // Copies would both free the same error's strings.
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    ~CallError() { sd_bus_error_free(&error); }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
};

// A method call to the Shell that never starts it, with `append` adding its arguments; the reply
// or nullptr. Blocks on `bus` alone, for at most Timeout.
template <typename Append>
Message Call(sd_bus* bus, const char* path, const char* interface, const char* method,
             CallError& error, Append append) {
    sd_bus_message* raw = nullptr;
    // On any failure while building or appending, nullptr is returned and `call` releases the
    // message.
    if (sd_bus_message_new_method_call(bus, &raw, ShellName, path, interface, method) < 0) {
        return nullptr;
    }
    const Message call(raw);
    if (sd_bus_message_set_auto_start(call.get(), 0) < 0 || !append(call.get())) {
        return nullptr;
    }
    sd_bus_message* reply = nullptr;
    // A timeout or an error reply gives nullptr, leaving any error name in `error` for the caller
    // to inspect.
    if (sd_bus_call(bus, call.get(), TimeoutUsec, &error.error, &reply) < 0) {
        return nullptr;
    }
    return Message(reply);
}

// For methods that take no arguments: there is nothing to append, so it always succeeds.
bool NoArguments(sd_bus_message*) {
    return true;
}

// The Shell's version (its org.gnome.Shell ShellVersion property), or nullopt.
std::optional<std::string> ShellVersion(sd_bus* bus) {
    CallError error;
    // Properties.Get takes the interface and property names ("ss") and answers with a variant,
    // read here as a string.
    const Message reply =
        Call(bus, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get", error,
             [](sd_bus_message* call) {
                 return sd_bus_message_append(call, "ss", ShellName, "ShellVersion") >= 0;
             });
    const char* version = nullptr;
    if (reply == nullptr || sd_bus_message_read(reply.get(), "v", "s", &version) < 0) {
        return std::nullopt;
    }
    // `version` points into the reply, so it is copied before the reply is freed.
    return std::string(version);
}

// The decimal id, or nullopt where `id` is anything else.
std::optional<std::uint64_t> ParseId(const std::string& id) {
    // from_chars takes digits only: "42" gives 42, "42x" stops before 'x' so stop != end, and a
    // value above 2^64-1 fails with result_out_of_range.
    std::uint64_t value = 0;
    const char* end = id.data() + id.size();
    const auto [stop, result] = std::from_chars(id.data(), end, value);
    if (id.empty() || result != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string EnableExtensionHint(const std::optional<std::string>& shell_version) {
    std::string command;
    int major = 0;
    if (shell_version.has_value()) {
        // Only the leading digits are read, so "43.9" gives 43 and "48.2" gives 48; a missing or
        // unreadable version leaves major at 0.
        std::from_chars(shell_version->data(), shell_version->data() + shell_version->size(),
                        major);
    }
    // Known versions below 45 get the imports UUID; an unknown version (0) names both UUIDs.
    if (major >= 45) {
        command = std::string("gnome-extensions enable ") + ExtensionUuid;
    } else if (major > 0) {
        command = std::string("gnome-extensions enable ") + ImportsExtensionUuid;
    } else {
        command = std::string("gnome-extensions enable ") + ExtensionUuid +
                  " (GNOME 43 and 44: " + ImportsExtensionUuid + ")";
    }
    return "tamvirel: native Wayland windows are listed on GNOME through the program's Shell "
           "extension; enable it with `" +
           command + "` (on Wayland a newly installed extension loads after the next login)";
}

std::unique_ptr<GnomeShellBackend> GnomeShellBackend::Open() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    // Made before the probe so that its destructor closes the bus on every failing return.
    std::unique_ptr<GnomeShellBackend> backend(new GnomeShellBackend(bus));
    CallError error;
    // The probe is one listing whose reply is dropped at once; only whether the extension answered
    // matters.
    if (Call(bus, ServicePath, ServiceInterface, "ListWindows", error, NoArguments) != nullptr) {
        return backend;
    }
    // The Shell answered, but not with the extension's object: it is not installed, not enabled,
    // or not loaded yet.
    if (error.Is(SD_BUS_ERROR_UNKNOWN_METHOD) || error.Is(SD_BUS_ERROR_UNKNOWN_OBJECT) ||
        error.Is(SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
        // Looking up the version costs a second call, made only on this path.
        std::fprintf(stderr, "%s\n", EnableExtensionHint(ShellVersion(bus)).c_str());
    }
    return nullptr;
}

GnomeShellBackend::GnomeShellBackend(sd_bus* bus) : bus_(bus) {}

GnomeShellBackend::~GnomeShellBackend() {
    // Sends anything still queued, then closes the connection and drops the reference.
    sd_bus_flush_close_unref(bus_);
}

bool GnomeShellBackend::ListWindows(std::vector<desktop::NativeWindow>& windows) {
    windows.clear();
    CallError error;
    const Message reply =
        Call(bus_, ServicePath, ServiceInterface, "ListWindows", error, NoArguments);
    // The reply is an array of (uint64 id, title) structs; entering the array lets each read take
    // one struct.
    if (reply == nullptr || sd_bus_message_enter_container(reply.get(), 'a', "(ts)") < 0) {
        return false;
    }
    // Built apart and moved into `windows` only after the whole array is read, so a failure midway
    // leaves `windows` empty.
    std::vector<desktop::NativeWindow> listed;
    for (;;) {
        std::uint64_t id = 0;
        const char* title = nullptr;
        const int read = sd_bus_message_read(reply.get(), "(ts)", &id, &title);
        if (read < 0) {
            return false;
        }
        // A read of 0 marks the end of the array.
        if (read == 0) {
            break;
        }
        // The title points into the reply and is copied here; the id becomes decimal text, which
        // ParseId reads back for Hide and Show.
        listed.push_back({std::to_string(id), title});
    }
    windows = std::move(listed);
    return true;
}

bool GnomeShellBackend::Hide(const std::string& id) {
    return CallWithId("Hide", id);
}

bool GnomeShellBackend::Show(const std::string& id) {
    return CallWithId("Show", id);
}

bool GnomeShellBackend::CallWithId(const char* method, const std::string& id) {
    const std::optional<std::uint64_t> value = ParseId(id);
    if (!value.has_value()) {
        return false;
    }
    CallError error;
    const Message reply =
        Call(bus_, ServicePath, ServiceInterface, method, error,
             [&](sd_bus_message* call) { return sd_bus_message_append(call, "t", *value) >= 0; });
    int known = 0;
    // True only when the call succeeds, its boolean reply reads, and that reply is true; sd-bus
    // reads a "b" into an int.
    return reply != nullptr && sd_bus_message_read(reply.get(), "b", &known) >= 0 && known != 0;
}

}  // namespace tamvirel::gnome
