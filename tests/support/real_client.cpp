// Command lines of the real programs that tests use as other programs' windows.
#include "support/real_client.h"

namespace tamvirel::testing {

const char* RealClientName(RealClient client) {
    switch (client) {
        case RealClient::Xterm:
            return "Xterm";
        case RealClient::Xlogo:
            return "Xlogo";
        case RealClient::Gtk:
            return "Gtk";
        case RealClient::Tk:
            return "Tk";
    }
    return "?";
}

std::vector<std::string> RealClientCommand(RealClient client, const std::string& title) {
    switch (client) {
        case RealClient::Xterm:
            // -u8 makes xterm store a non-Latin-1 title as COMPOUND_TEXT; an Xft font needs no
            // core fonts on the server. The shell waits on its input, which stays open.
            return {"xterm", "-u8", "-fa", "DejaVu Sans Mono", "-T", title, "-e", "cat"};
        case RealClient::Xlogo:
            return {"xlogo", "-geometry", "120x120+600+500", "-title", title};
        case RealClient::Gtk:
            return {"/usr/bin/python3", TAMVIREL_TEST_CLIENTS "/gtk_window.py", title};
        case RealClient::Tk:
            return {"wish", TAMVIREL_TEST_CLIENTS "/tk_window.tcl", title};
    }
    return {};
}

}  // namespace tamvirel::testing
