// Driving support/desktop_windows_main.cpp over its stdin and stdout.
#include "support/desktop_windows.h"

#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tamvirel::testing {

namespace {

// Turns each pair of hex digits back into one byte, as the listing prints titles: "4142" gives the
// two bytes 0x41 and 0x42. A trailing odd digit is dropped, and a pair that is not hex makes
// std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Stdin and stdout are piped so commands can be written and answers read a line at a time; stderr
// is kept for the failure message in Line.
ChildProcess& Start(WaylandDesktop& desktop) {
    ChildProcess::Options options;
    options.argv = {desktop.Runnable(TAMVIREL_DESKTOP_WINDOWS)};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    options.capture_stderr = true;
    return desktop.Start(std::move(options));
}

}  // namespace

// The child prints its backend line before anything else, so it is read here, ahead of any
// command; otherwise the first command would take it as its answer.
DesktopWindows::DesktopWindows(WaylandDesktop& desktop) : process_(Start(desktop)) {
    backend_ = Line();
}

// Every answer comes through here: it waits up to 15 seconds for one line and throws with the
// child's stderr when none comes.
std::string DesktopWindows::Line() {
    const std::optional<std::string> line = process_.ReadLine(std::chrono::seconds(15));
    if (!line.has_value()) {
        throw std::runtime_error("desktop_windows did not answer: " + process_.Stderr());
    }
    return *line;
}

std::vector<Listed> DesktopWindows::List() {
    process_.WriteLine("list");
    std::vector<Listed> lines;
    // Reads "HANDLE HEX" lines until the "end" line, which is not returned.
    for (std::string line = Line(); line != "end"; line = Line()) {
        std::istringstream words(line);
        Listed listed{};
        std::string hex;
        words >> listed.handle >> hex;
        listed.title = FromHex(hex);
        lines.push_back(listed);
    }
    return lines;
}

std::vector<std::uint32_t> DesktopWindows::HandlesOf(const std::string& title) {
    std::vector<std::uint32_t> handles;
    for (const Listed& listed : List()) {
        if (listed.title == title) {
            handles.push_back(listed.handle);
        }
    }
    return handles;
}

bool DesktopWindows::Command(const std::string& command, std::uint32_t handle) {
    process_.WriteLine(command + " " + std::to_string(handle));
    // Any answer but "true", including "?" for an unknown command, counts as false.
    return Line() == "true";
}

DesktopWindows::Cost DesktopWindows::LastCost() {
    process_.WriteLine("cost");
    std::istringstream words(Line());
    Cost cost;
    // A "?" answer (no kwin backend) fails the first read, leaving both fields at 0.
    words >> cost.round_trips >> cost.microseconds;
    return cost;
}

}  // namespace tamvirel::testing
