// The window-manager calls over xcb: finding client windows, reading titles, withdraw and map.
#include "platform/x11/xcb_window_manager.h"

#include "platform/x11/show_state.h"
#include "platform/x11/title_text.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// Every xcb reply and error is malloc'ed by xcb and owned here until freed.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// How deep below a root child the search for the client window goes (ICCCM 4.1.3.1: the
// manager puts WM_STATE on the client, which a reparenting manager nests inside its frame).
constexpr int SearchDepth = 3;

// A title is read in this many 32-bit units: 272 bytes, enough for the 254 bytes that the
// listing keeps even when a character of up to four bytes straddles the cut, whatever size
// the property claims.
constexpr std::uint32_t TitleUnits = 68;

// The decoded title kept for each visited window. A caller asking for more than this (and more
// than the window's whole title) gets the title read again.
constexpr std::size_t StoredTitleMax = 264;

// Windows whose requests are in flight at once within a batch: enough that a batch of tens of
// thousands of windows still costs about one round trip on a slow link, few enough that the
// replies waiting to be read stay at a few megabytes whatever the number of windows.
constexpr std::size_t InFlight = 16384;

// _NET_SUPPORTED is read up to this many atoms (EWMH 3.1).
constexpr std::uint32_t SupportedUnits = 1024;

enum Atom : std::size_t {
    AtomWmState,
    AtomNetWmName,
    AtomUtf8String,
    AtomCompoundText,
    AtomNetActiveWindow,
    AtomNetSupported,
    AtomCount,
};

constexpr const char* AtomNames[AtomCount] = {
    "WM_STATE",      "_NET_WM_NAME",       "UTF8_STRING",
    "COMPOUND_TEXT", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED",
};

// The children in a QueryTree reply. The reply's 16-bit count wraps past 65535 children, but its
// length (in 4-byte units, one per child) is 32 bits wide and always right.
std::span<const xcb_window_t> Children(const xcb_query_tree_reply_t& tree) {
    return {xcb_query_tree_children(&tree), tree.length};
}

// Sends the requests of `count` jobs and reads their replies in order, keeping at most InFlight
// jobs outstanding: the whole batch costs one round trip, and xcb writes the requests out in
// full buffers.
template <typename Pending, typename Send, typename Receive>
void Pipeline(std::size_t count, Send&& send, Receive&& receive) {
    if (count == 0) {
        return;
    }
    std::vector<Pending> ring(std::min(count, InFlight));
    std::size_t sent = 0;
    for (std::size_t done = 0; done < count; ++done) {
        while (sent < count && sent - done < ring.size()) {
            ring[sent % ring.size()] = send(sent);
            ++sent;
        }
        receive(done, ring[done % ring.size()]);
    }
}

// The two title properties of one window, asked for together.
struct TitleCookies {
    xcb_get_property_cookie_t net_name;
    xcb_get_property_cookie_t name;
};

// One window visited by an enumeration.
struct TopWindow {
    xcb_window_t client;         // the window handed to the callback
    std::uint32_t title_offset;  // its title in Enumeration::titles
    std::uint16_t title_length;
    bool title_complete;  // the whole title is stored, not just its start
    bool resolved;        // the client carrying WM_STATE has been found
    bool gone;            // the window was destroyed during the enumeration
};

// What one enumeration gathered, kept only while it runs.
struct Enumeration {
    std::vector<TopWindow> tops;
    std::string titles;  // every stored title, one after the other
    const TopWindow* current = nullptr;
};

}  // namespace

struct XcbWindowManager::Connection {
    xcb_connection_t* xcb = nullptr;
    std::vector<xcb_window_t> roots;
    xcb_atom_t atoms[AtomCount] = {};
    Enumeration* enumeration = nullptr;  // the enumeration whose callback is running
    std::string scratch;                 // a title read outside an enumeration

    ~Connection() { xcb_disconnect(xcb); }

    bool Broken() const { return xcb_connection_has_error(xcb) != 0; }

    // Errors of unchecked requests arrive as events; they are expected (a window closed a
    // moment ago) and dropped. No events are selected on this connection.
    void DropErrors() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
            std::free(event);
        }
    }

    TitleCookies RequestTitle(xcb_window_t window, std::uint32_t units) {
        return {
            xcb_get_property(xcb, 0, window, atoms[AtomNetWmName], atoms[AtomUtf8String], 0, units),
            xcb_get_property(xcb, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             units)};
    }

    // Reads the replies of RequestTitle and appends the title, as UTF-8, to `out`. Returns false
    // when the window no longer exists. `complete` tells whether the whole title was read.
    bool ReadTitle(const TitleCookies& cookies, std::string& out, bool& complete);

    void FindClients(Enumeration& enumeration);
};

bool XcbWindowManager::Connection::ReadTitle(const TitleCookies& cookies, std::string& out,
                                             bool& complete) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> net_name(xcb_get_property_reply(xcb, cookies.net_name, &error));
    Reply<xcb_generic_error_t> net_name_error(error);
    error = nullptr;
    Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(xcb, cookies.name, &error));
    Reply<xcb_generic_error_t> name_error(error);
    complete = true;
    if (net_name == nullptr) {
        return false;
    }
    // EWMH 5.1: _NET_WM_NAME, in UTF8_STRING, takes precedence over WM_NAME (ICCCM 4.1.2.1).
    const xcb_get_property_reply_t* chosen = nullptr;
    x11::TitleEncoding encoding = x11::TitleEncoding::Utf8;
    if (net_name->type == atoms[AtomUtf8String] && net_name->format == 8 &&
        xcb_get_property_value_length(net_name.get()) > 0) {
        chosen = net_name.get();
    } else if (name != nullptr && name->format == 8 &&
               xcb_get_property_value_length(name.get()) > 0) {
        chosen = name.get();
        if (name->type == atoms[AtomCompoundText]) {
            encoding = x11::TitleEncoding::CompoundText;
        } else if (name->type != atoms[AtomUtf8String]) {
            encoding = x11::TitleEncoding::Latin1;
        }
    }
    if (chosen == nullptr) {
        return true;
    }
    const std::string_view raw(static_cast<const char*>(xcb_get_property_value(chosen)),
                               static_cast<std::size_t>(xcb_get_property_value_length(chosen)));
    complete = x11::AppendTitleUtf8(raw, encoding, chosen->bytes_after > 0, out);
    return true;
}

// Finds each root child's client window, a level of the trees at a time: every request of a
// level is sent before its replies are read. Root children's titles are read with their first
// level, since a root child is its own client both when it carries WM_STATE and when nothing
// below it does; the titles of clients found deeper are read with the next level.
void XcbWindowManager::Connection::FindClients(Enumeration& enumeration) {
    std::vector<TopWindow>& tops = enumeration.tops;
    std::string& titles = enumeration.titles;

    struct Probe {
        xcb_window_t window;
        std::uint32_t top;  // index in tops of the root child above it
    };
    struct Pending {
        xcb_get_property_cookie_t state;
        xcb_query_tree_cookie_t tree;
        TitleCookies title;
    };

    const auto store_title = [&](TopWindow& top, const TitleCookies& cookies) {
        const std::size_t offset = titles.size();
        bool complete = true;
        if (!ReadTitle(cookies, titles, complete)) {
            top.gone = true;
        }
        const std::string_view decoded(titles.data() + offset, titles.size() - offset);
        const std::size_t kept = x11::CutUtf8(decoded, StoredTitleMax);
        titles.resize(offset + kept);
        top.title_offset = static_cast<std::uint32_t>(offset);
        top.title_length = static_cast<std::uint16_t>(kept);
        top.title_complete = complete && kept == decoded.size();
    };

    std::vector<Probe> probes;
    probes.reserve(tops.size());
    for (std::uint32_t i = 0; i < tops.size(); ++i) {
        probes.push_back({tops[i].client, i});
    }
    std::vector<std::uint32_t> title_jobs;  // tops whose client was found on the last level
    std::vector<Probe> next;
    for (int depth = 0; !probes.empty() || !title_jobs.empty(); ++depth) {
        const bool first = depth == 0;
        const bool descend = depth < SearchDepth;
        const std::size_t titled = title_jobs.size();
        next.clear();
        std::vector<std::uint32_t> found;
        Pipeline<Pending>(
            titled + probes.size(),
            [&](std::size_t job) {
                Pending pending{};
                if (job < titled) {
                    pending.title = RequestTitle(tops[title_jobs[job]].client, TitleUnits);
                    return pending;
                }
                const xcb_window_t window = probes[job - titled].window;
                // Only whether WM_STATE exists matters, so none of its value is read.
                pending.state = xcb_get_property(xcb, 0, window, atoms[AtomWmState],
                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
                if (descend) {
                    pending.tree = xcb_query_tree(xcb, window);
                }
                if (first) {
                    pending.title = RequestTitle(window, TitleUnits);
                }
                return pending;
            },
            [&](std::size_t job, const Pending& pending) {
                if (job < titled) {
                    store_title(tops[title_jobs[job]], pending.title);
                    return;
                }
                const Probe probe = probes[job - titled];
                TopWindow& top = tops[probe.top];
                Reply<xcb_get_property_reply_t> state(
                    xcb_get_property_reply(xcb, pending.state, nullptr));
                Reply<xcb_query_tree_reply_t> tree(
                    descend ? xcb_query_tree_reply(xcb, pending.tree, nullptr) : nullptr);
                if (first) {
                    store_title(top, pending.title);
                    if (state == nullptr) {
                        top.gone = true;
                    }
                }
                if (top.resolved || top.gone) {
                    return;
                }
                if (state != nullptr && state->type != XCB_ATOM_NONE) {
                    top.resolved = true;
                    top.client = probe.window;
                    if (!first) {
                        found.push_back(probe.top);
                    }
                    return;
                }
                if (tree != nullptr) {
                    for (const xcb_window_t child : Children(*tree)) {
                        next.push_back({child, probe.top});
                    }
                }
            });
        if (Broken()) {
            return;
        }
        // A sibling later in the level may have resolved a root child whose other windows
        // were queued before it: they need no further search.
        std::erase_if(next, [&](const Probe& probe) {
            return tops[probe.top].resolved || tops[probe.top].gone;
        });
        probes.swap(next);
        title_jobs.swap(found);
        if (depth >= SearchDepth) {
            probes.clear();
        }
    }
}

XcbWindowManager::XcbWindowManager(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XcbWindowManager::~XcbWindowManager() = default;

std::unique_ptr<XcbWindowManager> XcbWindowManager::Open(const char* display_name) {
    auto connection = std::make_unique<Connection>();
    connection->xcb = xcb_connect(display_name, nullptr);
    if (connection->Broken()) {
        return nullptr;
    }
    xcb_connection_t* xcb = connection->xcb;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(xcb)); it.rem;
         xcb_screen_next(&it)) {
        connection->roots.push_back(it.data->root);
    }
    xcb_intern_atom_cookie_t cookies[AtomCount];
    for (std::size_t i = 0; i < AtomCount; ++i) {
        cookies[i] = xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::strlen(AtomNames[i])),
                                     AtomNames[i]);
    }
    for (std::size_t i = 0; i < AtomCount; ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(xcb, cookies[i], nullptr));
        if (reply == nullptr) {
            return nullptr;
        }
        connection->atoms[i] = reply->atom;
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
    xcb_connection_t* xcb = connection.xcb;
    Enumeration enumeration;
    std::vector<xcb_query_tree_cookie_t> root_cookies;
    for (const xcb_window_t root : connection.roots) {
        root_cookies.push_back(xcb_query_tree(xcb, root));
    }
    for (const xcb_query_tree_cookie_t cookie : root_cookies) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb, cookie, nullptr));
        if (tree == nullptr) {
            continue;
        }
        const std::span<const xcb_window_t> children = Children(*tree);
        enumeration.tops.reserve(enumeration.tops.size() + children.size());
        for (const xcb_window_t child : children) {
            enumeration.tops.push_back({child, 0, 0, true, false, false});
        }
    }
    connection.FindClients(enumeration);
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
        if (top.title_complete || static_cast<std::size_t>(count - 1) <= top.title_length) {
            return x11::CopyTitle(
                std::string_view(enumeration->titles.data() + top.title_offset, top.title_length),
                buffer, count);
        }
    }
    std::string& title = connection.scratch;
    title.clear();
    if (window != 0 && !connection.Broken()) {
        // Enough bytes for count - 1 of UTF-8 text and a character straddling the cut.
        const std::uint64_t units = (static_cast<std::uint64_t>(count) + 2 + 3) / 4;
        bool complete = true;
        connection.ReadTitle(
            connection.RequestTitle(
                window, static_cast<std::uint32_t>(std::min<std::uint64_t>(units, UINT32_MAX))),
            title, complete);
        connection.DropErrors();
    }
    return x11::CopyTitle(title, buffer, count);
}

bool XcbWindowManager::ShowWindow(HWND window, int command) {
    Connection& connection = *connection_;
    if (window == 0 || (command != SW_HIDE && command != SW_SHOW) || connection.Broken()) {
        return false;
    }
    x11::ShowState show_state(connection.xcb);
    const bool done = command == SW_HIDE ? show_state.Hide(window) != x11::Withdrawal::NoWindow
                                         : show_state.Show(window);
    connection.DropErrors();
    return done;
}

}  // namespace tamvirel
