// The application window on an X display: the toolkit's client leader, answering a manager.
#include "platform/forms/x11_application_window.h"

#include "platform/xcb/atoms.h"
#include "platform/xcb/events.h"
#include "platform/xcb/reply.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

namespace tamvirel::forms {

namespace {

using xcb::Reply;

// Qt's own connection to the X server, when the toolkit runs on X11.
xcb_connection_t* ToolkitConnection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The window that `window`'s WM_CLIENT_LEADER names, or XCB_WINDOW_NONE.
std::uint32_t ClientLeaderOf(xcb_connection_t* c, const xcb::Atoms& atoms, std::uint32_t window) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atoms[xcb::AtomWmClientLeader], XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    return xcb::First32(reply.get()).value_or(XCB_WINDOW_NONE);
}

void SetText(xcb_connection_t* c, std::uint32_t window, std::uint32_t property, std::uint32_t type,
             const QByteArray& bytes) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.constData());
}

}  // namespace

std::unique_ptr<X11ApplicationWindow> X11ApplicationWindow::Adopt(const QString& title,
                                                                  std::function<void()> on_close) {
    xcb_connection_t* c = ToolkitConnection();
    if (c == nullptr) {
        return nullptr;
    }
    // Every atom the window speaks in, in one round trip.
    const xcb::Atoms atoms(c);
    // Qt makes its client leader along with its first native window and offers no other way to
    // reach it than that window's WM_CLIENT_LEADER; a window made here for the purpose, and
    // dropped at once, never mapped, brings it into being.
    std::uint32_t leader = XCB_WINDOW_NONE;
    {
        QWindow probe;
        probe.create();
        leader = ClientLeaderOf(c, atoms, static_cast<std::uint32_t>(probe.winId()));
    }
    if (leader == XCB_WINDOW_NONE) {
        return nullptr;
    }
    std::unique_ptr<X11ApplicationWindow> window(
        new X11ApplicationWindow(c, leader, std::move(on_close)));
    window->TakeOwnWindows(title, atoms);
    qGuiApp->installNativeEventFilter(window.get());
    return window;
}

X11ApplicationWindow::X11ApplicationWindow(xcb_connection_t* connection, std::uint32_t leader,
                                           std::function<void()> on_close)
    : connection_(connection), leader_(leader), on_close_(std::move(on_close)) {}

X11ApplicationWindow::~X11ApplicationWindow() {
    if (qGuiApp != nullptr) {
        qGuiApp->removeNativeEventFilter(this);
    }
}

bool X11ApplicationWindow::ToolkitConnectionBroken() {
    xcb_connection_t* c = ToolkitConnection();
    return c != nullptr && xcb_connection_has_error(c) != 0;
}

void X11ApplicationWindow::TakeOwnWindows(const QString& title, const xcb::Atoms& atoms) {
    xcb_connection_t* c = connection_;
    wm_protocols_ = atoms[xcb::AtomWmProtocols];
    wm_delete_window_ = atoms[xcb::AtomWmDeleteWindow];
    net_wm_ping_ = atoms[xcb::AtomNetWmPing];
    const std::uint32_t net_wm_name = atoms[xcb::AtomNetWmName];
    const std::uint32_t utf8_string = atoms[xcb::AtomUtf8String];

    // Qt's own windows are the top-level windows made on its connection (their ids carry the
    // connection's resource base) that are not the native window of any QWindow.
    std::unordered_set<std::uint32_t> of_qwindows;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() != nullptr) {
            of_qwindows.insert(static_cast<std::uint32_t>(window->winId()));
        }
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint32_t base = setup->resource_id_base;
    const std::uint32_t mask = setup->resource_id_mask;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
        const std::uint32_t root = it.data->root;
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (tree == nullptr) {
            continue;
        }
        for (const xcb_window_t child : xcb::Children(*tree)) {
            if ((child & ~mask) == base && of_qwindows.count(child) == 0) {
                own_windows_.emplace(child, root);
            }
        }
    }
    // The leader is a child of a root like the others; this is only for a tree that changed
    // between the requests.
    own_windows_.emplace(leader_, xcb_setup_roots_iterator(setup).data->root);

    const std::array<std::uint32_t, 2> protocols{wm_delete_window_, net_wm_ping_};
    for (const auto& [window, root] : own_windows_) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wm_protocols_, XCB_ATOM_ATOM, 32,
                            protocols.size(), protocols.data());
    }
    // Qt titles its leader with its own idea of the application's name (the program file's
    // whole name); the application title is cut and cased differently. WM_NAME is STRING,
    // Latin-1, where the title allows (ICCCM 4.1.2.1).
    SetText(c, leader_, net_wm_name, utf8_string, title.toUtf8());
    const bool latin1 = std::all_of(title.begin(), title.end(),
                                    [](QChar character) { return character.unicode() < 0x100; });
    SetText(c, leader_, XCB_ATOM_WM_NAME, latin1 ? std::uint32_t{XCB_ATOM_STRING} : utf8_string,
            latin1 ? title.toLatin1() : title.toUtf8());
    xcb_flush(c);
}

bool X11ApplicationWindow::nativeEventFilter(const QByteArray& type, void* message,
                                             qintptr* result) {
    (void)result;
    if (type != "xcb_generic_event_t") {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return false;
    }
    auto* client_message = reinterpret_cast<xcb_client_message_event_t*>(event);
    const auto own = own_windows_.find(client_message->window);
    if (own == own_windows_.end() || client_message->type != wm_protocols_ ||
        client_message->format != 32) {
        return false;
    }
    const std::uint32_t protocol = client_message->data.data32[0];
    if (protocol == wm_delete_window_) {
        if (on_close_) {
            on_close_();
        }
        return true;
    }
    if (protocol == net_wm_ping_ && own->second != XCB_WINDOW_NONE) {
        // EWMH _NET_WM_PING: the message goes back to the root window, its window field
        // changed to the root, so that the manager sees the program is alive.
        xcb_client_message_event_t reply = *client_message;
        reply.response_type = XCB_CLIENT_MESSAGE;
        reply.window = own->second;
        xcb::SendEvent(connection_, own->second, xcb::ToManager, reply);
        xcb_flush(connection_);
        return true;
    }
    return false;
}

}  // namespace tamvirel::forms
