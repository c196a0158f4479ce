// A separate X client for the tests: makes windows with chosen titles and properties on command.
//
// Reads one command per line on stdin and answers each with one line on stdout, written only
// after an X round trip, so that the window state it reports is already on the server:
//   create [override]                  -> <id>    an unmapped top-level window
//   child <parent>                     -> <id>    a mapped, untitled window inside <parent>
//   title <id> <hex>                   -> ok      _NET_WM_NAME (UTF8_STRING) and WM_NAME (STRING)
//   prop <id> <name> <type> <hex|->    -> ok      any 8-bit property ("-": empty value)
//   delprop <id> <name>                -> ok
//   transient <id> <owner>             -> ok      WM_TRANSIENT_FOR <owner>, and the window type
//                                                 of a dialog (_NET_WM_WINDOW_TYPE_DIALOG), as
//                                                 toolkits mark a dialog before mapping it
//   map|unmap|destroy <id>             -> ok
//   iconify <id>                       -> ok      ICCCM 4.1.4 WM_CHANGE_STATE to IconicState
//   withdraw <id>                      -> ok      ICCCM 4.1.4 unmap and synthetic UnmapNotify
//   many <n> <hexprefix> <map 0|1> [toolkit <hexprefix2>]
//                                      -> <ids>   n windows titled prefix0, prefix1, ... in
//                                                 WM_NAME; with "toolkit", in _NET_WM_NAME and
//                                                 WM_NAME as toolkits set them, every third
//                                                 one titled prefix2<i> instead
//   churn <0|1>                        -> ok      create and destroy windows between commands
//   retitle <id> <0|1>                 -> ok      change <id>'s title between commands
//   vanish <id>                        -> ok      destroy <id> as soon as it is unmapped, as a
//                                                 program that ends its window then does
//   retain                             -> ok      this client's windows outlive it (close-down
//                                                 mode RetainPermanent)
//   sync                               -> ok
//   quit                               -> (exits)
// Errors from the server (a window that is gone) are ignored: the tests look at the result.
#include "platform/xcb/atoms.h"
#include "platform/xcb/events.h"
#include "platform/xcb/icccm.h"
#include "platform/xcb/reply.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

xcb_connection_t* connection;
xcb_screen_t* screen;

xcb_atom_t Atom(const std::string& name) {
    return tamvirel::xcb::InternAtom(connection, name.c_str());
}

// The window destroyed on its UnmapNotify (0: none).
xcb_window_t vanishing = 0;

// Reads the X events that came: the UnmapNotify of the vanishing window destroys it.
void HandleEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7F) == XCB_UNMAP_NOTIFY &&
            reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == vanishing) {
            xcb_destroy_window(connection, vanishing);
            xcb_flush(connection);
            vanishing = 0;
        }
        std::free(event);
    }
}

void Sync() {
    tamvirel::xcb::Sync(connection);
    // Drain errors and events: none of them matter to the client but the vanishing window's.
    HandleEvents();
}

std::string FromHex(const std::string& hex) {
    if (hex == "-") {
        return {};
    }
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

xcb_window_t Create(bool override_redirect, int x = 10, int y = 10, xcb_window_t parent = 0) {
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {screen->white_pixel, override_redirect ? 1u : 0u};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, parent ? parent : screen->root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    static const char wm_class[] = "window_client\0WindowClient";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
    return window;
}

void SetProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 const std::string& bytes) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

void SetTitle(xcb_window_t window, const std::string& title) {
    SetProperty(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), title);
    SetProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
}

std::vector<xcb_window_t> churned;

void ChurnStep() {
    // A few windows alive at any time, each created, titled, mapped and destroyed.
    const xcb_window_t window = Create(false);
    SetTitle(window, "churn");
    xcb_map_window(connection, window);
    churned.push_back(window);
    if (churned.size() > 8) {
        xcb_destroy_window(connection, churned.front());
        churned.erase(churned.begin());
    }
    static int steps = 0;
    if (++steps % 64 == 0) {
        Sync();  // keeps the server's queue, and the client's memory, bounded
    } else {
        xcb_flush(connection);
    }
}

// The window whose title changes between commands (0: none), and how often it has changed.
xcb_window_t retitled = 0;
long retitles = 0;

void RetitleStep() {
    // A short title and a long one in turn, so that a reader may meet either, or one of them in
    // _NET_WM_NAME and the other in WM_NAME.
    SetTitle(retitled,
             ++retitles % 2 ? "Changing title" : "Changing title, long " + std::string(200, 'l'));
    if (retitles % 64 == 0) {
        Sync();
    } else {
        xcb_flush(connection);
    }
}

}  // namespace

int main() {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "window_client: cannot connect to the display\n");
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::ios::sync_with_stdio(false);

    bool churning = false;
    std::string line;
    for (;;) {
        if (churning || retitled != 0) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) {
                if (churning) {
                    ChurnStep();
                }
                if (retitled != 0) {
                    RetitleStep();
                }
                continue;
            }
        }
        if (vanishing != 0) {
            // Between commands, the vanishing window's events are read as they come.
            pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0},
                               {xcb_get_file_descriptor(connection), POLLIN, 0}};
            HandleEvents();
            if (vanishing != 0 && ::poll(ready, 2, -1) > 0 && !(ready[0].revents & POLLIN)) {
                continue;
            }
        }
        if (!std::getline(std::cin, line)) {
            break;
        }
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string reply = "ok";
        if (command == "create") {
            std::string flag;
            words >> flag;
            reply = std::to_string(Create(flag == "override"));
        } else if (command == "child") {
            xcb_window_t parent = 0;
            words >> parent;
            const xcb_window_t window = Create(false, 0, 0, parent);
            xcb_map_window(connection, window);
            reply = std::to_string(window);
        } else if (command == "title") {
            xcb_window_t id = 0;
            std::string hex;
            words >> id >> hex;
            SetTitle(id, FromHex(hex));
        } else if (command == "prop") {
            xcb_window_t id = 0;
            std::string name, type, hex;
            words >> id >> name >> type >> hex;
            SetProperty(id, Atom(name), Atom(type), FromHex(hex));
        } else if (command == "transient") {
            xcb_window_t id = 0;
            xcb_window_t owner = 0;
            words >> id >> owner;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WINDOW, 32, 1, &owner);
            const xcb_atom_t dialog = Atom("_NET_WM_WINDOW_TYPE_DIALOG");
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, Atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &dialog);
        } else if (command == "delprop") {
            xcb_window_t id = 0;
            std::string name;
            words >> id >> name;
            xcb_delete_property(connection, id, Atom(name));
        } else if (command == "map" || command == "unmap" || command == "destroy" ||
                   command == "iconify" || command == "withdraw") {
            xcb_window_t id = 0;
            words >> id;
            if (command == "map") {
                xcb_map_window(connection, id);
            } else if (command == "unmap") {
                xcb_unmap_window(connection, id);
            } else if (command == "destroy") {
                xcb_destroy_window(connection, id);
            } else if (command == "iconify") {
                tamvirel::xcb::SendClientMessage(connection, screen->root, tamvirel::xcb::ToManager,
                                                 id, Atom("WM_CHANGE_STATE"),
                                                 {tamvirel::xcb::IconicState, 0, 0, 0, 0});
            } else {
                xcb_unmap_window(connection, id);
                xcb_unmap_notify_event_t unmap{};
                unmap.response_type = XCB_UNMAP_NOTIFY;
                unmap.event = screen->root;
                unmap.window = id;
                tamvirel::xcb::SendEvent(connection, screen->root, tamvirel::xcb::ToManager, unmap);
            }
        } else if (command == "many") {
            long count = 0;
            std::string hex;
            int map = 0;
            std::string style;
            std::string hex2;
            words >> count >> hex >> map >> style >> hex2;
            const std::string prefix = FromHex(hex);
            const bool toolkit = style == "toolkit";
            const std::string prefix2 = toolkit ? FromHex(hex2) : prefix;
            reply.clear();
            for (long i = 0; i < count; ++i) {
                const xcb_window_t window = Create(false, static_cast<int>(i % 500), 10);
                const std::string title = (i % 3 == 2 ? prefix2 : prefix) + std::to_string(i);
                if (toolkit) {
                    SetTitle(window, title);
                } else {
                    SetProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
                }
                if (map) {
                    xcb_map_window(connection, window);
                }
                if (i % 4096 == 4095) {
                    Sync();
                }
                if (i != 0) {
                    reply += ' ';
                }
                reply += std::to_string(window);
            }
        } else if (command == "churn") {
            int on = 0;
            words >> on;
            churning = on != 0;
            if (!churning) {
                for (xcb_window_t window : churned) {
                    xcb_destroy_window(connection, window);
                }
                churned.clear();
            }
        } else if (command == "retitle") {
            xcb_window_t id = 0;
            int on = 0;
            words >> id >> on;
            retitled = on ? id : 0;
        } else if (command == "vanish") {
            words >> vanishing;
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(connection, vanishing, XCB_CW_EVENT_MASK, &mask);
        } else if (command == "retain") {
            xcb_set_close_down_mode(connection, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
        } else if (command == "quit") {
            break;
        } else if (command != "sync") {
            reply = "error unknown command";
        }
        Sync();
        std::cout << reply << '\n' << std::flush;
    }
    xcb_disconnect(connection);
    return 0;
}
