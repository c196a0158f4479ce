// The x11_list_windows tool on a private X desktop: a line for each titled window, and one line
// of its own for a display it cannot open.
#include "support/child_process.h"
#include "support/window_client.h"
#include "support/x_server.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::testing {
namespace {

using namespace std::chrono_literals;

TEST(ListWindowsTool, PrintsTheHandleAndTitleOfEveryTitledWindowAndNoOther) {
    XServer server;
    WindowClient client(server.display());
    const std::uint32_t shown = client.CreateTitled("Első ablak");
    const std::uint32_t hidden = client.CreateTitled("Rejtett ablak", false);
    client.Create();  // untitled: not listed

    ChildProcess tool({.argv = {TAMVIREL_LIST_WINDOWS, server.display()},
                       .env = {},
                       .pipe_stdout = true,
                       .capture_stderr = true});
    std::vector<std::string> lines;
    while (const std::optional<std::string> line = tool.ReadLine(30s)) {
        lines.push_back(*line);
    }
    ASSERT_EQ(tool.Wait(30s), 0) << tool.Stderr();
    const std::vector<std::string> expected = {std::to_string(shown) + "\tElső ablak",
                                               std::to_string(hidden) + "\tRejtett ablak"};
    EXPECT_EQ(lines, expected);
    EXPECT_NE(tool.Stderr().find("titled"), std::string::npos) << tool.Stderr();
}

TEST(ListWindowsTool, SaysSoWhenItCannotOpenTheDisplay) {
    ChildProcess tool(
        {.argv = {TAMVIREL_LIST_WINDOWS, ":65000"}, .env = {}, .capture_stderr = true});
    EXPECT_EQ(tool.Wait(30s), 1);
    EXPECT_EQ(tool.Stderr(), "x11_list_windows: cannot open the display\n");
}

}  // namespace
}  // namespace tamvirel::testing
