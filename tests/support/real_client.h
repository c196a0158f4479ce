// Real programs of the common toolkits, each started with one window of a given title.
#pragma once

#include <string>
#include <vector>

namespace tamvirel::testing {

// xterm (Xt, its title in COMPOUND_TEXT with -u8), xlogo (Xt, STRING), a GTK 3 window and a Tk
// toplevel (both _NET_WM_NAME and WM_NAME).
enum class RealClient { Xterm, Xlogo, Gtk, Tk };

inline constexpr RealClient kRealClients[] = {RealClient::Xterm, RealClient::Xlogo, RealClient::Gtk,
                                              RealClient::Tk};

const char* RealClientName(RealClient client);

// The command line that starts `client` with one top-level window titled `title` (UTF-8).
std::vector<std::string> RealClientCommand(RealClient client, const std::string& title);

}  // namespace tamvirel::testing
