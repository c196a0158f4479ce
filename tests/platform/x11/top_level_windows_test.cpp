// Which windows of a display are its top-level windows, as the X11 layer lists them: the root's
// children bare, and the clients inside frames under a manager with and without EWMH's client
// list.
#include "platform/x11/top_level_windows.h"

#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_server.h"
#include "visits.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::x11 {
namespace {

using namespace std::string_literals;
using testing::WindowClient;
using testing::XObserver;
using testing::XServer;

// One desktop tree, read under each kind of manager: which windows stand for themselves and
// which clients are found inside frames.
struct TreeCase {
    const char* name;
    enum { NoManager, WmStateOnly, ClientList } manager;
    std::vector<std::string> expected;  // the titles listed, sorted
};

void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.name;
}

class TopLevelWindowsTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TopLevelWindowsTree, ListsTheClientsThatTheManagerKeeps) {
    XServer server;
    WindowClient client(server.display());
    XObserver observer(server.display());
    const auto with_state = [&](std::uint32_t window) {
        // Format 8, not ICCCM's 32: a WM_STATE of the wrong format still marks a client.
        client.SetProperty(window, "WM_STATE", "WM_STATE", "\x01\x00\x00\x00"s);
        return window;
    };
    const auto titled = [&](std::uint32_t window, std::string_view title) {
        client.SetTitle(window, title);
        return window;
    };
    // A root child that carries WM_STATE is its own client, whatever lies below it.
    const std::uint32_t self = with_state(titled(client.Create(), "itself"));
    with_state(titled(client.CreateChild(self), "below itself"));
    // A frame holding three clients, one of them a level deeper than the others, like a tabbed
    // frame of a manager.
    const std::uint32_t tabs = titled(client.Create(), "frame of tabs");
    const std::uint32_t deeper =
        with_state(titled(client.CreateChild(client.CreateChild(tabs)), "tab deeper"));
    const std::uint32_t tab1 = with_state(titled(client.CreateChild(tabs), "tab one"));
    const std::uint32_t tab2 = with_state(titled(client.CreateChild(tabs), "tab two"));
    // Three levels down is still searched; four is not, and the root child stands for itself.
    const std::uint32_t deep = titled(client.Create(), "frame of deep");
    with_state(
        titled(client.CreateChild(client.CreateChild(client.CreateChild(deep))), "at depth three"));
    const std::uint32_t too_deep = titled(client.Create(), "frame of too deep");
    with_state(titled(
        client.CreateChild(client.CreateChild(client.CreateChild(client.CreateChild(too_deep)))),
        "at depth four"));
    // A real window with a small foreign child carrying WM_STATE, as another program can make
    // one: with no manager the window itself is what the user hides and shows.
    const std::uint32_t victim = titled(client.Create(), "Victim window");
    with_state(titled(client.CreateChild(victim), "victim's child"));
    with_state(titled(client.CreateChild(victim), "victim's second child"));
    // A window the manager does not keep (withdrawn, or override-redirect).
    titled(client.Create(), "withdrawn");

    switch (GetParam().manager) {
        case TreeCase::NoManager:
            break;
        case TreeCase::WmStateOnly:
            ASSERT_TRUE(observer.RedirectRoot());
            break;
        case TreeCase::ClientList: {
            ASSERT_TRUE(observer.RedirectRoot());
            const std::uint32_t check = observer.CreateProbe();
            observer.SetWindows(check, "_NET_SUPPORTING_WM_CHECK", {check});
            observer.SetWindows(observer.root(), "_NET_SUPPORTING_WM_CHECK", {check});
            // The manager keeps the tabs and the window that is its own frame; the check
            // window and every other root child are listed as they are.
            observer.SetWindows(observer.root(), "_NET_CLIENT_LIST",
                                {tab1, deeper, self, tab2, tab1});
            break;
        }
    }

    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);
    std::vector<std::string> titles;
    for (const Visit& visit : List(*manager)) {
        if (!visit.title.empty()) {
            titles.push_back(visit.title);
        }
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, GetParam().expected);
}

const TreeCase kTreeCases[] = {
    // The regression test for a child carrying WM_STATE taking its parent's place, and only the
    // first of two, with no manager running (WmStateChildDoesNotHideItsParent).
    {"WmStateChildDoesNotHideItsParent",
     TreeCase::NoManager,
     {"Victim window", "frame of deep", "frame of tabs", "frame of too deep", "itself",
      "withdrawn"}},
    // Every client within a frame, not only the first (EveryClientOfAFrame).
    {"EveryClientOfAFrameUnderAManagerWithoutAClientList",
     TreeCase::WmStateOnly,
     {"at depth three", "frame of too deep", "itself", "tab deeper", "tab one", "tab two",
      "victim's child", "victim's second child", "withdrawn"}},
    {"EveryClientOfAFrameUnderAManagerWithAClientList",
     TreeCase::ClientList,
     {"Victim window", "frame of deep", "frame of too deep", "itself", "tab deeper", "tab one",
      "tab two", "withdrawn"}},
};

INSTANTIATE_TEST_SUITE_P(Managers, TopLevelWindowsTree, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamvirel::x11
