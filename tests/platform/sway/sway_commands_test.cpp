// Workspace names quoted for sway's command parser, and the commands of hide and show.
#include "platform/sway/sway_commands.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::sway {
namespace {

using namespace std::string_literals;

// Hostile and ordinary names with the argument that stands for each. That sway reads each
// argument back as the name is checked on a real sway by the sway backend's desktop tests.
TEST(QuoteWorkspaceName, QuotesEveryCharacterThatSwayWouldRead) {
    const struct {
        std::string name;
        std::optional<std::string> quoted;
    } cases[] = {
        {"1", R"("1")"},
        {"two words", R"("two words")"},
        {"Munka: ékezet ő ű", R"("Munka: ékezet ő ű")"},
        {"a;exec touch /tmp/pwned", R"("a;exec touch /tmp/pwned")"},
        {"a,kill", R"("a,kill")"},
        {"[con_id=1] kill", R"("[con_id=1] kill")"},
        {"] [", R"("] [")"},
        {" lead and trail ", R"(" lead and trail ")"},
        {"a\"b", R"("a"'"'"b")"},
        {"\"; exec touch /tmp/pwned; \"", R"('"'"; exec touch /tmp/pwned; "'"')"},
        {"\"\"\"", R"('"""')"},
        {"'single'", R"("'single'")"},
        {"\"'\"'", R"('"'"'"'"'"'")"},
        {"$mod", R"("$$mod")"},
        {"$$mod", R"("$$$$mod")"},
        {"a$", R"("a$$")"},
        {"tab\there\nnewline", "\"tab\there\nnewline\""},
        {"number 5", R"("number 5")"},
        {"to", R"("to")"},
        // Not to be given exactly: these come back on the focused workspace instead.
        {"", std::nullopt},
        {"back\\slash", std::nullopt},
        {"trailing\\", std::nullopt},
        {"nul\0byte"s, std::nullopt},
        {"next", std::nullopt},
        {"PREV", std::nullopt},
        {"current", std::nullopt},
        {"back_and_forth", std::nullopt},
        {"next_on_output", std::nullopt},
        {"prev_on_output", std::nullopt},
        {"Number", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteWorkspaceName(c.name), c.quoted) << "[" << c.name << "]";
    }
}

TEST(SwayCommands, HideMovesToTheScratchpadByConId) {
    EXPECT_EQ(HideCommand(42), "[con_id=42] move scratchpad");
}

TEST(SwayCommands, ShowPutsBackWorkspaceAndFloatingStateThenFocuses) {
    const struct {
        const char* label;
        std::optional<Placement> placement;
        std::vector<std::string> expected;
    } cases[] = {
        {"tiled",
         Placement{"1", false},
         {R"([con_id=7] move --no-auto-back-and-forth container to workspace "1")",
          "[con_id=7] floating disable", "[con_id=7] focus"}},
        {"floating",
         Placement{"mail; kill", true},
         {R"([con_id=7] move --no-auto-back-and-forth container to workspace "mail; kill")",
          "[con_id=7] floating enable", "[con_id=7] focus"}},
        {"unquotable name: the focused workspace",
         Placement{"back\\slash", false},
         {"[con_id=7] move --no-auto-back-and-forth container to workspace current",
          "[con_id=7] floating disable", "[con_id=7] focus"}},
        {"not hidden by us: focus alone", std::nullopt, {"[con_id=7] focus"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShowCommands(7, c.placement ? &*c.placement : nullptr), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace tamvirel::sway
