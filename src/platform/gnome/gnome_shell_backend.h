// The native windows of a GNOME Shell Wayland session, through the program's Shell extension.
#pragma once

#include "platform/desktop/native_backend.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace tamvirel::gnome {

// The extension's UUIDs: one for the Shells that load extensions as ES modules (45 and later),
// one for those that load them through the `imports` importer (43 and 44).
inline constexpr char ExtensionUuid[] = "tamvirel@tamvirel.example";
inline constexpr char ImportsExtensionUuid[] = "tamvirel-shell43@tamvirel.example";

// The extension's object on the Shell's own connection (org.gnome.Shell), asked on a private
// session-bus connection of the backend's own (sd-bus). Every call waits on that connection alone,
// within Timeout, so no handler of the program runs meanwhile; an error or no answer in time
// changes nothing and is not reported. Ids are the Shell's window ids (Meta.Window.get_id()) in
// decimal; XWayland windows are not among them.
class GnomeShellBackend final : public desktop::NativeBackend {
  public:
    // How long one call (the probe, a listing, a hide, a show) may take.
    static constexpr std::chrono::milliseconds Timeout{3000};

    // The backend of a session whose Shell answers the extension's object within Timeout.
    // nullptr, having printed nothing, when there is no session bus or no Shell on it, or it does
    // not answer; where the Shell answers that it has no such object, also one line on stderr
    // saying how to enable the extension (the UUID for that Shell's version). The Shell is never
    // started by the probe (no D-Bus activation).
    static std::unique_ptr<GnomeShellBackend> Open();
    ~GnomeShellBackend() override;

    GnomeShellBackend(const GnomeShellBackend&) = delete;
    GnomeShellBackend& operator=(const GnomeShellBackend&) = delete;

    // One round trip.
    bool ListWindows(std::vector<desktop::NativeWindow>& windows) override;

    // Minimized, and left out of the tab list (Alt+Tab), the overview and the dash. One round
    // trip; false, with no call, for an id that is not a window id.
    bool Hide(const std::string& id) override;

    // Back in all of them, unminimized and activated. One round trip.
    bool Show(const std::string& id) override;

  private:
    explicit GnomeShellBackend(sd_bus* bus);

    // Hide or Show: the extension's answer whether it knew the window.
    bool CallWithId(const char* method, const std::string& id);

    sd_bus* bus_;
};

// The line that says how to enable the extension, for a Shell of `shell_version` ("43.9", "48.2";
// nullopt when unknown), without the newline.
std::string EnableExtensionHint(const std::optional<std::string>& shell_version);

}  // namespace tamvirel::gnome
