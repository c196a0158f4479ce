// Quoting for sway's command parser, as its argsep, split_args, strip_quotes and
// do_var_replacement (sway 1.7 to 1.10, common/stringop.c and sway/config.c) read a command.
#include "platform/sway/sway_commands.h"

#include <array>
#include <strings.h>

namespace tamvirel::sway {

namespace {

// The words "move ... workspace" reads as a target of its own, compared without case.
constexpr std::array<std::string_view, 7> Keywords = {
    "next", "prev", "next_on_output", "prev_on_output", "current", "back_and_forth", "number"};

std::string Criteria(std::int64_t con_id) {
    return "[con_id=" + std::to_string(con_id) + "] ";
}

}  // namespace

std::optional<std::string> QuoteWorkspaceName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    for (const std::string_view keyword : Keywords) {
        if (name.size() == keyword.size() &&
            ::strncasecmp(name.data(), keyword.data(), name.size()) == 0) {
            return std::nullopt;
        }
    }
    // Without backslashes nothing is escaped, and all three of sway's passes pair quotes alike:
    // inside "..." every character but '"' stands for itself (spaces, ';', ',', '[', '\''),
    // and inside '...' a '"' does.
    std::string quoted;
    bool in_double = false;
    bool in_single = false;
    for (const char c : name) {
        if (c == '"') {
            if (in_double) {
                quoted += '"';
                in_double = false;
            }
            if (!in_single) {
                quoted += '\'';
                in_single = true;
            }
            quoted += c;
            continue;
        }
        if (in_single) {
            quoted += '\'';
            in_single = false;
        }
        if (!in_double) {
            quoted += '"';
            in_double = true;
        }
        // Variables are replaced after the quotes are stripped; "$$" is a '$' of its own.
        quoted += c;
        if (c == '$') {
            quoted += '$';
        }
    }
    quoted += in_single ? '\'' : '"';
    return quoted;
}

std::string HideCommand(std::int64_t con_id) {
    return Criteria(con_id) + "move scratchpad";
}

std::vector<std::string> ShowCommands(std::int64_t con_id, const Placement* placement) {
    std::vector<std::string> commands;
    if (placement != nullptr) {
        const std::optional<std::string> workspace = QuoteWorkspaceName(placement->workspace);
        // --no-auto-back-and-forth: with workspace_auto_back_and_forth set, moving to the
        // focused workspace would otherwise go to the one before it.
        commands.push_back(Criteria(con_id) +
                           "move --no-auto-back-and-forth container to workspace " +
                           workspace.value_or("current"));
        commands.push_back(Criteria(con_id) +
                           (placement->floating ? "floating enable" : "floating disable"));
    }
    commands.push_back(Criteria(con_id) + "focus");
    return commands;
}

}  // namespace tamvirel::sway
