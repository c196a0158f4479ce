// The native windows of KDE Plasma's Wayland session, through scripts that KWin runs.
#pragma once

#include "platform/desktop/native_backend.h"
#include "platform/kwin/kwin_script.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace tamvirel::kwin {

// KWin's scripting interface on the session bus (org.kde.KWin, /Scripting), on a private
// connection of the backend's own (sd-bus). Each call writes one generated script to a private
// file, has KWin load and run it, and waits for the script's report: a D-Bus call to this
// connection's unique name, to an object exported on it. The wait dispatches only this
// connection, within a deadline, so no handler of the program runs meanwhile. The script is
// unloaded and its file removed after the call, whatever its outcome.
class KwinBackend final : public desktop::NativeBackend {
  public:
    // How long one call (a listing, a hide, a show) may take, the probe included.
    static constexpr std::chrono::milliseconds Timeout{3000};

    // The backend of the session whose bus has KWin's scripting object answering, within
    // Timeout; nullptr (nothing printed) when there is no session bus, no KWin on it, or it
    // does not answer. KWin is never started by the probe (no D-Bus activation).
    static std::unique_ptr<KwinBackend> Open();
    ~KwinBackend() override;

    KwinBackend(const KwinBackend&) = delete;
    KwinBackend& operator=(const KwinBackend&) = delete;

    bool ListWindows(std::vector<desktop::NativeWindow>& windows) override;

    // Minimizes the window and sets skipTaskbar, skipSwitcher and skipPager; the flags it had are
    // kept here (the first hide's, while it stays hidden) for Show.
    bool Hide(const std::string& id) override;

    // Puts back the flags that Hide kept (none when the program did not hide it), unminimizes
    // and activates the window.
    bool Show(const std::string& id) override;

    // For the tests and the benchmark: the number of D-Bus round trips and the time that the
    // latest call took.
    struct CallCost {
        int round_trips = 0;
        std::chrono::microseconds took{0};
    };
    CallCost LastCallCost() const { return last_cost_; }

  private:
    // Where a loaded script's run method is: Plasma 6 has it at /Scripting/ScriptN, Plasma 5 at
    // /N. Learnt from the first call that runs a script.
    enum class ScriptPaths { Unknown, Plasma6, Plasma5 };

    explicit KwinBackend(sd_bus* bus);

    // Writes the script that `make` builds for this call, has KWin run it, and returns its
    // report; nullopt when KWin refused it or did not report within Timeout.
    template <typename Make>
    std::optional<std::string> Run(const Make& make);
    std::optional<std::string> RunScript(const std::string& script, const std::string& name,
                                         std::chrono::steady_clock::time_point deadline);
    // A method call of KWin's answered within the deadline, or null.
    sd_bus_message* Call(sd_bus_message* message, std::chrono::steady_clock::time_point deadline);
    // Runs the loaded script `number` at its path, trying the other family's on first use.
    bool RunLoaded(int number, std::chrono::steady_clock::time_point deadline);
    // Scripting.start(): runs every loaded script that is not running yet.
    bool StartLoaded(std::chrono::steady_clock::time_point deadline);
    void Unload(const std::string& name, std::chrono::steady_clock::time_point deadline);
    std::optional<std::filesystem::path> WriteScript(const std::string& script);

    // The handler of the report object, which takes the current call's report.
    friend struct ReportObject;

    sd_bus* bus_;
    sd_bus_slot* object_ = nullptr;
    std::string unique_name_;
    std::string kwin_name_;  // KWin's unique name, as its replies name their sender
    ScriptPaths script_paths_ = ScriptPaths::Unknown;
    std::optional<std::filesystem::path> private_dir_;  // made when XDG_RUNTIME_DIR won't do
    std::uint64_t calls_ = 0;
    int round_trips_ = 0;                // in the current call
    std::string last_error_;             // the D-Bus error name of the latest failed method call
    std::string token_;                  // the current call's
    std::optional<std::string> report_;  // its report, once it came
    CallCost last_cost_;
    std::unordered_map<std::string, WindowFlags> hidden_;  // id -> flags before the hide
};

}  // namespace tamvirel::kwin
