// The line that tells the user how to enable the program's Shell extension.
#include "platform/gnome/gnome_shell_backend.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tamvirel::gnome {
namespace {

// Each Shell loads one form: the `imports` one before 45, the ES module from 45 on.
TEST(EnableExtensionHint, NamesTheFormThatTheShellLoads) {
    const std::string imports_form =
        std::string("`gnome-extensions enable ") + ImportsExtensionUuid + "`";
    const std::string module_form = std::string("`gnome-extensions enable ") + ExtensionUuid;
    const struct {
        std::optional<std::string> version;
        std::string command;
    } cases[] = {
        {"43.9", imports_form},
        {"44.10", imports_form},
        {"45.0", module_form + "`"},
        {"48.7", module_form + "`"},
        {"51.beta", module_form + "`"},
        // Unknown: both, the current one first.
        {std::nullopt, module_form + " (GNOME 43 and 44: " + ImportsExtensionUuid + ")`"},
        {"", module_form + " (GNOME 43 and 44: " + ImportsExtensionUuid + ")`"},
        {"GNOME", module_form + " (GNOME 43 and 44: " + ImportsExtensionUuid + ")`"},
    };
    for (const auto& [version, command] : cases) {
        const std::string hint = EnableExtensionHint(version);
        EXPECT_NE(hint.find(command), std::string::npos)
            << version.value_or("(none)") << ": " << hint;
        EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
        EXPECT_EQ(hint.rfind("tamvirel: ", 0), 0u) << hint;
    }
}

}  // namespace
}  // namespace tamvirel::gnome
