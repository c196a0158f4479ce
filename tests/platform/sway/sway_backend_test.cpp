// The sway backend against a fake IPC socket: what it asks, what it makes of the answers, and
// that a sway which stops answering costs a call its bound and no more.
#include "platform/sway/sway_backend.h"

#include "fake_sway_server.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::sway {
namespace {

using std::chrono::milliseconds;
using Request = FakeSwayServer::Request;

// These are sway's IPC message type numbers, used both to build replies and to match request
// types.
constexpr std::uint32_t RunCommand = 0;
constexpr std::uint32_t GetTree = 4;
constexpr std::uint32_t GetVersion = 7;

// This is the bound given to the backend for each call; the timing checks allow ten times as much.
constexpr milliseconds Timeout{300};

constexpr const char* Version = R"({"major": 1, "minor": 7, "patch": 0})";
constexpr const char* Success = R"([{"success": true}])";

// Window 6 tiled on a workspace with a hostile name, 10 floating on "1", 20 in the scratchpad
// (hidden by someone else), 8 an XWayland window, 9 untitled.
constexpr const char* Tree = R"({"id": 1, "type": "root", "nodes": [
  {"type": "output", "name": "__i3", "nodes": [
    {"type": "workspace", "name": "__i3_scratch", "floating_nodes": [
      {"id": 20, "name": "máshol rejtve", "shell": "xdg_shell"}]}]},
  {"type": "output", "name": "HEADLESS-1", "nodes": [
    {"type": "workspace", "name": "1", "nodes": [
       {"id": 8, "name": "xlogo", "shell": "xwayland"},
       {"id": 9, "name": "", "shell": "xdg_shell"}],
     "floating_nodes": [{"id": 10, "name": "lebegő", "shell": "xdg_shell"}]},
    {"type": "workspace", "name": "2: \"a\"; exec x", "nodes": [
       {"id": 6, "name": "Árvíztűrő tükörfúrógép", "shell": "xdg_shell"}]}]}]})";

// A sway with the tree above that accepts every command; `command_reply` may say otherwise.
class SwayBackendTest : public ::testing::Test {
  protected:
    SwayBackendTest()
        : server_([this](const Request& request) -> std::optional<std::string> {
              // The lambda captures this and reads command_reply_ when each request arrives, so a
              // test can change the reply between calls.
              if (request.type == GetVersion) {
                  return FakeSwayServer::Frame(GetVersion, Version);
              }
              if (request.type == GetTree) {
                  return FakeSwayServer::Frame(GetTree, Tree);
              }
              // Every request type other than get_version and get_tree is answered as a
              // run_command result.
              return FakeSwayServer::Frame(RunCommand, command_reply_);
          }) {
        // Open runs in the fixture's constructor, so the server's first recorded request is the
        // probe's get_version.
        backend_ = SwayBackend::Open(server_.path(), Timeout);
    }

    // The requests after the probe's get_version.
    std::vector<Request> Calls() {
        std::vector<Request> requests = server_.Requests();
        // Only the first request is dropped, which is the probe's get_version sent by Open.
        requests.erase(requests.begin());
        return requests;
    }

    std::string command_reply_ = Success;
    FakeSwayServer server_;
    std::unique_ptr<SwayBackend> backend_;
};

TEST_F(SwayBackendTest, ListsTitledNativeWindowsInTreeOrder) {
    ASSERT_NE(backend_, nullptr);
    std::vector<desktop::NativeWindow> windows;
    ASSERT_TRUE(backend_->ListWindows(windows));
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& window : windows) {
        listed.emplace_back(window.id, window.title);
    }
    // Window 20 comes first because the scratchpad's output comes before HEADLESS-1 in the tree.
    // Window 8 (xwayland) and window 9 (empty title) are left out. Floating window 10 comes before
    // tiled window 6 because workspace "1" comes before the hostile-named one.
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, std::string>>{
                  {"20", "máshol rejtve"}, {"10", "lebegő"}, {"6", "Árvíztűrő tükörfúrógép"}}));
    // There is a single get_tree on connection 1: the list reuses the connection the probe opened.
    EXPECT_EQ(Calls(), (std::vector<Request>{{GetTree, "", 1}}));
}

// Each case is a hide and then two shows. The first show restores the workspace and floating
// state; the second finds no stored placement and only focuses.
TEST_F(SwayBackendTest, HideAndShowPutTheWindowBackAsItWas) {
    const struct {
        const char* id;
        std::vector<std::string> show;
    } cases[] = {
        {"6",
         {R"([con_id=6] move --no-auto-back-and-forth container to workspace "2: "'"'"a"'"'"; exec x")",
          "[con_id=6] floating disable", "[con_id=6] focus"}},
        {"10",
         {R"([con_id=10] move --no-auto-back-and-forth container to workspace "1")",
          "[con_id=10] floating enable", "[con_id=10] focus"}},
    };
    ASSERT_NE(backend_, nullptr);
    for (const auto& c : cases) {
        // All cases share one server and one connection, so each case compares only the requests
        // made after this count.
        const std::size_t before = server_.Requests().size();
        ASSERT_TRUE(backend_->Hide(c.id));
        ASSERT_TRUE(backend_->Show(c.id));
        // Shown again once more: no placement is left, so it is only focused.
        ASSERT_TRUE(backend_->Show(c.id));
        // Only Hide asks for the tree. Both shows send commands alone, with no further get_tree.
        std::vector<Request> expected{
            {GetTree, "", 1},
            {RunCommand, std::string("[con_id=") + c.id + "] move scratchpad", 1}};
        for (const std::string& command : c.show) {
            expected.push_back({RunCommand, command, 1});
        }
        expected.push_back({RunCommand, std::string("[con_id=") + c.id + "] focus", 1});
        const std::vector<Request> all = server_.Requests();
        EXPECT_EQ(std::vector<Request>(all.begin() + before, all.end()), expected) << c.id;
    }
}

TEST_F(SwayBackendTest, AWindowThatIsGoneOrNotNativeIsLeftAlone) {
    ASSERT_NE(backend_, nullptr);
    EXPECT_FALSE(backend_->Hide("99"));  // not in the tree
    EXPECT_FALSE(backend_->Hide("8"));   // XWayland's, the X11 layer's
    EXPECT_FALSE(backend_->Hide("6x"));  // no con_id at all
    EXPECT_FALSE(backend_->Show("6 ; kill"));
    EXPECT_FALSE(backend_->Show(""));
    // Only "99" and "8" parse as con_ids and lead to a get_tree. "6x", "6 ; kill" and "" are
    // turned away before sway is asked anything, and no command is sent at all.
    EXPECT_EQ(Calls(), (std::vector<Request>{{GetTree, "", 1}, {GetTree, "", 1}}));
}

TEST_F(SwayBackendTest, AWindowInTheScratchpadAlreadyIsOnlyFocusedBack) {
    ASSERT_NE(backend_, nullptr);
    // Window 20 already sits in the scratchpad, so Hide sends no move and stores no placement.
    // Show then only focuses.
    EXPECT_TRUE(backend_->Hide("20"));
    EXPECT_TRUE(backend_->Show("20"));
    EXPECT_EQ(Calls(),
              (std::vector<Request>{{GetTree, "", 1}, {RunCommand, "[con_id=20] focus", 1}}));
}

TEST_F(SwayBackendTest, ARefusedCommandIsAFailureAndKeepsNoPlacement) {
    ASSERT_NE(backend_, nullptr);
    // Every run_command now fails. Hide of 6 fetches the tree, its move is refused, and no
    // placement is stored, so the failing Show sends a focus alone.
    command_reply_ = R"([{"success": false, "error": "No matching node."}])";
    EXPECT_FALSE(backend_->Hide("6"));
    EXPECT_FALSE(backend_->Show("6"));
    command_reply_ = Success;
    EXPECT_TRUE(backend_->Show("6"));
    const std::vector<Request> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (Request{RunCommand, "[con_id=6] focus", 1}));
    // The four requests are the get_tree and the refused move from Hide, then one focus from each
    // Show.
    EXPECT_EQ(calls.size(), 4u);
}

TEST(SwayBackend, NothingListeningIsNoBackend) {
    // The paths are a missing one, an empty one, and one of 200 bytes, longer than sockaddr_un's
    // sun_path can hold.
    EXPECT_EQ(SwayBackend::Open("/nonexistent/sway-ipc.sock", Timeout), nullptr);
    EXPECT_EQ(SwayBackend::Open("", Timeout), nullptr);
    EXPECT_EQ(SwayBackend::Open(std::string(200, 'x'), Timeout), nullptr);
}

TEST(SwayBackend, ASocketThatIsNotSwayIsNoBackend) {
    const struct {
        const char* label;
        std::optional<std::string> reply;
    } cases[] = {
        {"silent", std::nullopt},
        {"wrong magic", "i4-ipc" + std::string(8, '\0')},
        {"wrong type", FakeSwayServer::Frame(GetTree, Version)},
        {"not a version", FakeSwayServer::Frame(GetVersion, "[1, 7]")},
        {"length beyond any reply",
         FakeSwayServer::Frame(GetVersion, "").replace(6, 4, std::string(4, '\xff'))},
        {"short reply", FakeSwayServer::Frame(GetVersion, Version).substr(0, 20)},
    };
    for (const auto& c : cases) {
        // Each case gets its own server, so connections and recorded requests do not carry over
        // between cases.
        FakeSwayServer server([&](const Request&) { return c.reply; });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(SwayBackend::Open(server.path(), Timeout), nullptr) << c.label;
        // Bounded: a socket that never answers is given up on, not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, Timeout * 10) << c.label;
    }
}

// A sway that stops answering in the middle of a run: each call fails within its bound, the
// stalled connection is dropped, and the next call on a new connection works again.
TEST(SwayBackend, ASwayThatStopsAnsweringCostsOneBoundedCall) {
    // This is atomic because the test thread writes it while the server thread reads it inside the
    // responder.
    std::atomic<int> silent_connection{0};
    FakeSwayServer server([&](const Request& request) -> std::optional<std::string> {
        if (request.connection == silent_connection) {
            return std::nullopt;
        }
        return FakeSwayServer::Frame(request.type, request.type == GetVersion ? Version
                                                   : request.type == GetTree  ? Tree
                                                                              : Success);
    });
    auto backend = SwayBackend::Open(server.path(), Timeout);
    ASSERT_NE(backend, nullptr);
    std::vector<desktop::NativeWindow> windows;

    const struct {
        const char* label;
        std::function<bool()> call;
    } calls[] = {
        {"list", [&] { return backend->ListWindows(windows); }},
        {"hide", [&] { return backend->Hide("6"); }},
        {"show", [&] { return backend->Show("6"); }},
    };
    // The probe opened connection 1 and the backend keeps it, so the first call runs there. Each
    // failed call drops its connection, so the next call opens the next number.
    int connection = 1;
    for (const auto& c : calls) {
        silent_connection = connection;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.call()) << c.label;
        EXPECT_LT(std::chrono::steady_clock::now() - started, Timeout * 10) << c.label;
        // windows must stay empty: the failed list leaves it so, and hide and show do not touch
        // it.
        EXPECT_TRUE(windows.empty());
        ++connection;
    }
    silent_connection = 0;
    // With nothing silent, the call runs on a fourth connection and lists windows 20, 10 and 6
    // from the tree.
    EXPECT_TRUE(backend->ListWindows(windows));
    EXPECT_EQ(windows.size(), 3u);
    // connection is 4 here, after three increments from 1.
    EXPECT_EQ(server.Requests().back().connection, connection);
}

TEST(SwayBackend, OpenSwayBackendAsksTheSocketThatSwaysockNames) {
    FakeSwayServer server([](const Request& request) -> std::optional<std::string> {
        return FakeSwayServer::Frame(request.type, request.type == GetVersion ? Version : Tree);
    });
    // The value from getenv is copied into old before unsetenv or setenv can invalidate the
    // pointer.
    const char* saved = std::getenv("SWAYSOCK");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("SWAYSOCK");
    EXPECT_EQ(OpenSwayBackend(), nullptr);
    ::setenv("SWAYSOCK", server.path().c_str(), 1);
    EXPECT_NE(OpenSwayBackend(), nullptr);
    // Only the probe's get_version is recorded, so OpenSwayBackend sends nothing more when it
    // opens.
    EXPECT_EQ(server.Requests(), (std::vector<Request>{{GetVersion, "", 1}}));
    if (old) {
        ::setenv("SWAYSOCK", old->c_str(), 1);
    } else {
        ::unsetenv("SWAYSOCK");
    }
}

}  // namespace
}  // namespace tamvirel::sway
