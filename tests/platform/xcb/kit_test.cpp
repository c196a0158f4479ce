// The xcb kit against a private Xvfb: the atom table, synthetic events, and the bounded wait.
#include "platform/xcb/atoms.h"
#include "platform/xcb/events.h"
#include "platform/xcb/reply.h"
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace tamvirel::xcb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection Connect(const testing::XServer& server) {
    Connection connection(xcb_connect(server.display().c_str(), nullptr));
    EXPECT_EQ(xcb_connection_has_error(connection.get()), 0);
    return connection;
}

xcb_window_t Root(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// A window of `connection`'s own on the root, sending it its property changes and client
// messages.
xcb_window_t CreateWatched(xcb_connection_t* connection) {
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, Root(connection), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    EXPECT_TRUE(Sync(connection));
    return window;
}

TEST(AtomTable, HoldsEveryListedAtomUnderItsOwnName) {
    testing::XServer server;
    const Connection connection = Connect(server);
    const Atoms atoms(connection.get());
    ASSERT_TRUE(atoms.Complete());
    for (std::size_t i = 0; i < AtomCount; ++i) {
        SCOPED_TRACE(AtomNames[i]);
        const xcb_atom_t atom = atoms[static_cast<Atom>(i)];
        EXPECT_NE(atom, xcb_atom_t{XCB_ATOM_NONE});
        EXPECT_EQ(atom, InternAtom(connection.get(), AtomNames[i]));
        // The server names it back as listed: no two entries share an atom.
        auto name = Own(xcb_get_atom_name_reply(
            connection.get(), xcb_get_atom_name(connection.get(), atom), nullptr));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(xcb_get_atom_name_name(name.get()),
                              static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get()))),
                  AtomNames[i]);
    }
}

TEST(AtomTable, WithoutAConnectionHoldsNone) {
    const Atoms atoms;
    EXPECT_FALSE(atoms.Complete());
    EXPECT_EQ(atoms[AtomWmState], xcb_atom_t{XCB_ATOM_NONE});
}

// A client message goes out whole: all five items, to the clients that selected the mask.
TEST(SendClientMessage, ArrivesWithEveryItem) {
    testing::XServer server;
    const Connection sender = Connect(server);
    const Connection receiver = Connect(server);
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const xcb_window_t root = Root(receiver.get());
    xcb_change_window_attributes(receiver.get(), root, XCB_CW_EVENT_MASK, &mask);
    ASSERT_TRUE(Sync(receiver.get()));
    const xcb_atom_t type = InternAtom(sender.get(), "_TAMVIREL_KIT_TEST");
    SendClientMessage(sender.get(), root, mask, 0x1234, type, {1, 2, 0xFFFFFFFFu, 4, 5});
    ASSERT_TRUE(Sync(sender.get()));

    Reply<xcb_generic_event_t> event(xcb_wait_for_event(receiver.get()));
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->response_type & 0x7F, XCB_CLIENT_MESSAGE);
    EXPECT_NE(event->response_type & 0x80, 0) << "sent events are marked synthetic";
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
    EXPECT_EQ(message->format, 32);
    EXPECT_EQ(message->window, 0x1234u);
    EXPECT_EQ(message->type, type);
    const std::uint32_t expected[] = {1, 2, 0xFFFFFFFFu, 4, 5};
    EXPECT_EQ(std::memcmp(message->data.data32, expected, sizeof expected), 0);
}

// A server and a connection that waits on it, with a window of its own whose changes it is sent.
class Waiting : public ::testing::Test {
  protected:
    testing::XServer server;
    const Connection watcher = Connect(server);
    const xcb_window_t window = CreateWatched(watcher.get());
};

// The wait reads the events that another client's changes bring, and checks again after them.
TEST_F(Waiting, HoldsOnceAnEventBringsTheChange) {
    const Connection other = Connect(server);
    const auto has_name = [&] {
        auto reply = Own(xcb_get_property_reply(
            watcher.get(),
            xcb_get_property(watcher.get(), 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1),
            nullptr));
        return reply != nullptr && reply->type == XCB_ATOM_STRING;
    };
    int checks = 0;
    bool changed = false;
    const Waited waited = WaitForEvents(watcher.get(), Clock::now() + 10s, [&] {
        ++checks;
        if (!changed) {
            // Changed from elsewhere only after the first check, so only an event can tell.
            changed = true;
            xcb_change_property(other.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                                XCB_ATOM_STRING, 8, 1, "x");
            xcb_flush(other.get());
            return false;
        }
        return has_name();
    });
    EXPECT_EQ(waited, Waited::Held);
    EXPECT_GE(checks, 2);
}

TEST_F(Waiting, EndsAtItsDeadlineWhenNothingComes) {
    const auto start = Clock::now();
    int checks = 0;
    EXPECT_EQ(WaitForEvents(watcher.get(), start + 300ms,
                            [&] {
                                ++checks;
                                return false;
                            }),
              Waited::OutOfTime);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(checks, 1) << "no event came, so nothing was checked again";
}

// When the quiet spell passes with no event, the caller's resend runs and the condition is
// checked again.
TEST_F(Waiting, CallsOnQuietAndChecksAgain) {
    int quiet_calls = 0;
    const Waited waited = WaitForEvents(
        watcher.get(), Clock::now() + 10s, [&] { return quiet_calls >= 2; }, [&] { ++quiet_calls; },
        50ms);
    EXPECT_EQ(waited, Waited::Held);
    EXPECT_EQ(quiet_calls, 2);
}

TEST_F(Waiting, SaysSoWhenTheServerGoesAway) {
    server.StopServer();
    const auto start = Clock::now();
    EXPECT_EQ(WaitForEvents(watcher.get(), start + 10s, [] { return false; }), Waited::Broken);
    EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace tamvirel::xcb
