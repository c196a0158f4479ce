// Checks that the tests' own X desktop starts, manages and ends as the other tests rely on.
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"

#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace tamvirel::testing {
namespace {

TEST(XServer, WithoutAManagerWindowsStayChildrenOfTheRoot) {
    XServer server;
    WindowClient client(server.display());
    XObserver observer(server.display());
    const std::uint32_t window = client.CreateTitled("plain \xC3\xA9");
    EXPECT_EQ(observer.Parent(window), observer.root());
    EXPECT_EQ(observer.GetMapState(window), XObserver::MapState::Viewable);
    EXPECT_EQ(observer.Title(window), "plain \xC3\xA9");
    EXPECT_EQ(observer.FindByTitle("plain \xC3\xA9"), std::vector<std::uint32_t>{window});
    EXPECT_EQ(observer.SupportingWmCheck(), 0u);
    client.Destroy(window);
    EXPECT_EQ(observer.GetMapState(window), XObserver::MapState::Gone);
}

TEST(XServer, OpenboxFramesClientsAndLeavesStaleStateWhenKilled) {
    XServer server({.manager = Manager::Openbox});
    WindowClient client(server.display());
    XObserver observer(server.display());
    const std::uint32_t window = client.CreateTitled("managed");
    ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.InClientList(window); }));
    EXPECT_NE(observer.Parent(window), observer.root());
    EXPECT_EQ(observer.WmState(window), 1u);

    client.Iconify(window);
    EXPECT_TRUE(XObserver::WaitUntil([&] { return observer.WmState(window) == 3u; }));

    server.StopWindowManager(/*abruptly=*/true);
    EXPECT_EQ(observer.SupportingWmCheck(), 0u);
    EXPECT_EQ(observer.WmState(window), 3u);  // nobody cleaned up after the manager
}

// Every manager of the matrix starts, frames a new client and ends with the desktop.
class XServerUnderEachManager : public ::testing::TestWithParam<Manager> {};

TEST_P(XServerUnderEachManager, ManagesANewWindowInAFrame) {
    XServer server({.manager = GetParam()});
    WindowClient client(server.display());
    XObserver observer(server.display());
    EXPECT_TRUE(observer.RootRedirected());
    EXPECT_EQ(server.manager(), GetParam());
    const std::uint32_t window = client.CreateTitled("managed");
    // Metacity gives the window its WM_STATE and lists it before it maps the frame, so the frame
    // being viewable is waited for too, not read once.
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer.WmState(window) == 1u &&
               observer.InClientList(window) == KeepsClientList(GetParam()) &&
               observer.Parent(window) != observer.root() &&
               observer.GetMapState(window) == XObserver::MapState::Viewable;
    }));
    EXPECT_EQ(observer.WmState(window), 1u);
    EXPECT_EQ(observer.InClientList(window), KeepsClientList(GetParam()));
    EXPECT_NE(observer.Parent(window), observer.root());
    EXPECT_EQ(observer.GetMapState(window), XObserver::MapState::Viewable);
}

INSTANTIATE_TEST_SUITE_P(Managers, XServerUnderEachManager,
                         ::testing::ValuesIn(kManagers + 1, std::end(kManagers)),
                         [](const auto& info) { return std::string(ManagerName(info.param)); });

TEST(ChildProcess, ReportsExitStatusAndCapturedStderr) {
    ChildProcess child({.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"},
                        .env = {},
                        .pipe_stdout = true,
                        .capture_stderr = true});
    EXPECT_EQ(child.ReadLine(std::chrono::seconds(5)), "out");
    EXPECT_EQ(child.Wait(std::chrono::seconds(5)), 3);
    EXPECT_FALSE(child.DumpedCore());
    EXPECT_EQ(child.Stderr(), "err\n");
}

}  // namespace
}  // namespace tamvirel::testing
