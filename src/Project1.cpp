// Tamvirel's entry point: opens the display, creates the main window and runs the event loop.
#include "Unit1.h"
#include "platform/x11/xcb_window_manager.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char* argv[]) {
    // Checked before the toolkit starts, which would abort on a display it cannot open (or wait
    // for ever on one that does not answer).
    const std::unique_ptr<tamvirel::x11::XcbWindowManager> manager =
        tamvirel::x11::XcbWindowManager::Open();
    if (manager == nullptr) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tamvirel: cannot open the X display %s%s%s\n",
                     display != nullptr ? "\"" : "(DISPLAY is not set)",
                     display != nullptr ? display : "", display != nullptr ? "\"" : "");
        return EXIT_FAILURE;
    }

    // The toolkit draws on the display and screen that the X layer has just opened, the ones
    // DISPLAY names, whatever platform the environment would choose for it (a Wayland session
    // names its own): the program's windows must be among those it lists, hides and shows.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    tamvirel::forms::TApplication Application(argc, argv);
    tamvirel::TForm1* Form1 = nullptr;
    Application.Initialize();
    Application.CreateForm(Form1, *manager);
    // The event loop's exit code: 0 when the main window was closed.
    return Application.Run();
}
