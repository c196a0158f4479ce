// Tamvirel's entry point: opens the display, creates the main window and runs the event loop.
#include "Unit1.h"
#include "platform/desktop/desktop_window_manager.h"
#include "platform/desktop/native_backends.h"
#include "platform/forms/pending_work.h"
#include "platform/x11/bounded_connect.h"
#include "platform/x11/xcb_window_manager.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

int main(int argc, char* argv[]) {
    // Checked before the toolkit starts, which would abort on a display it cannot open (or wait
    // for ever on one that does not answer).
    const char* display = std::getenv("DISPLAY");
    std::unique_ptr<tamvirel::x11::XcbWindowManager> x11 = tamvirel::x11::XcbWindowManager::Open();
    std::unique_ptr<tamvirel::desktop::NativeBackend> native;
    if (x11 != nullptr || display == nullptr) {
        native = tamvirel::desktop::OpenNativeBackend();
    }
    if (x11 == nullptr && native == nullptr) {
        const std::string authority = tamvirel::x11::AuthorityFault();
        std::fprintf(stderr, "tamvirel: cannot open the X display %s%s%s%s%s%s\n",
                     display != nullptr ? "\"" : "(DISPLAY is not set)",
                     display != nullptr ? display : "", display != nullptr ? "\"" : "",
                     authority.empty() ? "" : " (", authority.c_str(),
                     authority.empty() ? "" : ")");
        return EXIT_FAILURE;
    }

    // Where there is an X display, the toolkit draws on the one that the X layer has just
    // opened, the one DISPLAY names, whatever platform the environment would choose for it (a
    // Wayland session names its own): the program's windows must be among those it lists,
    // hides and shows, and keep their designed place. Without one, on a Wayland session that
    // has a native backend, the program is a native Wayland client and the compositor places it.
    ::setenv("QT_QPA_PLATFORM", x11 != nullptr ? "xcb" : "wayland", 1);
    tamvirel::x11::XcbWindowManager* const x11_layer = x11.get();
    tamvirel::desktop::DesktopWindowManager manager(std::move(x11), std::move(native));
    tamvirel::forms::TApplication Application(argc, argv);
    if (x11_layer != nullptr) {
        // A hide waits for the manager from the event loop, so that the window answers its user
        // meanwhile; the clicks made meanwhile are acted on after it, in order.
        x11_layer->HideFromTheLoop();
        Application.WatchPendingWork({
            .file_descriptor = x11_layer->FileDescriptor(),
            .pending = [x11_layer] { return x11_layer->HidesPending(); },
            .process = [x11_layer] { x11_layer->ProcessEvents(); },
            .next_deadline = [x11_layer] { return x11_layer->NextDeadline(); },
            .broken = [x11_layer] { return x11_layer->FileDescriptor() < 0; },
        });
    }
    tamvirel::TForm1* Form1 = nullptr;
    Application.Initialize();
    Application.CreateForm(Form1, manager);
    // The event loop's exit code: 0 when the main window was closed.
    return Application.Run();
}
