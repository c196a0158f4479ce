// Reading sway's get_tree replies and run_command results: a table of trees.
#include "platform/sway/sway_tree.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::sway {

// Found by argument-dependent lookup, so outside the unnamed namespace.
void PrintTo(const SwayWindow& w, std::ostream* os) {
    *os << "{" << w.con_id << ", \"" << w.name << "\", \"" << w.workspace << "\", "
        << (w.floating ? "floating" : "tiled") << (w.xwayland ? ", xwayland" : "") << "}";
}

namespace {

// Each row holds a get_tree reply and what ParseTree should give for it; nullopt marks a reply
// that must be rejected.
struct TreeCase {
    const char* label;
    const char* json;
    std::optional<std::vector<SwayWindow>> expected;
};

// Only the label is printed, so a failing row is named without dumping its JSON.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.label;
}

// A tree as sway 1.7 gives it, cut to the fields that matter: the scratchpad's output, an
// output with two workspaces, a nested split, a floating window holding a floating split.
constexpr const char* FullTree = R"({
  "id": 1, "type": "root", "name": "root", "nodes": [
    {"id": 2, "type": "output", "name": "__i3", "nodes": [
      {"id": 3, "type": "workspace", "name": "__i3_scratch", "nodes": [], "floating_nodes": [
        {"id": 20, "type": "floating_con", "name": "rejtett", "shell": "xdg_shell"}]}]},
    {"id": 4, "type": "output", "name": "HEADLESS-1", "nodes": [
      {"id": 5, "type": "workspace", "name": "1", "nodes": [
        {"id": 6, "type": "con", "name": "Árvíztűrő tükörfúrógép", "shell": "xdg_shell"},
        {"id": 7, "type": "con", "name": null, "layout": "splitv", "nodes": [
          {"id": 8, "type": "con", "name": "xlogo", "shell": "xwayland", "window": 2097162},
          {"id": 9, "type": "con", "name": "mélyen", "shell": "xdg_shell"}]}],
       "floating_nodes": [
        {"id": 10, "type": "floating_con", "name": "lebegő", "shell": "xdg_shell"},
        {"id": 11, "type": "floating_con", "name": null, "nodes": [
          {"id": 12, "type": "con", "name": "lebegő csoportban", "shell": "xdg_shell"}]}]},
      {"id": 13, "type": "workspace", "name": "2: \"mail\"; kill", "nodes": [
        {"id": 14, "type": "con", "name": "levél", "shell": "xdg_shell"}],
       "floating_nodes": []}]}]})";

// In FullTree the order is the document's, depth first, with a workspace's nodes before its
// floating_nodes. Containers 7 and 11 have no shell and are left out, but their children take the
// workspace and, under 11, the floating flag. The xwayland window 8 is listed with its flag set.
// Window 20 keeps the scratchpad workspace name.
const TreeCase TreeCases[] = {
    {"FullTree", FullTree,
     std::vector<SwayWindow>{
         {20, "rejtett", "__i3_scratch", true, false},
         {6, "Árvíztűrő tükörfúrógép", "1", false, false},
         {8, "xlogo", "1", false, true},
         {9, "mélyen", "1", false, false},
         {10, "lebegő", "1", true, false},
         {12, "lebegő csoportban", "1", true, false},
         {14, "levél", "2: \"mail\"; kill", false, false},
     }},
    {"EmptyDesktop", R"({"id": 1, "type": "root", "nodes": []})", std::vector<SwayWindow>{}},
    {"NullAndMissingName",
     R"({"type": "workspace", "name": "w", "nodes": [
          {"id": 5, "type": "con", "name": null, "shell": "xdg_shell"},
          {"id": 6, "type": "con", "shell": "xdg_shell"}]})",
     std::vector<SwayWindow>{{5, "", "w", false, false}, {6, "", "w", false, false}}},
    {"MissingOrStrangeIdPassedOver",
     R"({"nodes": [{"type": "con", "name": "a", "shell": "xdg_shell"},
                   {"id": "7", "name": "b", "shell": "xdg_shell"},
                   {"id": 7.5, "name": "c", "shell": "xdg_shell"},
                   {"id": 8, "name": "d", "shell": "xdg_shell"}]})",
     std::vector<SwayWindow>{{8, "d", "", false, false}}},
    {"NoShellIsNoView",
     R"({"nodes": [{"id": 3, "type": "con", "name": "split"},
                   {"id": 4, "type": "con", "name": "view", "shell": null}]})",
     std::vector<SwayWindow>{}},
    {"WrongTypesOfListsIgnored",
     R"({"nodes": {"id": 3, "name": "x", "shell": "xdg_shell"}, "floating_nodes": [1, "s", null,
          {"id": 4, "name": "y", "shell": "xdg_shell"}]})",
     std::vector<SwayWindow>{{4, "y", "", true, false}}},
    {"WorkspaceWithoutName",
     R"({"type": "workspace", "nodes": [{"id": 4, "name": "y", "shell": "xdg_shell"}]})",
     std::vector<SwayWindow>{{4, "y", "", false, false}}},
    {"MalformedJson", R"({"id": 1, "nodes": [)", std::nullopt},
    {"NotJsonAtAll", "i3-ipc", std::nullopt},
    {"TopIsAnArray", R"([{"id": 1, "name": "a", "shell": "xdg_shell"}])", std::nullopt},
    {"Empty", "", std::nullopt},
};

// The later rows show that ids which are missing, strings or fractions are skipped, and that a
// missing or null shell means no view. A nodes entry that is not an array, or list items that are
// not objects, are ignored. A window outside any named workspace gets an empty workspace. Only
// input that is not a JSON object is rejected as a whole.
class ParseTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParseTreeTest, GivesEveryViewWithItsPlace) {
    EXPECT_EQ(ParseTree(GetParam().json), GetParam().expected);
}

// The label becomes the test name, so labels must be unique and made only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Trees, ParseTreeTest, ::testing::ValuesIn(TreeCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A reply nested far deeper than any tree is walked without recursion.
TEST(ParseTree, DeepNestingDoesNotExhaustTheStack) {
    // Each level opens an object and a nodes array, so the reply has 200000 open brackets. A walk
    // that recursed once per level would need 100000 nested frames.
    constexpr int Depth = 100000;
    std::string json;
    for (int i = 0; i < Depth; ++i) {
        json += R"({"nodes": [)";
    }
    json += R"({"id": 1, "name": "bottom", "shell": "xdg_shell"})";
    for (int i = 0; i < Depth; ++i) {
        json += "]}";
    }
    const auto windows = ParseTree(json);
    ASSERT_TRUE(windows.has_value());
    // The innermost window lies inside no workspace, so its workspace is empty. It reached the
    // bottom only through nodes lists, so it is not floating.
    EXPECT_EQ(*windows, (std::vector<SwayWindow>{{1, "bottom", "", false, false}}));
}

TEST(CommandsSucceeded, OnlyAnArrayOfSuccessesIsSuccess) {
    // The reply counts as a success only if it is a non-empty array whose every element has
    // success set to the boolean true. A string "true", a missing key, an empty array, a bare
    // object or truncated JSON all fail.
    const struct {
        const char* json;
        bool expected;
    } cases[] = {
        {R"([{"success": true}])", true},
        {R"([{"success": true}, {"success": true}])", true},
        {R"([{"success": true}, {"success": false, "error": "No matching node."}])", false},
        {R"([{"success": false, "parse_error": true, "error": "Unknown command"}])", false},
        {R"([{"success": "true"}])", false},
        {R"([{}])", false},
        {R"([])", false},
        {R"({"success": true})", false},
        {R"([{"success": true})", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandsSucceeded(c.json), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace tamvirel::sway
