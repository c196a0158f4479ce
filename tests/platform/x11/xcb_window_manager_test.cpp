// The X11 window-manager layer against a private Xvfb, with and without openbox managing it.
#include "platform/x11/xcb_window_manager.h"

#include "catalogue/listing.h"
#include "platform/xcb/atoms.h"
#include "platform/xcb/reply.h"
#include "support/child_process.h"
#include "support/real_client.h"
#include "support/window_client.h"
#include "support/x_observer.h"
#include "support/x_proxy.h"
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvirel::x11 {
namespace {

using namespace std::string_literals;
using testing::ChildProcess;
using testing::WindowClient;
using testing::XObserver;
using testing::XServer;
using xcb::Reply;

// One window as an enumeration reported it, with the title read while it was visited.
struct Visit {
    HWND window;
    // Filled only from what GetWindowTextA wrote, cut at the length it returned. Any bytes after
    // the terminator are never copied, so a title containing a NUL ends at that NUL.
    std::string title;
};

// Reads each visited window's title as the listing does, into a buffer with room for `count`.
std::vector<Visit> List(XcbWindowManager& manager, int count = TitleLimit) {
    std::vector<Visit> visits;
    // Each callback returns true, so the enumeration is never stopped early. A false result
    // therefore means the manager itself gave up, for example on a broken connection.
    const bool finished = manager.EnumWindows(
        [&](HWND window, LPARAM) {
            // The buffer has one byte more than `count` and is pre-filled with 'Z'. A missing
            // terminator then shows up as a 'Z' at `buffer[length]`, and any write past `count`
            // lands inside the vector.
            std::vector<char> buffer(static_cast<std::size_t>(count) + 1, 'Z');
            const int length = manager.GetWindowTextA(window, buffer.data(), count);
            EXPECT_GE(length, 0);
            // With a count of 255, at most 254 title bytes fit, because the terminator takes the
            // last place counted.
            EXPECT_LT(length, count);
            EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
            visits.push_back(
                {window, std::string(buffer.data(), static_cast<std::size_t>(length))});
            return true;
        },
        0);
    EXPECT_TRUE(finished);
    return visits;
}

// The title as read outside an enumeration.
std::string TitleOf(XcbWindowManager& manager, HWND window, int count = TitleLimit) {
    // Same 'Z'-filled buffer as in List. No range checks are made on `length` here, because
    // TitleOf is also used to compare titles that List has already checked.
    std::vector<char> buffer(static_cast<std::size_t>(count) + 1, 'Z');
    const int length = manager.GetWindowTextA(window, buffer.data(), count);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Returns every visit of `window`, so a size of 1 shows the window was listed exactly once. Both
// an empty result and a duplicate make the callers fail. The pointers point into `visits` and are
// only valid while it lives.
std::vector<const Visit*> VisitsOf(const std::vector<Visit>& visits, HWND window) {
    std::vector<const Visit*> found;
    for (const Visit& visit : visits) {
        if (visit.window == window) {
            found.push_back(&visit);
        }
    }
    return found;
}

// Records a failure without aborting the test. Each caller follows up with ASSERT_NE on the
// result.
std::unique_ptr<XcbWindowManager> OpenOrFail(const XServer& server) {
    std::unique_ptr<XcbWindowManager> manager = XcbWindowManager::Open(server.display().c_str());
    if (manager == nullptr) {
        ADD_FAILURE() << "cannot open " << server.display();
    }
    return manager;
}

// A private desktop, managed by openbox when the parameter says so, with a separate client
// that makes the windows and a connection that watches them.
class Desktop : public ::testing::TestWithParam<bool> {
  protected:
    // Where this is true, an openbox instance manages the private server; where false, nothing
    // reparents windows or keeps _NET_CLIENT_LIST.
    bool Managed() const { return GetParam(); }

    // Waits until the manager has taken a mapped window in (a no-op without a manager).
    void WaitManaged(std::uint32_t window) {
        // Without a manager nothing ever adds windows to a client list, so waiting here would only
        // time out.
        if (Managed()) {
            ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.InClientList(window); }));
        }
    }

    // Declared first so it is constructed before `client` and `observer`, which both connect to
    // its display. Reordering these members would hand them a display that is not yet running.
    XServer server{{.window_manager = GetParam()}};
    WindowClient client{server.display()};
    XObserver observer{server.display()};
};

// The name generator must return valid identifier characters. These two names label the bool
// parameter in test output.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutOpenbox, Desktop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderOpenbox" : "Unmanaged";
                         });

TEST_P(Desktop, ListsEveryClientWindowOnceWithItsTitle) {
    struct Expected {
        std::uint32_t window;
        std::string title;
        // False for the unmapped window and the override-redirect window, since a manager takes in
        // neither.
        bool managed;  // taken in by a manager, when there is one
    };
    std::vector<Expected> expected;
    expected.push_back({client.CreateTitled("mapped one"), "mapped one", true});
    // Never mapped, yet expected in the listing with its title. The listing must not depend on map
    // state.
    expected.push_back({client.CreateTitled("unmapped one", /*map=*/false), "unmapped one", false});
    // Has no title properties at all. It must still be listed, reading back as an empty string.
    const std::uint32_t untitled = client.Create();
    client.Map(untitled);
    expected.push_back({untitled, "", true});
    // Override-redirect windows bypass the manager, so this one stays a direct root child even
    // under openbox.
    const std::uint32_t override_redirect = client.Create(/*override_redirect=*/true);
    client.SetTitle(override_redirect, "override redirect");
    client.Map(override_redirect);
    expected.push_back({override_redirect, "override redirect", false});
    const std::uint32_t iconified = client.CreateTitled("iconified one");
    expected.push_back({iconified, "iconified one", true});
    // Every manageable window must be framed before it is iconified or listed. Otherwise the
    // listing could race the reparenting.
    for (const Expected& e : expected) {
        if (e.managed) {
            WaitManaged(e.window);
        }
    }
    client.Iconify(iconified);
    if (Managed()) {
        // In ICCCM's WM_STATE, 3 is IconicState. Only a manager writes WM_STATE, so this wait is
        // skipped when the desktop is unmanaged.
        ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.WmState(iconified) == 3u; }));
    }

    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);
    const std::vector<Visit> visits = List(*manager);
    for (const Expected& e : expected) {
        const std::vector<const Visit*> found = VisitsOf(visits, e.window);
        ASSERT_EQ(found.size(), 1u) << e.title;
        EXPECT_EQ(found[0]->title, e.title);
        // The title must be the same whether read during the enumeration or afterwards on its own.
        EXPECT_EQ(TitleOf(*manager, e.window), e.title);
        const std::uint32_t parent = observer.Parent(e.window);
        if (Managed() && e.managed) {
            // Under openbox a managed window is reparented into a frame. If its parent were still
            // the root, the frame check below would prove nothing.
            ASSERT_NE(parent, observer.root()) << e.title << " is not framed";
            // The frame must not appear in the listing; only the client window stands for itself.
            EXPECT_TRUE(VisitsOf(visits, parent).empty()) << "the frame of " << e.title;
        }
    }
    std::vector<HWND> windows;
    for (const Visit& visit : visits) {
        windows.push_back(visit.window);
    }
    // Sorting brings equal handles next to each other. adjacent_find then returns end only when no
    // window appears twice, which catches duplicates among windows not in `expected` too.
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(std::adjacent_find(windows.begin(), windows.end()), windows.end())
        << "a window was visited twice";
}

TEST_P(Desktop, ListsTheWindowOfARealXClient) {
    // A real X client started with the private server's environment, so it connects to that
    // display rather than the caller's.
    ChildProcess xlogo({.argv = {"xlogo"}, .env = server.Env()});
    std::vector<std::uint32_t> windows;
    // xlogo maps its window some time after starting, so the search is repeated until a window
    // with that title exists.
    ASSERT_TRUE(XObserver::WaitUntil([&] {
        windows = observer.FindByTitle("xlogo");
        return !windows.empty();
    }));
    WaitManaged(windows.front());

    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);
    const std::vector<Visit> visits = List(*manager);
    const auto listed = std::find_if(visits.begin(), visits.end(),
                                     [](const Visit& visit) { return visit.title == "xlogo"; });
    ASSERT_NE(listed, visits.end());
    // The listed handle must be the client window found by title, not a frame or some other
    // ancestor.
    EXPECT_EQ(listed->window, windows.front());
    // Exactly one listed window may carry the title, so a frame that copied the client's name
    // would fail here.
    EXPECT_EQ(std::count_if(visits.begin(), visits.end(),
                            [](const Visit& visit) { return visit.title == "xlogo"; }),
              1);
}

TEST_P(Desktop, HidesAndShowsAWindowWhileItsProgramRuns) {
    const std::uint32_t window = client.CreateTitled("hide me");
    WaitManaged(window);
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);

    // Two rounds check that a window hidden and shown once can be hidden and shown again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(manager->ShowWindow(window, SW_HIDE));
        // Synchronised: the unmap is on the server once the call returns.
        EXPECT_EQ(observer.GetMapState(window), XObserver::MapState::Unmapped);
        if (Managed()) {
            // A manager drops a withdrawn window from _NET_CLIENT_LIST asynchronously, so this
            // polls.
            EXPECT_TRUE(XObserver::WaitUntil([&] { return !observer.InClientList(window); }));
            // 1 is ICCCM's NormalState; after hiding, the window must have left it.
            EXPECT_NE(observer.WmState(window), 1u);
        }
        // Hiding must only unmap the window, never end the client that owns it.
        EXPECT_TRUE(client.process().Running());
        // A hidden window is still listed, so that it can be shown again.
        EXPECT_EQ(VisitsOf(List(*manager), window).size(), 1u);

        EXPECT_TRUE(manager->ShowWindow(window, SW_SHOW));
        if (Managed()) {
            // Under a manager, showing completes only once the window is back in the client list,
            // Normal and viewable. Each of these arrives at its own time, so all three are polled
            // together.
            EXPECT_TRUE(XObserver::WaitUntil([&] {
                return observer.InClientList(window) && observer.WmState(window) == 1u &&
                       observer.GetMapState(window) == XObserver::MapState::Viewable;
            }));
        } else {
            // With no manager the map request takes effect directly, so no waiting is needed.
            EXPECT_EQ(observer.GetMapState(window), XObserver::MapState::Viewable);
        }
    }
}

TEST_P(Desktop, ShowsAWindowThatWasHiddenBeforeTheProgramStarted) {
    const std::uint32_t window = client.CreateTitled("was hidden");
    WaitManaged(window);
    // The client withdraws the window before the XcbWindowManager connects. The manager has never
    // seen this window mapped.
    client.Withdraw(window);
    if (Managed()) {
        ASSERT_TRUE(XObserver::WaitUntil([&] { return !observer.InClientList(window); }));
    }
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);
    const std::vector<Visit> visits = List(*manager);
    const std::vector<const Visit*> found = VisitsOf(visits, window);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->title, "was hidden");

    EXPECT_TRUE(manager->ShowWindow(window, SW_SHOW));
    // Under a manager the window must also rejoin the client list. Unmanaged, being viewable is
    // enough.
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer.GetMapState(window) == XObserver::MapState::Viewable &&
               (!Managed() || observer.InClientList(window));
    }));
}

// Not a member of the Desktop suite, because iconifying needs a manager to act on the request.
TEST(XcbWindowManagerUnderOpenbox, ShowsAnIconifiedWindowAndActivatesIt) {
    XServer server({.window_manager = true});
    WindowClient client(server.display());
    XObserver observer(server.display());
    const std::uint32_t other = client.CreateTitled("other");
    const std::uint32_t window = client.CreateTitled("iconified");
    // Both windows must be managed first. A second window gives the activation check something
    // else that could have held focus.
    ASSERT_TRUE(XObserver::WaitUntil(
        [&] { return observer.InClientList(window) && observer.InClientList(other); }));
    client.Iconify(window);
    ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.WmState(window) == 3u; }));
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);

    EXPECT_TRUE(manager->ShowWindow(window, SW_SHOW));
    // Showing an iconified window must restore it to NormalState, map it and make it the active
    // window.
    EXPECT_TRUE(XObserver::WaitUntil([&] {
        return observer.WmState(window) == 1u &&
               observer.GetMapState(window) == XObserver::MapState::Viewable &&
               observer.ActiveWindow() == window;
    }));
}

// An iconified window is already unmapped. Unmapping it again produces no real UnmapNotify for the
// manager to see.
TEST(XcbWindowManagerUnderOpenbox, HidesAnIconifiedWindowFromTheManagersList) {
    XServer server({.window_manager = true});
    WindowClient client(server.display());
    XObserver observer(server.display());
    const std::uint32_t window = client.CreateTitled("iconified");
    ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.InClientList(window); }));
    client.Iconify(window);
    ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.WmState(window) == 3u; }));
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);

    // The window is already unmapped: only the synthetic UnmapNotify tells the manager.
    EXPECT_TRUE(manager->ShowWindow(window, SW_HIDE));
    // The manager must take the window out of its list, meaning it treats the window as withdrawn.
    EXPECT_TRUE(XObserver::WaitUntil([&] { return !observer.InClientList(window); }));
    // The window must leave IconicState; showing it later then starts from a withdrawn window
    // rather than an icon.
    EXPECT_NE(observer.WmState(window), 3u);
    EXPECT_EQ(observer.GetMapState(window), XObserver::MapState::Unmapped);
    // Hiding must not disturb the client process.
    EXPECT_TRUE(client.process().Running());
}

// Covers a destroyed window, a zero handle, two large handles and the root. The listing never
// offers any of these.
TEST_P(Desktop, HandlesThatNameNoWindowChangeNothingAndPrintNothing) {
    const std::uint32_t steady = client.CreateTitled("steady");
    WaitManaged(steady);
    const std::uint32_t destroyed = client.CreateTitled("soon gone");
    // The window is created and destroyed before the manager connects, so its handle names nothing
    // on the server.
    client.Destroy(destroyed);
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);

    ::testing::internal::CaptureStderr();
    // The root is on the server but is not a window the listing offers. The test requires it to
    // behave exactly like a handle that names nothing.
    const HWND handles[] = {destroyed, 0, 0x7FFFFFFFu, 0xFFFFFFFFu, observer.root()};
    for (const HWND handle : handles) {
        char buffer[TitleLimit + 1];
        // Pre-filled so the check below proves GetWindowTextA wrote a terminator even while
        // returning 0.
        std::fill(std::begin(buffer), std::end(buffer), 'Z');
        EXPECT_EQ(manager->GetWindowTextA(handle, buffer, TitleLimit), 0) << handle;
        EXPECT_EQ(buffer[0], '\0') << handle;
        EXPECT_FALSE(manager->ShowWindow(handle, SW_HIDE)) << handle;
        EXPECT_FALSE(manager->ShowWindow(handle, SW_SHOW)) << handle;
    }
    // A command other than the two changes nothing either.
    EXPECT_FALSE(manager->ShowWindow(steady, 3));
    // Stderr must stay empty. Any X error or warning printed for the bad handles fails the test.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");

    // Requests about missing windows may produce X errors, but these must not mark the connection
    // broken.
    EXPECT_FALSE(manager->ConnectionBroken());
    // The steady window must be untouched by the failed calls around it.
    EXPECT_EQ(observer.GetMapState(steady), XObserver::MapState::Viewable);
    if (Managed()) {
        EXPECT_TRUE(observer.InClientList(steady));
    }
    const std::vector<Visit> visits = List(*manager);
    const std::vector<const Visit*> found = VisitsOf(visits, steady);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->title, "steady");
}

TEST_P(Desktop, WindowsDestroyedDuringAnEnumerationAreHarmless) {
    const std::uint32_t steady = client.CreateTitled("steady");
    WaitManaged(steady);
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);

    // Turns on a stream of windows titled "churn" that the client keeps creating and destroying.
    // Listings below then meet windows that disappear between being found and being read.
    client.Churn(true);
    // From the first churned window on, some are always alive: every listing overlaps them.
    ASSERT_TRUE(XObserver::WaitUntil([&] { return !observer.FindByTitle("churn").empty(); }));
    ::testing::internal::CaptureStderr();
    // Counts visits to churn windows across all runs. Zero visits would mean the test never
    // exercised a window vanishing mid-listing.
    int churned_seen = 0;
    // Forty listings give many chances for a destruction to fall between QueryTree and the title
    // reads.
    for (int run = 0; run < 40; ++run) {
        // Stays nullopt if steady was not visited, so the EXPECT_EQ below also fails when the
        // steady window drops out of a listing.
        std::optional<std::string> steady_title;
        const bool finished = manager->EnumWindows(
            [&](HWND window, LPARAM) {
                char buffer[TitleLimit + 1];
                const int length = manager->GetWindowTextA(window, buffer, TitleLimit);
                // For a window destroyed before its title was read, the length is 0 and the title
                // empty. Such a visit is not counted as churn.
                const std::string title(buffer, static_cast<std::size_t>(length));
                if (window == steady) {
                    steady_title = title;
                } else if (title == "churn") {
                    ++churned_seen;
                }
                // Read again with a larger buffer, which asks the server anew.
                char large[1024];
                manager->GetWindowTextA(window, large, sizeof large);
                return true;
            },
            0);
        EXPECT_TRUE(finished);
        // The steady window must be listed in every run with its full title, however much churn is
        // going on.
        EXPECT_EQ(steady_title, "steady");
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Churn is stopped only after stderr has been collected, so errors from the last listing are
    // still caught.
    client.Churn(false);
    EXPECT_EQ(printed, "");
    // Errors from destroyed windows must not be taken as a lost connection.
    EXPECT_FALSE(manager->ConnectionBroken());
    EXPECT_GT(churned_seen, 0) << "the churn never overlapped a listing";
}

// Each row sets a window's title properties and says what the listing reads back.
struct TitleCase {
    // Used as the failure label.
    const char* name;
    std::optional<std::string> net_wm_name;  // UTF8_STRING
    // The property type atom name for WM_NAME, which decides how its bytes are converted to UTF-8.
    const char* wm_name_type;                // nullptr: no WM_NAME
    std::string wm_name;
    // With 255 as the count, at most 254 bytes are returned, and a multibyte sequence that would
    // cross that limit is dropped whole.
    std::string expected;        // read with the listing's count (255)
    // With 1024 as the count, at most 1023 bytes are returned.
    std::string expected_large;  // read with a count of 1024
};

std::vector<TitleCase> TitleCases() {
    // Ten megabytes, far larger than either count. The read must be bounded rather than copy the
    // whole property.
    const std::string ten_megabytes(10 * 1024 * 1024, 'x');
    return {
        {"_NET_WM_NAME wins over WM_NAME", "Ablak \xC5\x91"s, "STRING", "other", "Ablak \xC5\x91",
         "Ablak \xC5\x91"},
        {"WM_NAME in Latin-1", std::nullopt, "STRING", "K\xF6nyv t\xE1r", "K\xC3\xB6nyv t\xC3\xA1r",
         "K\xC3\xB6nyv t\xC3\xA1r"},
        {"WM_NAME STRING holding UTF-8", std::nullopt, "STRING", "K\xC3\xB6nyv", "K\xC3\xB6nyv",
         "K\xC3\xB6nyv"},
        {"WM_NAME in UTF8_STRING", std::nullopt, "UTF8_STRING", "\xE2\x82\xAC", "\xE2\x82\xAC",
         "\xE2\x82\xAC"},
        {"WM_NAME in COMPOUND_TEXT", std::nullopt, "COMPOUND_TEXT", "\x1B-A\xC9l\xE9s ok",
         "\xC3\x89l\xC3\xA9s ok", "\xC3\x89l\xC3\xA9s ok"},
        {"invalid UTF-8 replaced",
         "bad\xFF\xFE"
         "end"s,
         nullptr, "",
         "bad\xEF\xBF\xBD\xEF\xBF\xBD"
         "end",
         "bad\xEF\xBF\xBD\xEF\xBF\xBD"
         "end"},
        {"NUL ends the title", "before\0after"s, nullptr, "", "before", "before"},
        {"empty _NET_WM_NAME falls back", ""s, "STRING", "fallback", "fallback", "fallback"},
        {"no title", std::nullopt, nullptr, "", "", ""},
        {"254 bytes", std::string(254, 'a'), nullptr, "", std::string(254, 'a'),
         std::string(254, 'a')},
        {"255 bytes", std::string(255, 'a'), nullptr, "", std::string(254, 'a'),
         std::string(255, 'a')},
        {"300 bytes", std::nullopt, "STRING", std::string(300, 'b'), std::string(254, 'b'),
         std::string(300, 'b')},
        {"two-byte character across the cut", std::string(253, 'a') + "\xC3\xA9" + "tail", nullptr,
         "", std::string(253, 'a'), std::string(253, 'a') + "\xC3\xA9tail"},
        {"three-byte character across the cut", std::string(252, 'a') + "\xE2\x82\xAC", nullptr, "",
         std::string(252, 'a'), std::string(252, 'a') + "\xE2\x82\xAC"},
        {"four-byte character across the cut", std::string(251, 'a') + "\xF0\x9F\x98\x80", nullptr,
         "", std::string(251, 'a'), std::string(251, 'a') + "\xF0\x9F\x98\x80"},
        {"10 MB _NET_WM_NAME", ten_megabytes, nullptr, "", std::string(254, 'x'),
         std::string(1023, 'x')},
        {"10 MB Latin-1 WM_NAME", std::nullopt, "STRING", std::string(10 * 1024 * 1024, '\xE9'),
         [] {
             // Each byte of the 10 MB property becomes the two-byte sequence below. Under count
             // 255, 127 pairs give 254 bytes; a 128th pair would need 256.
             std::string s;
             for (int i = 0; i < 127; ++i) {
                 s += "\xC3\xA9";
             }
             return s;
         }(),
         [] {
             // Under count 1024, 511 pairs give 1022 bytes. A 512th pair would reach 1024, past
             // the 1023 allowed.
             std::string s;
             for (int i = 0; i < 511; ++i) {
                 s += "\xC3\xA9";
             }
             return s;
         }()},
    };
}

// No window manager runs here, so every window is an unframed root child and its own properties
// are what the listing reads.
TEST(XcbWindowManagerTitles, ReadsEachTitlePropertyAndEncodingAndCutsIt) {
    XServer server;
    WindowClient client(server.display());
    std::vector<std::pair<std::uint32_t, TitleCase>> windows;
    // TitleCases() returns a temporary that the range-for keeps alive for the whole loop. Moving
    // each case out of it below is therefore fine.
    for (TitleCase& c : TitleCases()) {
        // The windows are never mapped. Titles are read whether or not a window is mapped.
        const std::uint32_t window = client.Create();
        // Skipped when unset, so those rows test WM_NAME alone or no title at all. An engaged
        // empty string still creates an empty _NET_WM_NAME property.
        if (c.net_wm_name) {
            client.SetProperty(window, "_NET_WM_NAME", "UTF8_STRING", *c.net_wm_name);
        }
        // A null type leaves WM_NAME absent.
        if (c.wm_name_type != nullptr) {
            client.SetProperty(window, "WM_NAME", c.wm_name_type, c.wm_name);
        }
        windows.emplace_back(window, std::move(c));
    }
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);

    // Both counts go through the listing path and the direct path, because the cut depends on the
    // caller's count. Example: the 255-byte title comes back as 254 bytes, then whole.
    for (const int count : {TitleLimit, 1024}) {
        const std::vector<Visit> visits = List(*manager, count);
        for (const auto& [window, c] : windows) {
            // Selects the expectation that matches the buffer size being tested.
            const std::string& expected = count == TitleLimit ? c.expected : c.expected_large;
            const std::vector<const Visit*> found = VisitsOf(visits, window);
            ASSERT_EQ(found.size(), 1u) << c.name;
            EXPECT_EQ(found[0]->title, expected) << c.name << ", count " << count;
            EXPECT_EQ(TitleOf(*manager, window, count), expected)
                << c.name << ", count " << count << ", outside a listing";
        }
    }
}

// One desktop tree, read under each kind of manager: which windows stand for themselves and
// which clients are found inside frames.
struct TreeCase {
    const char* name;
    // NoManager leaves the root unredirected; WmStateOnly redirects it but publishes nothing;
    // ClientList also publishes a supporting-WM check and _NET_CLIENT_LIST.
    enum { NoManager, WmStateOnly, ClientList } manager;
    // Sorted so it can be compared with the sorted titles gathered from the listing.
    std::vector<std::string> expected;  // the titles listed, sorted
};

class XcbWindowManagerTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(XcbWindowManagerTree, ListsTheClientsThatTheManagerKeeps) {
    XServer server;
    WindowClient client(server.display());
    XObserver observer(server.display());
    // Marks a window as a client by giving it a WM_STATE property, the way a manager would.
    const auto with_state = [&](std::uint32_t window) {
        // Format 8, not ICCCM's 32: a WM_STATE of the wrong format still marks a client.
        client.SetProperty(window, "WM_STATE", "WM_STATE", "\x01\x00\x00\x00"s);
        // Returns the window so these helpers can be nested around Create and CreateChild calls.
        return window;
    };
    const auto titled = [&](std::uint32_t window, std::string_view title) {
        client.SetTitle(window, title);
        return window;
    };
    // A root child that carries WM_STATE is its own client, whatever lies below it.
    const std::uint32_t self = with_state(titled(client.Create(), "itself"));
    // Below a root child that is itself a client, so it must not be listed separately.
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
    // Three CreateChild calls put this client at depth three under `deep`, the deepest level still
    // searched.
    with_state(
        titled(client.CreateChild(client.CreateChild(client.CreateChild(deep))), "at depth three"));
    const std::uint32_t too_deep = titled(client.Create(), "frame of too deep");
    // Four levels down. It is never found, so `too_deep` is listed as itself in every case.
    with_state(titled(
        client.CreateChild(client.CreateChild(client.CreateChild(client.CreateChild(too_deep)))),
        "at depth four"));
    // A real window with a small foreign child carrying WM_STATE, as another program can make
    // one: with no manager the window itself is what the user hides and shows.
    const std::uint32_t victim = titled(client.Create(), "Victim window");
    // With no manager the two children must not replace `victim`. Under WmStateOnly both are
    // listed in its place.
    with_state(titled(client.CreateChild(victim), "victim's child"));
    with_state(titled(client.CreateChild(victim), "victim's second child"));
    // A window the manager does not keep (withdrawn, or override-redirect).
    titled(client.Create(), "withdrawn");

    // Only the desktop's state changes between rows; the window tree built above is identical for
    // every row.
    switch (GetParam().manager) {
        case TreeCase::NoManager:
            break;
        case TreeCase::WmStateOnly:
            // Redirecting the root makes it look as though a manager is running, without any
            // actual manager process.
            ASSERT_TRUE(observer.RedirectRoot());
            break;
        case TreeCase::ClientList: {
            ASSERT_TRUE(observer.RedirectRoot());
            // Under the _NET_SUPPORTING_WM_CHECK convention, the check window names itself and the
            // root names the check window. Together they announce a manager that keeps a client
            // list.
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
        // Empty titles are dropped, so untitled windows such as intermediate children never enter
        // the comparison.
        if (!visit.title.empty()) {
            titles.push_back(visit.title);
        }
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, GetParam().expected);
}

// Tracing the ClientList row: `tabs` is replaced by its three listed clients, and `self` is listed
// once. `deep`, `too_deep` and `victim` hold no listed client, so they keep their own titles, as
// does `withdrawn`.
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

INSTANTIATE_TEST_SUITE_P(Managers, XcbWindowManagerTree, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                             // The row name doubles as the test name, so it must be a valid
                             // identifier.
                             return std::string(info.param.name);
                         });

// Real programs' windows under every manager of the matrix: each listed once, as the client
// itself and never its frame, with its title byte for byte (xterm's in COMPOUND_TEXT with the
// Hungarian letters of ISO 8859-2 among them).
class XcbWindowManagerOnEachDesktop : public ::testing::TestWithParam<testing::Manager> {};

TEST_P(XcbWindowManagerOnEachDesktop, ListsEveryRealClientOnceWithItsExactTitle) {
    XServer server({.manager = GetParam()});
    XObserver observer(server.display());
    WindowClient client(server.display());
    // The None entry of the matrix runs without a manager. Its windows are expected to stay direct
    // root children.
    const bool managed = GetParam() != testing::Manager::None;
    std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> programs;
    for (const testing::RealClient real : testing::kRealClients) {
        // Each program gets its own name plus a shared non-ASCII suffix. The titles are unique,
        // and their bytes must come back exactly as they were set.
        const std::string title = std::string(testing::RealClientName(real)) +
                                  " \xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91 "
                                  "t\xC3\xBCk\xC3\xB6rf\xC3\xBAr\xC3\xB3g\xC3\xA9p";
        // Stderr is captured so that a program which never shows up can be diagnosed in the
        // failure message below.
        programs.emplace_back(title, std::make_unique<ChildProcess>(ChildProcess::Options{
                                         .argv = testing::RealClientCommand(real, title),
                                         .env = server.Env(),
                                         .capture_stderr = true}));
    }
    // Created unmapped. No manager adopts it, and it must still be listed once.
    const std::uint32_t withdrawn = client.CreateTitled("withdrawn test window", false);

    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);
    // Each program's window, once it is on the screen and (under a manager) in its frame.
    std::map<std::string, std::vector<HWND>> listed;
    // The result is only recorded here. It is checked last, so the per-program failures below,
    // with each program's stderr, are reported first.
    const bool all_shown = XObserver::WaitUntil(
        [&] {
            listed.clear();
            for (const Visit& visit : List(*manager)) {
                listed[visit.title].push_back(visit.window);
            }
            for (const auto& [title, program] : programs) {
                const auto it = listed.find(title);
                // A title missing, seen twice, or not yet viewable all mean the desktop has not
                // settled.
                if (it == listed.end() || it->second.size() != 1 ||
                    observer.GetMapState(it->second[0]) != XObserver::MapState::Viewable) {
                    return false;
                }
                // Managed all the way: framed, Normal, and in the client list where there is one.
                const HWND window = it->second[0];
                // Under a manager the window must also be in NormalState and reparented. Managers
                // that keep a client list must also have added it there.
                if (managed &&
                    (observer.WmState(window) != 1u || observer.Parent(window) == observer.root() ||
                     (testing::KeepsClientList(GetParam()) && !observer.InClientList(window)))) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(30));
    // What is checked is a listing of the settled desktop: the one above may have caught a
    // window on its way into its frame.
    listed.clear();
    // A fresh listing replaces the last one taken while polling, which may have been taken
    // mid-reparent.
    for (const Visit& visit : List(*manager)) {
        listed[visit.title].push_back(visit.window);
    }
    for (const auto& [title, program] : programs) {
        const auto it = listed.find(title);
        ASSERT_TRUE(it != listed.end()) << title << " is not listed\n" << program->Stderr();
        ASSERT_EQ(it->second.size(), 1u) << title;
        const HWND window = it->second[0];
        const std::uint32_t parent = observer.Parent(window);
        if (managed) {
            EXPECT_NE(parent, observer.root()) << title << " is not in a frame";
            // Compares the parent against every listed window, whatever its title. A frame listed
            // under its own name would still fail.
            for (const auto& [other, windows] : listed) {
                EXPECT_EQ(std::count(windows.begin(), windows.end(), parent), 0)
                    << "the frame of " << title << " is listed as " << other;
            }
        } else {
            // With no manager, nothing reparents, so each program's window must remain a root
            // child.
            EXPECT_EQ(parent, observer.root()) << title;
        }
    }
    EXPECT_TRUE(all_shown);
    // The unmapped window must be listed alone under its title, with or without a manager.
    EXPECT_EQ(listed["withdrawn test window"], std::vector<HWND>{withdrawn});
}

INSTANTIATE_TEST_SUITE_P(Managers, XcbWindowManagerOnEachDesktop,
                         ::testing::ValuesIn(testing::kManagers),
                         [](const ::testing::TestParamInfo<testing::Manager>& info) {
                             return std::string(testing::ManagerName(info.param));
                         });

// What one listing asks of the server: _NET_WM_NAME of each window it lists, WM_NAME only of
// those without a _NET_WM_NAME (one more round trip for them, none for the rest), and under a
// manager that keeps a client list nothing of its decoration windows.
class XcbWindowManagerRequests : public ::testing::TestWithParam<testing::Manager> {};

TEST_P(XcbWindowManagerRequests, AsksWmNameOnlyOfWindowsWithoutNetWmName) {
    XServer server({.manager = GetParam()});
    WindowClient client(server.display());
    XObserver observer(server.display());
    std::vector<std::uint32_t> windows;
    // Twenty windows created by CreateTitled. Their names include a number, so each title is
    // different.
    for (int i = 0; i < 20; ++i) {
        windows.push_back(client.CreateTitled("both names " + std::to_string(i)));
    }
    for (int i = 0; i < 10; ++i) {
        // These ten have only WM_NAME, so the listing must fall back to it for them.
        const std::uint32_t window = client.Create();
        client.SetProperty(window, "WM_NAME", "STRING", "WM_NAME only " + std::to_string(i));
        client.Map(window);
        windows.push_back(window);
    }
    if (GetParam() != testing::Manager::None) {
        for (const std::uint32_t window : windows) {
            // Under a manager, each window must be in NormalState before counting starts.
            // Otherwise requests made while managing would be mixed in with the listing's.
            ASSERT_TRUE(XObserver::WaitUntil([&] { return observer.WmState(window) == 1u; }));
        }
    }
    const auto has_net_wm_name = [&](HWND window) {
        xcb_connection_t* c = observer.connection();
        // A zero-length GetProperty returns the property's type without its data. The type is None
        // exactly when the window has no such property.
        Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            c,
            xcb_get_property(c, 0, window, observer.atoms()[xcb::AtomNetWmName],
                             XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr));
        return property != nullptr && property->type != XCB_ATOM_NONE;
    };

    testing::XProxy proxy(server.display());
    // Opened through the proxy, so every request the manager sends passes through the proxy and
    // can be counted.
    std::unique_ptr<XcbWindowManager> manager = XcbWindowManager::Open(proxy.display().c_str());
    ASSERT_NE(manager, nullptr);
    // Called after Open, so the counts that follow cover the listing alone.
    proxy.Reset();
    const std::vector<Visit> visits = List(*manager);

    std::vector<HWND> listed;
    long without_net_wm_name = 0;
    for (const Visit& visit : visits) {
        listed.push_back(visit.window);
        // Counts listed windows that lack _NET_WM_NAME, including any not created above, such as
        // frames or a manager's own windows.
        without_net_wm_name += has_net_wm_name(visit.window) ? 0 : 1;
    }
    for (const std::uint32_t window : windows) {
        EXPECT_EQ(VisitsOf(visits, window).size(), 1u);
    }
    // At least the ten WM_NAME-only windows must be among the listed.
    EXPECT_GE(without_net_wm_name, 10);
    // Exactly one _NET_WM_NAME request per listed window: none for unlisted windows and none
    // repeated.
    EXPECT_EQ(proxy.PropertyRequests(observer.atoms()[xcb::AtomNetWmName]),
              static_cast<long>(visits.size()));
    // A WM_NAME request is made only for a window that lacks _NET_WM_NAME. Windows that have it
    // get no second request.
    EXPECT_EQ(proxy.PropertyRequests(XCB_ATOM_WM_NAME), without_net_wm_name);
    if (testing::KeepsClientList(GetParam())) {
        // The check window is read while detecting a client-list manager, so requests about it are
        // allowed.
        const std::uint32_t check = observer.SupportingWmCheck();
        // Apart from the root and the check window, every window the listing asked about must be
        // one it lists. Frames and decorations must not be queried.
        for (const auto& [window, count] : proxy.WindowsAsked()) {
            EXPECT_TRUE(std::count(listed.begin(), listed.end(), window) == 1 ||
                        window == observer.root() || window == check)
                << "asked about window " << window << ", which is not listed";
        }
    }
}

// Only these three managers are run. The test requires twm to be one that keeps no client list,
// for KeepsClientList to tell apart.
INSTANTIATE_TEST_SUITE_P(Managers, XcbWindowManagerRequests,
                         ::testing::Values(testing::Manager::None, testing::Manager::Openbox,
                                           testing::Manager::Twm),
                         [](const ::testing::TestParamInfo<testing::Manager>& info) {
                             return std::string(testing::ManagerName(info.param));
                         });

// Thousands of windows, each listed once with its own title. Past 65,535 a QueryTree reply's
// 16-bit child count wraps (70,000 read as 4,464) while the reply still holds every child: the
// second row is the regression test for that fault (QueryTreeChildCountWrapsPast65535).
class XcbWindowManagerScale : public ::testing::TestWithParam<long> {};

TEST_P(XcbWindowManagerScale, ListsEveryWindowWithItsOwnTitle) {
    XServer server;
    WindowClient client(server.display());
    // Creates windows titled "many 0", "many 1" and so on, in the order of `windows`.
    const std::vector<std::uint32_t> windows = client.CreateMany(GetParam(), "many ");
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);
    // Keyed by handle, so a window listed twice would collapse into one entry and shrink the map
    // below the size of `windows`.
    std::map<HWND, std::string> titles;
    for (const Visit& visit : List(*manager)) {
        titles[visit.window] = visit.title;
    }
    // With 70,000 windows, any reading that trusts the wrapped count finds only 4,464 children and
    // fails here.
    ASSERT_EQ(titles.size(), windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Each window must keep its own title. This catches titles read against the wrong window
        // at this scale.
        EXPECT_EQ(titles[windows[i]], "many " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, XcbWindowManagerScale, ::testing::Values(5000L, 70000L),
                         [](const ::testing::TestParamInfo<long>& info) {
                             return info.param > 65535 ? "QueryTreeChildCountWrapsPast65535"
                                                       : "Thousands";
                         });

TEST(XcbWindowManagerConnection, AServerThatWentAwayMakesEveryCallReturnAtOnce) {
    XServer server;
    // Declared outside the block so the handle can still be used after the client has gone.
    std::uint32_t window = 0;
    {
        // The client connection closes at the end of this block, before the manager connects.
        WindowClient client(server.display());
        window = client.CreateTitled("left behind");
    }
    std::unique_ptr<XcbWindowManager> manager = OpenOrFail(server);
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->ConnectionBroken());
    // Stops the server under the open connection. Every call after this point runs against a dead
    // connection.
    server.StopServer();

    ::testing::internal::CaptureStderr();
    int visited = 0;
    // The comma operator counts the visit and then returns true. A count of zero shows that no
    // callback ran.
    EXPECT_FALSE(manager->EnumWindows([&](HWND, LPARAM) { return ++visited, true; }, 0));
    EXPECT_EQ(visited, 0);
    // Only the first byte is 'Z'; the test requires GetWindowTextA to overwrite it with the
    // terminator even when it fails.
    char buffer[TitleLimit + 1] = "Z";
    EXPECT_EQ(manager->GetWindowTextA(window, buffer, TitleLimit), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(manager->ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(manager->ShowWindow(window, SW_SHOW));
    // Set only after the failed calls above. Before the server stopped it was checked to be false.
    EXPECT_TRUE(manager->ConnectionBroken());
    // With the server stopped, opening a new connection must fail with null rather than hang.
    EXPECT_EQ(XcbWindowManager::Open(server.display().c_str()), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tamvirel::x11
