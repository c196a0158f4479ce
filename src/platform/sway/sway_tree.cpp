// Walking sway's get_tree JSON without recursion, so that no reply can exhaust the stack.
#include "platform/sway/sway_tree.h"

#include <nlohmann/json.hpp>

namespace tamvirel::sway {

namespace {

using nlohmann::json;

// A node waiting to be visited, with what its ancestors say about it.
struct Pending {
    // `node` points into the tree parsed in ParseTree, and `workspace` points either at a name
    // string inside that tree or at the static empty string, so both stay valid for the whole
    // walk.
    const json* node;
    const std::string* workspace;
    bool floating;
};

// Pushes a node's children so that they come off the stack in order: tiled, then floating.
void PushChildren(const json& node, const std::string* workspace, bool floating,
                  std::vector<Pending>& stack) {
    // Each list is pushed back to front so its first child is popped first; floating_nodes go on
    // before nodes, so with nodes [A, B] and floating [F] the stack pops A, B, then F, and A's own
    // children, pushed on top, come before B.
    const auto push_list = [&](const char* key, bool in_floating) {
        const auto list = node.find(key);
        if (list == node.end() || !list->is_array()) {
            return;
        }
        for (auto child = list->rbegin(); child != list->rend(); ++child) {
            if (child->is_object()) {
                // Floating is inherited, so once a node is in a floating list every descendant
                // stays floating until a workspace node resets it; non-object children are
                // skipped.
                stack.push_back({&*child, workspace, floating || in_floating});
            }
        }
    };
    push_list("floating_nodes", true);
    push_list("nodes", false);
}

// Returns a pointer into the JSON value, or nullptr when the key is missing or its value is not a
// string, such as a null "name".
const std::string* StringField(const json& node, const char* key) {
    const auto field = node.find(key);
    return field != node.end() && field->is_string() ? field->get_ptr<const std::string*>()
                                                     : nullptr;
}

}  // namespace

std::optional<std::vector<SwayWindow>> ParseTree(std::string_view text) {
    // Without exceptions, malformed text yields a discarded value, which is not an object, so the
    // function returns nullopt.
    const json tree = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!tree.is_object()) {
        return std::nullopt;
    }
    static const std::string NoWorkspace;
    std::vector<SwayWindow> windows;
    std::vector<Pending> stack{{&tree, &NoWorkspace, false}};
    while (!stack.empty()) {
        // The entry is copied before pop_back, because pushing children later could otherwise
        // leave a reference into a reallocated vector.
        const Pending pending = stack.back();
        stack.pop_back();
        const json& node = *pending.node;
        const std::string* type = StringField(node, "type");
        const std::string* workspace = pending.workspace;
        bool floating = pending.floating;
        // A workspace names every node below it and clears the inherited floating flag; an unnamed
        // workspace falls back to the empty name.
        if (type != nullptr && *type == "workspace") {
            const std::string* name = StringField(node, "name");
            workspace = name != nullptr ? name : &NoWorkspace;
            floating = false;
        }
        const std::string* shell = StringField(node, "shell");
        const auto id = node.find("id");
        // Only nodes with a string "shell" and an integer "id" become windows; others are still
        // walked for their children.
        if (shell != nullptr && id != node.end() && id->is_number_integer()) {
            const std::string* name = StringField(node, "name");
            windows.push_back({id->get<std::int64_t>(), name != nullptr ? *name : std::string(),
                               *workspace, floating, *shell == "xwayland"});
        }
        PushChildren(node, workspace, floating, stack);
    }
    return windows;
}

bool CommandsSucceeded(std::string_view text) {
    const json reply = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // An empty array counts as failure; so does any element that is not an object or whose
    // "success" is missing, not boolean, or false, e.g. [{"success":true},{"success":false}] gives
    // false.
    if (!reply.is_array() || reply.empty()) {
        return false;
    }
    for (const json& result : reply) {
        if (!result.is_object()) {
            return false;
        }
        const auto success = result.find("success");
        if (success == result.end() || !success->is_boolean() || !success->get<bool>()) {
            return false;
        }
    }
    return true;
}

}  // namespace tamvirel::sway
