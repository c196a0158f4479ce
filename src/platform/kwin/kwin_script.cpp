// Generating the backend's KWin scripts from their template, and reading their reports.
#include "platform/kwin/kwin_script.h"

#include "platform/x11/title_text.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tamvirel::kwin {

namespace {

// The same UTF-8 text with every invalid sequence replaced by U+FFFD; NULs are kept, as the
// title decoder (which ends a title at its first NUL) would not.
std::string MendUtf8(std::string_view text) {
    // Each piece between NULs goes through the title decoder in UTF-8 mode, and the NUL is put
    // back after it; for "a\0b" that is "a", then NUL, then "b". A text without NUL is one piece.
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const std::size_t nul = text.find('\0');
        x11::AppendTitleUtf8(text.substr(0, nul), x11::TitleEncoding::Utf8, false, out);
        // With no NUL left, substr took the rest of the text, so this was the last piece.
        if (nul == std::string_view::npos) {
            return out;
        }
        out.push_back('\0');
        text.remove_prefix(nul + 1);
    }
}

void AppendUnit(std::uint32_t unit, std::string& out) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
    out += escape;
}

// Every script opens with this: where its report goes, how it finds the windows, and how a
// caption travels. The values are string literals; nothing else in a script comes from outside.
std::string Prologue(const ReportTarget& target) {
    // Opens a function that the prologue leaves unfinished. Each value passes through
    // JavaScriptString, so a bus name or token cannot end its literal early.
    std::string script = "(function () {\nvar service = " + JavaScriptString(target.bus_name) +
                         ";\nvar path = " + JavaScriptString(target.path) +
                         ";\nvar token = " + JavaScriptString(target.token) + ";\n";
    script += "var iface = " + JavaScriptString(ReportInterface) + ";\n";
    script += "var method = " + JavaScriptString(ReportMethod) + ";\n";
    // The raw text ends inside an open try block. The call's own body follows it, and Epilogue
    // closes it.
    script += R"js(
function report(result) {
    callDBus(service, path, iface, method, token, JSON.stringify(result));
}
// Plasma 6 lists its windows with windowList(), Plasma 5 with clientList().
function windows() {
    return typeof workspace.windowList === "function" ? workspace.windowList()
                                                       : workspace.clientList();
}
// XWayland windows stay with the X11 layer: on Plasma 5 they carry an X window id, on Plasma 6
// (whose scripts have no windowId) they are of an X11 class. Popups are no top-level windows.
function isNative(w) {
    if (w.popupWindow) {
        return false;
    }
    if (typeof w.windowId === "number" && w.windowId !== 0) {
        return false;
    }
    return !/^KWin::(X11Window|XwaylandWindow|X11Client)\b/.test(String(w));
}
function find(id) {
    var list = windows();
    for (var i = 0; i < list.length; ++i) {
        if (isNative(list[i]) && String(list[i].internalId) === id) {
            return list[i];
        }
    }
    return null;
}
// A title keeps at most 254 UTF-8 bytes, which never come from more than the first 256 UTF-16
// units. A lone surrogate becomes U+FFFD: the report must be valid UTF-8 on the bus.
function caption(w) {
    var text = String(w.caption).substring(0, 256);
    var out = "";
    for (var i = 0; i < text.length; ++i) {
        var c = text.charCodeAt(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length) {
            var d = text.charCodeAt(i + 1);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                out += text.substring(i, i + 2);
                ++i;
                continue;
            }
        }
        out += c >= 0xD800 && c <= 0xDFFF ? "\uFFFD" : text.charAt(i);
    }
    return out;
}
try {
)js";
    return script;
}

// Closes the prologue's try, function and call. An exception in the body reports {"failed": true},
// which the parsers below read as not found or not a listing.
constexpr char Epilogue[] = R"js(} catch (e) {
    report({"failed": true});
}
})();
)js";

// The JavaScript spelling of a flag, for ShowScript's restored values.
const char* Boolean(bool value) {
    return value ? "true" : "false";
}

// The report's JSON, or a discarded value.
nlohmann::json Parse(std::string_view report) {
    // With no callback and exceptions off, malformed or empty text gives a discarded value instead
    // of throwing, and is_object() rejects it.
    return nlohmann::json::parse(report.begin(), report.end(), nullptr, false);
}

// Whether a hide's or a show's report says that the window was found.
bool Found(const nlohmann::json& json) {
    // Only a boolean true counts: {"found": 1}, {"found": "true"} and a missing key all read as
    // not found.
    if (!json.is_object()) {
        return false;
    }
    const auto found = json.find("found");
    return found != json.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::string JavaScriptString(std::string_view text) {
    // Mending first lets the decoder below trust each lead byte, so it never reads past the end.
    const std::string valid = MendUtf8(text);
    std::string out = "\"";
    out.reserve(valid.size() + 2);
    const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
    const std::size_t n = valid.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (b >= 0x20 && b < 0x7F && b != '<' && b != '>') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Valid UTF-8 from here: the lead byte gives the length.
        std::uint32_t c = b;
        std::size_t length = 1;
        if (b >= 0xF0) {
            c = b & 0x07;
            length = 4;
        } else if (b >= 0xE0) {
            c = b & 0x0F;
            length = 3;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        i += length;
        // Above the BMP the code point is split into a surrogate pair. For U+1F600, c becomes
        // 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 =
        // 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            AppendUnit(0xD800 + (c >> 10), out);
            AppendUnit(0xDC00 + (c & 0x3FF), out);
        } else {
            AppendUnit(c, out);
        }
    }
    out.push_back('"');
    return out;
}

// Ids are sent as strings of internalId, the same form that find() compares against.
std::string ListingScript(const ReportTarget& target) {
    return Prologue(target) + R"js(
var list = windows();
var found = [];
for (var i = 0; i < list.length; ++i) {
    if (isNative(list[i])) {
        found.push([String(list[i].internalId), caption(list[i])]);
    }
}
report({"windows": found});
)js" + Epilogue;
}

std::string HideScript(const ReportTarget& target, std::string_view id) {
    // The id reaches the script only as a literal. find() matches it against String(internalId)
    // among native windows only, so an XWayland window reports not found.
    return Prologue(target) + "var w = find(" + JavaScriptString(id) + ");\n" + R"js(
if (w === null) {
    report({"found": false});
} else {
    var had = {"found": true, "minimized": !!w.minimized, "skipTaskbar": !!w.skipTaskbar,
               "skipSwitcher": !!w.skipSwitcher, "skipPager": !!w.skipPager};
    // Minimized alone it would still be in Alt+Tab, which brings it back.
    w.minimized = true;
    w.skipTaskbar = true;
    w.skipSwitcher = true;
    w.skipPager = true;
    report(had);
}
)js" + Epilogue;
}

std::string ShowScript(const ReportTarget& target, std::string_view id,
                       const std::optional<WindowFlags>& restore) {
    std::string script = Prologue(target) + "var w = find(" + JavaScriptString(id) + ");\n" +
                         R"js(
if (w === null) {
    report({"found": false});
} else {
)js";
    // The skip flags are written back only when Hide kept them. The kept minimized flag is never
    // written back: the window is always unminimized below.
    if (restore.has_value()) {
        script += std::string("    w.skipTaskbar = ") + Boolean(restore->skip_taskbar) +
                  ";\n    w.skipSwitcher = " + Boolean(restore->skip_switcher) +
                  ";\n    w.skipPager = " + Boolean(restore->skip_pager) + ";\n";
    }
    script += R"js(    w.minimized = false;
    if ("activeWindow" in workspace) {
        workspace.activeWindow = w;
    } else {
        workspace.activeClient = w;
    }
    report({"found": true});
}
)js";
    return script + Epilogue;
}

// Any malformed entry rejects the whole report instead of being skipped. An empty "windows" array
// is a valid listing of no windows.
std::optional<std::vector<desktop::NativeWindow>> ParseListingReport(std::string_view report) {
    const nlohmann::json json = Parse(report);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto list = json.find("windows");
    if (list == json.end() || !list->is_array()) {
        return std::nullopt;
    }
    std::vector<desktop::NativeWindow> windows;
    for (const nlohmann::json& entry : *list) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
            !entry[1].is_string()) {
            return std::nullopt;
        }
        windows.push_back({entry[0].get<std::string>(), entry[1].get<std::string>()});
    }
    return windows;
}

std::optional<WindowFlags> ParseHideReport(std::string_view report) {
    const nlohmann::json json = Parse(report);
    if (!Found(json)) {
        return std::nullopt;
    }
    WindowFlags flags;
    // Pairs each JSON key with the member it fills. A found report that lacks any of the four
    // booleans gives nullopt, the same as not found.
    const std::pair<const char*, bool*> fields[] = {{"minimized", &flags.minimized},
                                                    {"skipTaskbar", &flags.skip_taskbar},
                                                    {"skipSwitcher", &flags.skip_switcher},
                                                    {"skipPager", &flags.skip_pager}};
    for (const auto& [name, field] : fields) {
        const auto it = json.find(name);
        if (it == json.end() || !it->is_boolean()) {
            return std::nullopt;
        }
        *field = it->get<bool>();
    }
    return flags;
}

// A failed report or malformed text reads as not found.
bool ParseShowReport(std::string_view report) {
    return Found(Parse(report));
}

}  // namespace tamvirel::kwin
