// Reads what the program's windows say the way a screen reader does: over the desktop's
// accessibility bus (AT-SPI), from a private D-Bus session of the tests' own.
#pragma once

#include "support/child_process.h"
#include "support/x_server.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::testing {

class ScreenReader {
  public:
    // Starts a private D-Bus session bus for the display of `server`, with its runtime files in
    // `runtime_dir`. The accessibility bus and its registry are started by that session bus
    // when first asked for, and end with it. Throws std::runtime_error when the bus does not
    // start.
    ScreenReader(const XServer& server, const std::string& runtime_dir);
    // Ends the session bus, and with it the accessibility bus.
    ~ScreenReader();

    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // What a program started with these variables needs to be read: the session bus, and Qt's
    // accessibility bridge switched on.
    std::vector<std::string> ProgramEnv() const;

    // An alert (a message box) as a screen reader reads it: its caption, the texts of its
    // labels, and the captions of its buttons.
    struct Alert {
        std::string caption;
        std::vector<std::string> texts;
        std::vector<std::string> buttons;
    };
    // Waits until some application on the bus shows an alert, and reads it; nullopt when none
    // appeared within `timeout`.
    std::optional<Alert> WaitForAlert(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The names of the controls of AT-SPI role `role` (AtspiRole: 7 a check box, 43 a push
    // button) that the application named `application` shows (state SHOWING), down to `depth`
    // levels below its windows, in the order of its tree; nullopt while no application of that
    // name is on the bus.
    std::optional<std::vector<std::string>> ShownControls(const std::string& application,
                                                          unsigned role, int depth);

  private:
    struct Bus;
    // Connects to the accessibility bus once it is first needed; false when it does not answer.
    bool Connect();

    std::unique_ptr<ChildProcess> session_bus_;
    std::string session_address_;
    std::unique_ptr<Bus> bus_;
};

}  // namespace tamvirel::testing
