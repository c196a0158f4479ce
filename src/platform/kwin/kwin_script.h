// The KWin scripts that the backend runs, one per call, and the reports they send back.
#pragma once

#include "platform/desktop/native_backend.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::kwin {

// The D-Bus interface and method of the object that the backend exports on its own connection:
// a script reports with callDBus(bus name, path, ReportInterface, ReportMethod, token, JSON).
inline constexpr char ReportInterface[] = "org.example.tamvirel.KwinReport";
inline constexpr char ReportMethod[] = "Report";
inline constexpr char ReportPath[] = "/org/example/tamvirel/KwinReport";

// `text` as a JavaScript string literal, quotes included, in printable ASCII only: '"' and '\'
// escaped, every other byte outside 0x20..0x7E (and '<', '>', so that no text reads as markup)
// as \uXXXX of its UTF-8 character (astral ones as a surrogate pair), a byte that is not valid
// UTF-8 as \uFFFD. The literal is also a JSON string that decodes to `text` where `text` is
// valid UTF-8.
std::string JavaScriptString(std::string_view text);

// Where a script sends its report: the program's unique bus name, the object's path, and the
// token that names this one call.
struct ReportTarget {
    std::string bus_name;
    std::string path;
    std::string token;
};

// The flags of a window that hiding changes, as they were before.
struct WindowFlags {
    bool minimized = false;
    bool skip_taskbar = false;
    bool skip_switcher = false;
    bool skip_pager = false;
    bool operator==(const WindowFlags&) const = default;
};

// The script that reports every native window's id and caption:
// {"windows": [[id, caption], ...]}.
std::string ListingScript(const ReportTarget& target);

// The script that minimizes the native window `id` and sets its skipTaskbar, skipSwitcher and
// skipPager, reporting the flags it had: {"found": true, "minimized": ..., "skipTaskbar": ...,
// "skipSwitcher": ..., "skipPager": ...}, or {"found": false}.
std::string HideScript(const ReportTarget& target, std::string_view id);

// The script that puts `restore`'s skip flags back on the native window `id` (none when the
// program did not hide it), unminimizes and activates it: {"found": true} or {"found": false}.
std::string ShowScript(const ReportTarget& target, std::string_view id,
                       const std::optional<WindowFlags>& restore);

// The windows of a listing's report; nullopt when the report is not one.
std::optional<std::vector<desktop::NativeWindow>> ParseListingReport(std::string_view report);

// A hide's report: the flags the window had, nullopt when it was not found or the report is
// not one.
std::optional<WindowFlags> ParseHideReport(std::string_view report);

// A show's report: whether the window was found.
bool ParseShowReport(std::string_view report);

}  // namespace tamvirel::kwin
