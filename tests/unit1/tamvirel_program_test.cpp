// Tests of the program itself (build/tamvirel) on a private X desktop under openbox.
#include "support/child_process.h"
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tamvirel::testing {
namespace {

using namespace std::chrono_literals;
using MapState = XObserver::MapState;

// Runs xdotool on the private display and waits for it.
void XDoTool(const XServer& server, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ChildProcess tool({.argv = args, .env = server.Env(), .capture_stderr = true});
    ASSERT_EQ(tool.Wait(10s), 0) << tool.Stderr();
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry GeometryOf(XObserver& observer, std::uint32_t window) {
    xcb_connection_t* c = observer.connection();
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!reply) {
        return {};
    }
    return {reply->x, reply->y, reply->width + 2 * reply->border_width,
            reply->height + 2 * reply->border_width};
}

class ProgramTest : public ::testing::Test {
  protected:
    ProgramTest() : server_({.window_manager = true}), observer_(server_.display()) {}

    std::unique_ptr<ChildProcess> Start() {
        return std::make_unique<ChildProcess>(ChildProcess::Options{
            .argv = {TAMVIREL_PROGRAM}, .env = server_.Env(), .capture_stderr = true});
    }

    // The main window, once it is mapped.
    std::uint32_t WaitForMainWindow() {
        std::uint32_t found = 0;
        XObserver::WaitUntil([&] {
            for (std::uint32_t w : observer_.FindByTitle("Tamvirel v0.9")) {
                if (observer_.GetMapState(w) == MapState::Viewable && observer_.InClientList(w)) {
                    found = w;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    XServer server_;
    XObserver observer_;
};

TEST_F(ProgramTest, OpensItsCaptionedWindowAtItsPlaceAndListsAnotherClientsWindow) {
    WindowClient client(server_.display());
    // Sorts before every window of the program and of the manager.
    const std::uint32_t other = client.CreateTitled("0 Másik ablak ő");
    ASSERT_TRUE(XObserver::WaitUntil([&] { return observer_.InClientList(other); }));

    const std::unique_ptr<ChildProcess> program = Start();
    const std::uint32_t main = WaitForMainWindow();
    ASSERT_NE(main, 0u) << program->Stderr();

    // The frame drawn by the manager sits at the designed place.
    const std::uint32_t frame = observer_.Parent(main);
    ASSERT_NE(frame, observer_.root());
    ASSERT_TRUE(XObserver::WaitUntil([&] {
        const Geometry g = GeometryOf(observer_, frame);
        return g.x == 70 && g.y == 60;
    })) << GeometryOf(observer_, frame).x
        << "," << GeometryOf(observer_, frame).y;

    // The application's own window exists, bears the application title and is never shown.
    bool own_found = false;
    for (std::uint32_t w : observer_.FindByTitle("tamvirel")) {
        own_found = true;
        EXPECT_NE(observer_.GetMapState(w), MapState::Viewable);
    }
    EXPECT_TRUE(own_found);

    // "Programok listázása" by mouse, then by keyboard alone: Tab to the list, Down selects its
    // first line (the other client's window), Tab to "Eltüntet", Space presses it.
    XDoTool(server_, {"windowactivate", "--sync", std::to_string(main)});
    XDoTool(server_, {"mousemove", "--window", std::to_string(main), "396", "92", "click", "1"});
    XDoTool(server_, {"key", "--delay", "20", "Tab", "Down", "Tab", "space"});
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer_.GetMapState(other) == MapState::Unmapped;
    })) << program->Stderr();
    EXPECT_TRUE(program->Running());

    // Closing the main window ends the program; the hidden window stays hidden.
    observer_.RequestClose(main);
    EXPECT_EQ(program->Wait(10s), 0) << program->Stderr();
    EXPECT_EQ(observer_.GetMapState(other), MapState::Unmapped);
}

TEST_F(ProgramTest, HidingItsOwnWindowThroughItsLineDoesNotEndIt) {
    const std::unique_ptr<ChildProcess> program = Start();
    const std::uint32_t main = WaitForMainWindow();
    ASSERT_NE(main, 0u) << program->Stderr();
    XDoTool(server_, {"windowactivate", "--sync", std::to_string(main)});
    // Space on the focused first button lists; "Tamvirel v0.9" sorts last, so End selects it.
    XDoTool(server_, {"key", "--delay", "20", "space", "Tab", "End", "Tab", "space"});
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer_.GetMapState(main) == MapState::Unmapped;
    })) << program->Stderr();
    EXPECT_TRUE(program->Running());
    observer_.RequestClose(main);
    EXPECT_EQ(program->Wait(10s), 0) << program->Stderr();
}

}  // namespace
}  // namespace tamvirel::testing
