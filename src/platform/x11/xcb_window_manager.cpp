// The window-manager calls over xcb: the enumeration, reading titles, withdraw and map.
#include "platform/x11/xcb_window_manager.h"

#include "platform/x11/bounded_connect.h"
#include "platform/x11/owned_windows.h"
#include "platform/x11/show_state.h"
#include "platform/x11/text_property.h"
#include "platform/x11/title_text.h"
#include "platform/x11/top_level_windows.h"
#include "platform/xcb/atoms.h"
#include "platform/xcb/events.h"
#include "platform/xcb/reply.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::x11 {

using namespace xcb;

namespace {

// A title is read up to this many 32-bit units (4 KiB) whatever size the property claims:
// enough for the 254 bytes that the listing keeps even from a COMPOUND_TEXT title whose start
// is mostly escape sequences, and a fixed cost for a title of megabytes.
constexpr std::uint32_t TitleUnits = 1024;

// The decoded title kept for each visited window, at most.
constexpr std::size_t StoredTitleMax = 1024;

// How long the server may take to answer the connection set-up before the display counts as
// one that cannot be opened.
constexpr std::chrono::seconds ConnectTimeout(10);

// One window visited by an enumeration.
struct TopWindow {
    xcb_window_t client;         // the window handed to the callback
    std::uint32_t title_offset;  // its title in Enumeration::titles
    std::uint16_t title_length;
    bool gone;  // the window was destroyed during the enumeration
};

// What one enumeration gathered, kept only while it runs.
struct Enumeration {
    std::vector<TopWindow> tops;
    std::string titles;  // every stored title, one after the other
    const TopWindow* current = nullptr;
};

}  // namespace

struct XcbWindowManager::Connection {
    Display* display = nullptr;  // Xlib's side of the connection, for its text converter
    xcb_connection_t* xcb = nullptr;
    std::unique_ptr<TextPropertyConverter> converter;
    std::unique_ptr<ShowState> show_state;        // made at the first hide or show
    std::unique_ptr<OwnedWindows> owned_windows;  // with it, over it
    std::vector<xcb_window_t> roots;
    Atoms atoms;  // the connection's atom table, shared by every part speaking on it
    Enumeration* enumeration = nullptr;  // the enumeration whose callback is running
    std::string scratch;                 // a title read outside an enumeration
    bool hides_from_the_loop = false;    // see HideFromTheLoop

    // Carries the pending hides to their end, so that a call comes after them.
    void FinishHides() {
        if (show_state != nullptr) {
            show_state->FinishHides();
        }
    }

    ~Connection() {
        // Hide and show's own windows go first, while the connection is open.
        show_state.reset();
        // Closing a broken connection would make Xlib report the I/O error and exit.
        if (display != nullptr && !Broken()) {
            XCloseDisplay(display);
        }
    }

    bool Broken() const { return xcb_connection_has_error(xcb) != 0; }

    // Errors of unchecked requests arrive as events; they are expected (a window closed a
    // moment ago) and dropped. No events are selected on this connection.
    void DropErrors() { DropEvents(xcb); }

    xcb_get_property_cookie_t RequestNetName(xcb_window_t window) {
        return xcb_get_property(xcb, 0, window, atoms[AtomNetWmName], atoms[AtomUtf8String], 0,
                                TitleUnits);
    }
    xcb_get_property_cookie_t RequestName(xcb_window_t window) {
        return xcb_get_property(xcb, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                TitleUnits);
    }

    // Appends the UTF-8 text of a _NET_WM_NAME reply to `out`; false when the window has no
    // usable _NET_WM_NAME (EWMH 5.1: UTF8_STRING, and an empty one says nothing).
    bool AppendNetName(const xcb_get_property_reply_t& reply, std::string& out) const;
    // Appends the UTF-8 text of a WM_NAME reply (ICCCM 4.1.2.1, in any encoding) to `out`.
    void AppendName(const xcb_get_property_reply_t& reply, std::string& out) const;

    // Reads the titles of every visited window: _NET_WM_NAME of all, then WM_NAME of those
    // without a usable one, each a batch of pipelined requests.
    void ReadTitles(Enumeration& enumeration);
};

namespace {

std::string_view Value(const xcb_get_property_reply_t& reply) {
    return {static_cast<const char*>(
                xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(&reply))),
            static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
}

}  // namespace

bool XcbWindowManager::Connection::AppendNetName(const xcb_get_property_reply_t& reply,
                                                 std::string& out) const {
    if (reply.type != atoms[AtomUtf8String] || reply.format != 8 ||
        xcb_get_property_value_length(&reply) == 0) {
        return false;
    }
    AppendTitleUtf8(Value(reply), TitleEncoding::Utf8, reply.bytes_after > 0, out);
    return true;
}

void XcbWindowManager::Connection::AppendName(const xcb_get_property_reply_t& reply,
                                              std::string& out) const {
    if (reply.format != 8 || xcb_get_property_value_length(&reply) == 0) {
        return;
    }
    const std::string_view raw = Value(reply);
    const bool truncated = reply.bytes_after > 0;
    if (reply.type == atoms[AtomUtf8String]) {
        AppendTitleUtf8(raw, TitleEncoding::Utf8, truncated, out);
        return;
    }
    // STRING (ICCCM 2.7.1) as Latin-1, or as UTF-8 when its bytes are UTF-8, as many programs
    // write it; COMPOUND_TEXT and every other encoding by Xlib's converter.
    if (reply.type == XCB_ATOM_STRING || Broken() ||
        !converter->Append(reply.type, raw, truncated, out)) {
        AppendTitleUtf8(raw, TitleEncoding::Latin1, truncated, out);
    }
}

void XcbWindowManager::Connection::ReadTitles(Enumeration& enumeration) {
    std::vector<TopWindow>& tops = enumeration.tops;
    std::string& titles = enumeration.titles;
    const auto store = [&](TopWindow& top, std::size_t offset) {
        const std::string_view decoded(titles.data() + offset, titles.size() - offset);
        const std::size_t kept = CutUtf8(decoded, StoredTitleMax);
        titles.resize(offset + kept);
        top.title_offset = static_cast<std::uint32_t>(offset);
        top.title_length = static_cast<std::uint16_t>(kept);
    };

    std::vector<std::uint32_t> unnamed;  // windows without a usable _NET_WM_NAME
    Pipeline<xcb_get_property_cookie_t>(
        tops.size(), [&](std::size_t i) { return RequestNetName(tops[i].client); },
        [&](std::size_t i, const xcb_get_property_cookie_t& cookie) {
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(xcb, cookie, &error));
            Reply<xcb_generic_error_t> owned_error(error);
            TopWindow& top = tops[i];
            if (reply == nullptr) {
                top.gone = true;  // BadWindow: it was destroyed after it was found
                return;
            }
            const std::size_t offset = titles.size();
            if (AppendNetName(*reply, titles)) {
                store(top, offset);
            } else {
                unnamed.push_back(static_cast<std::uint32_t>(i));
            }
        });
    if (Broken()) {
        return;
    }
    Pipeline<xcb_get_property_cookie_t>(
        unnamed.size(), [&](std::size_t j) { return RequestName(tops[unnamed[j]].client); },
        [&](std::size_t j, const xcb_get_property_cookie_t& cookie) {
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(xcb, cookie, &error));
            Reply<xcb_generic_error_t> owned_error(error);
            TopWindow& top = tops[unnamed[j]];
            if (reply == nullptr) {
                top.gone = true;
                return;
            }
            const std::size_t offset = titles.size();
            AppendName(*reply, titles);
            store(top, offset);
        });
}

XcbWindowManager::XcbWindowManager(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XcbWindowManager::~XcbWindowManager() = default;

std::unique_ptr<XcbWindowManager> XcbWindowManager::Open(const char* display_name) {
    auto connection = std::make_unique<Connection>();
    // One connection, opened by Xlib so that its text converter can be used; every request
    // goes through xcb, which owns the event queue.
    connection->display = OpenDisplayWithin(display_name, ConnectTimeout);
    if (connection->display == nullptr) {
        return nullptr;
    }
    connection->xcb = XGetXCBConnection(connection->display);
    XSetEventQueueOwner(connection->display, XCBOwnsEventQueue);
    if (connection->Broken()) {
        return nullptr;
    }
    connection->converter = std::make_unique<TextPropertyConverter>(connection->display);
    xcb_connection_t* xcb = connection->xcb;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(xcb)); it.rem;
         xcb_screen_next(&it)) {
        connection->roots.push_back(it.data->root);
    }
    // A display name may ask for a screen the server does not have (":0.1" on a server of one
    // screen).
    const int screen = DefaultScreen(connection->display);
    if (screen < 0 || static_cast<std::size_t>(screen) >= connection->roots.size()) {
        return nullptr;
    }
    connection->atoms = Atoms(xcb);
    if (!connection->atoms.Complete()) {
        return nullptr;
    }
    return std::unique_ptr<XcbWindowManager>(new XcbWindowManager(std::move(connection)));
}

bool XcbWindowManager::ConnectionBroken() const {
    return connection_->Broken();
}

bool XcbWindowManager::EnumWindows(const WindowEnumProc& callback, LPARAM extra) {
    Connection& connection = *connection_;
    if (connection.Broken()) {
        return false;
    }
    connection.FinishHides();
    Enumeration enumeration;
    const std::vector<xcb_window_t> windows =
        FindTopLevelWindows(connection.xcb, connection.roots, connection.atoms);
    enumeration.tops.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        enumeration.tops.push_back({window, 0, 0, false});
    }
    if (!connection.Broken()) {
        connection.ReadTitles(enumeration);
    }
    connection.DropErrors();
    if (connection.Broken()) {
        return false;
    }

    // The callback may call back into this object; what it sees is this enumeration's window.
    struct Visiting {
        Connection& connection;
        Enumeration* previous;
        ~Visiting() { connection.enumeration = previous; }
    } visiting{connection, connection.enumeration};
    connection.enumeration = &enumeration;
    for (const TopWindow& top : enumeration.tops) {
        if (top.gone) {
            continue;
        }
        enumeration.current = &top;
        if (!callback(top.client, extra)) {
            return false;
        }
    }
    return true;
}

int XcbWindowManager::GetWindowTextA(HWND window, char* buffer, int count) {
    if (buffer == nullptr || count <= 0) {
        return 0;
    }
    Connection& connection = *connection_;
    const Enumeration* enumeration = connection.enumeration;
    if (enumeration != nullptr && enumeration->current != nullptr &&
        enumeration->current->client == window) {
        const TopWindow& top = *enumeration->current;
        return CopyTitle(
            std::string_view(enumeration->titles.data() + top.title_offset, top.title_length),
            buffer, count);
    }
    std::string& title = connection.scratch;
    title.clear();
    if (window != 0 && !connection.Broken()) {
        // Both titles are asked for at once: one round trip.
        xcb_connection_t* xcb = connection.xcb;
        const xcb_get_property_cookie_t net_name_cookie = connection.RequestNetName(window);
        const xcb_get_property_cookie_t name_cookie = connection.RequestName(window);
        Reply<xcb_get_property_reply_t> net_name(
            xcb_get_property_reply(xcb, net_name_cookie, nullptr));
        Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(xcb, name_cookie, nullptr));
        if (net_name != nullptr && !connection.AppendNetName(*net_name, title) && name != nullptr) {
            connection.AppendName(*name, title);
        }
        connection.DropErrors();
    }
    return CopyTitle(title, buffer, count);
}

bool XcbWindowManager::ShowWindow(HWND window, int command) {
    Connection& connection = *connection_;
    if (window == 0 || (command != SW_HIDE && command != SW_SHOW) || connection.Broken()) {
        return false;
    }
    if (connection.show_state == nullptr) {
        connection.show_state = std::make_unique<x11::ShowState>(connection.xcb, connection.atoms);
        connection.owned_windows = std::make_unique<x11::OwnedWindows>(
            connection.xcb, connection.roots, connection.atoms, *connection.show_state);
    }
    connection.FinishHides();
    // The window's dialogs go and come back with it.
    x11::OwnedWindows& owned_windows = *connection.owned_windows;
    bool done = false;
    if (command == SW_SHOW) {
        done = owned_windows.Show(window);
    } else if (connection.hides_from_the_loop) {
        done = owned_windows.BeginHide(window);
    } else {
        done = owned_windows.Hide(window) != x11::Withdrawal::NoWindow;
    }
    connection.DropErrors();
    return done;
}

void XcbWindowManager::HideFromTheLoop() {
    connection_->hides_from_the_loop = true;
}

bool XcbWindowManager::HidesPending() const {
    return connection_->show_state != nullptr && connection_->show_state->Hiding();
}

int XcbWindowManager::FileDescriptor() const {
    return connection_->Broken() ? -1 : xcb_get_file_descriptor(connection_->xcb);
}

void XcbWindowManager::ProcessEvents() {
    Connection& connection = *connection_;
    if (connection.show_state == nullptr) {
        connection.DropErrors();
        return;
    }
    // Advance reads every event the connection brings: the errors of the hide's own requests
    // (a window closed a moment ago) among them.
    connection.show_state->Advance();
    if (!connection.show_state->Hiding()) {
        connection.DropErrors();
    }
}

std::optional<std::chrono::steady_clock::time_point> XcbWindowManager::NextDeadline() const {
    if (connection_->show_state == nullptr) {
        return std::nullopt;
    }
    return connection_->show_state->NextDeadline();
}

}  // namespace tamvirel::x11
