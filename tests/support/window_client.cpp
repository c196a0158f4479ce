// Drives the tests' own X client, a separate process that makes and changes windows on command.
#include "support/window_client.h"

#include <sstream>
#include <stdexcept>

namespace tamvirel::testing {

namespace {

ChildProcess::Options ClientOptions(const std::string& display) {
    ChildProcess::Options options;
    options.argv = {TAMVIREL_WINDOW_CLIENT};
    options.env = {"DISPLAY=" + display};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    return options;
}

// The reply is parsed as a decimal window id; std::stoul throws on a reply that is not a number,
// such as "ok".
std::uint32_t Id(const std::string& reply) {
    return static_cast<std::uint32_t>(std::stoul(reply));
}

}  // namespace

// Returns "-" for an empty value because the client's FromHex reads "-" as empty, and an empty
// word would vanish when the client splits the line on whitespace. Otherwise each byte becomes two
// digits, so "Az" gives "417a" and a UTF-8 byte such as 0xc3 gives "c3".
std::string Hex(std::string_view bytes) {
    if (bytes.empty()) {
        return "-";
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Sending "sync" first means the constructor returns only after the client has answered once, so a
// client that cannot reach the display throws here rather than on its first real command.
WindowClient::WindowClient(const std::string& display) : process_(ClientOptions(display)) {
    Sync();
}

// Writes one line and reads exactly one reply line, so every command must produce one answer or
// the replies fall out of step. The line is cut to 60 characters in the message because many
// commands carry long hex.
std::string WindowClient::Command(const std::string& line) {
    process_.WriteLine(line);
    // Creating 100,000 windows takes the server a while; anything else answers at once.
    auto reply = process_.ReadLine(std::chrono::minutes(2));
    // No line within the two minutes, or the client's output ended.
    if (!reply) {
        throw std::runtime_error("window client gave no answer to: " + line.substr(0, 60));
    }
    // rfind with position 0 is a prefix test: only replies that begin with "error" are turned into
    // exceptions.
    if (reply->rfind("error", 0) == 0) {
        throw std::runtime_error("window client: " + *reply);
    }
    return *reply;
}

std::uint32_t WindowClient::Create(bool override_redirect) {
    return Id(Command(override_redirect ? "create override" : "create"));
}

std::uint32_t WindowClient::CreateChild(std::uint32_t parent) {
    return Id(Command("child " + std::to_string(parent)));
}

// Three commands, each waited for, so the title is on the server before the window is mapped.
std::uint32_t WindowClient::CreateTitled(std::string_view title, bool map) {
    const std::uint32_t window = Create();
    SetTitle(window, title);
    if (map) {
        Map(window);
    }
    return window;
}

// The transient command also sets the dialog window type, so both are in place before the title
// and the map, as a toolkit marks a dialog before showing it.
std::uint32_t WindowClient::CreateOwned(std::uint32_t owner, std::string_view title, bool map) {
    const std::uint32_t window = Create();
    Command("transient " + std::to_string(window) + " " + std::to_string(owner));
    SetTitle(window, title);
    if (map) {
        Map(window);
    }
    return window;
}

// The reply is the ids separated by spaces, in creation order; parsing stops at the first word
// that is not a number, so a count of 0 gives an empty vector. For example, three unmapped windows
// prefixed "w" send "many 3 77 0".
std::vector<std::uint32_t> WindowClient::CreateMany(long count, std::string_view prefix, bool map) {
    std::istringstream ids(
        Command("many " + std::to_string(count) + " " + Hex(prefix) + " " + (map ? "1" : "0")));
    std::vector<std::uint32_t> windows;
    for (std::uint32_t id; ids >> id;) {
        windows.push_back(id);
    }
    return windows;
}

// Same reply format as CreateMany; windows whose index i has i % 3 == 2 take prefix2.
std::vector<std::uint32_t> WindowClient::CreateManyLikeToolkits(long count, std::string_view prefix,
                                                                std::string_view prefix2,
                                                                bool map) {
    std::istringstream ids(Command("many " + std::to_string(count) + " " + Hex(prefix) + " " +
                                   (map ? "1" : "0") + " toolkit " + Hex(prefix2)));
    std::vector<std::uint32_t> windows;
    for (std::uint32_t id; ids >> id;) {
        windows.push_back(id);
    }
    return windows;
}

void WindowClient::SetTitle(std::uint32_t window, std::string_view title) {
    Command("title " + std::to_string(window) + " " + Hex(title));
}

// `name` and `type` go as single words, so they must not contain whitespace; the bytes are hexed,
// and an empty value goes as "-".
void WindowClient::SetProperty(std::uint32_t window, std::string_view name, std::string_view type,
                               std::string_view bytes) {
    Command("prop " + std::to_string(window) + " " + std::string(name) + " " + std::string(type) +
            " " + Hex(bytes));
}

void WindowClient::DeleteProperty(std::uint32_t window, std::string_view name) {
    Command("delprop " + std::to_string(window) + " " + std::string(name));
}

void WindowClient::Map(std::uint32_t window) {
    Command("map " + std::to_string(window));
}
void WindowClient::Unmap(std::uint32_t window) {
    Command("unmap " + std::to_string(window));
}
void WindowClient::Destroy(std::uint32_t window) {
    Command("destroy " + std::to_string(window));
}
void WindowClient::Iconify(std::uint32_t window) {
    Command("iconify " + std::to_string(window));
}
void WindowClient::Withdraw(std::uint32_t window) {
    Command("withdraw " + std::to_string(window));
}
void WindowClient::Churn(bool on) {
    Command(on ? "churn 1" : "churn 0");
}
void WindowClient::Retitle(std::uint32_t window, bool on) {
    Command("retitle " + std::to_string(window) + (on ? " 1" : " 0"));
}
void WindowClient::Retain() {
    Command("retain");
}
// Since the client answers only after an X round trip, returning means every earlier command has
// reached the server.
void WindowClient::Sync() {
    Command("sync");
}

}  // namespace tamvirel::testing
