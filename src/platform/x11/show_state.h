// Withdrawing a window so that every manager lets go of it, and mapping it back as it was.
#pragma once

#include "platform/x11/saved_state.h"
#include "platform/x11/task.h"
#include "platform/xcb/atoms.h"

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvirel::x11 {

// What withdrawing a window took.
enum class Withdrawal {
    NoWindow,    // the handle names no window (or the root), or the connection is broken
    Unmanaged,   // no manager runs: unmapping it was all
    Confirmed,   // the manager let go after the ICCCM 4.1.4 withdrawal
    Moved,       // the manager let go only once the window had been asked onto the current
                 // desktop and withdrawn again (see Hide)
    Remapped,    // the manager let go only once the window had been made normal and withdrawn
                 // again (see Hide)
    Unconfirmed  // the manager did not let go within the bound; the window is unmapped
};

// Hides and shows one window of a display over the caller's xcb connection. The program keeps no
// table of windows: what Show needs to bring a window back as it was is kept on the window
// itself, in the property _TAMVIREL_SAVED_STATE (see saved_state.h), from the hide until the
// show. Every request that fails because the window went away changes nothing.
//
// A hide withdraws the window at once and then waits for the manager's answer without holding
// its caller: BeginHide returns, and the confirmation and the fallbacks go on in Advance, which
// the caller's event loop calls as events arrive on the connection and at NextDeadline. Hide
// does the same and blocks until it is over. While a hide goes on it reads the connection's
// events itself, so the caller should select none of its own; each hide returns with the event
// masks it set put back as they were, whatever happened; errors may be left on the connection's
// queue for the caller to drop.
class ShowState {
  public:
    using Clock = std::chrono::steady_clock;

    // The longest a whole hide takes from when it begins, whatever the manager or other clients
    // do.
    static constexpr std::chrono::milliseconds HideBound{1000};
    // The longest a Show waits for the manager.
    static constexpr std::chrono::milliseconds ShowBound{300};
    // The longest one call of Advance holds its caller while events keep coming.
    static constexpr std::chrono::milliseconds AdvanceSlice{10};

    // Speaks on `xcb` with its atom table `atoms`.
    ShowState(xcb_connection_t* xcb, const xcb::Atoms& atoms);
    // Ends the hides still going on where they stand (the windows stay unmapped, the event masks
    // are put back) and destroys the windows it made to keep pace with the manager.
    ~ShowState();
    ShowState(const ShowState&) = delete;
    ShowState& operator=(const ShowState&) = delete;

    // Withdraws `window` (ICCCM 4.1.4: unmap and a synthetic UnmapNotify to the root), having
    // first saved its EWMH state, desktop and frame on it. Under a manager it then asks the
    // manager for a reply to a request sent after the withdrawal (see KeepPace); once that
    // comes, the manager has acted on the withdrawal: it has let go when the window is back on
    // the root, its frame unmapped and, under an EWMH manager, the window out of
    // _NET_CLIENT_LIST (ICCCM's WM_STATE says it only under a manager without that list). A
    // manager that still frames the window has ignored the synthetic UnmapNotify for a window it
    // unmapped itself (iconified, on another desktop); the window is then at once asked onto the
    // current desktop, or mapped so that it becomes normal again, and withdrawn once more, with
    // an unmap the manager sees. Which of these let a manager go is remembered for the run, per
    // manager and per case (iconified, on another desktop, normal): the next hide of that case
    // takes it at once. A window already hidden keeps the state saved by its first hide, unless
    // that no longer belongs to it (see Show).
    //
    // Returns at once, the window withdrawn; the rest goes on in Advance and ends within `bound`
    // of the hide's start. A hide begun while another goes on starts when that one is over
    // (each selects events of its own on the root). `done`, when given, is called with what the
    // withdrawal took once it is over, from Advance or from this call. Returns false when the
    // hide began at once and `window` names no window (or the root), or the connection is broken.
    bool BeginHide(xcb_window_t window, std::chrono::milliseconds bound = HideBound,
                   std::function<void(Withdrawal)> done = {});
    // BeginHide, then Advance until the hides are over, blocking on the connection meanwhile.
    Withdrawal Hide(xcb_window_t window, std::chrono::milliseconds bound = HideBound);

    // Whether a hide goes on.
    bool Hiding() const { return !hides_.empty(); }
    // Reads the events that have arrived and carries the hide on as far as it goes without
    // waiting: at most about AdvanceSlice, however many events keep coming. Called when the
    // connection is readable, at NextDeadline, and after every other call on the connection
    // (whose replies may have brought events into xcb's queue, where no poll sees them).
    void Advance();
    // When Advance must be called next even if no event comes: now when events may be left to
    // read (after BeginHide, or an Advance that used up its slice), else the deadline of the
    // hide's wait; nullopt when no hide goes on.
    std::optional<Clock::time_point> NextDeadline() const;
    // Advance until no hide goes on, blocking on the connection meanwhile.
    void FinishHides();

    // Maps `window` back as its last Hide saved it (then forgets that): with its _NET_WM_STATE
    // (but never hidden, focused or demanding attention), its _NET_WM_DESKTOP, and where its
    // frame was, asked for by a position hint (WM_NORMAL_HINTS' USPosition, for the window's
    // gravity, ICCCM 4.1.2.3) and, once the manager has taken it in somewhere else, by
    // _NET_MOVERESIZE_WINDOW as a pager asks. Under a manager that supports _NET_ACTIVE_WINDOW
    // it asks for it to be activated, unless it goes back to another desktop than the current
    // one. A saved state is used only if the window still carries what its hide left on it: one
    // mapped again since, or given a desktop or state of its own program's, is mapped as it is.
    // A window not hidden by Hide is mapped and activated only. The requests are carried out by
    // the server before it returns. Returns false for a handle that names no window or a broken
    // connection.
    bool Show(xcb_window_t window);

  private:
    struct Facts;
    // The requests of a Read, sent; their replies make the Facts.
    struct FactsAsked;

    // Where a window is on its root: the root's child above it, the frame's outer rectangle
    // (_NET_FRAME_EXTENTS around the client where the manager sets them), the client's corner
    // within it.
    struct Place {
        xcb_window_t frame = XCB_NONE;
        Rect rect;
        std::int32_t client_left = 0;
        std::int32_t client_top = 0;
    };

    // What one round trip tells about a window: Read sends the requests and waits for their
    // replies; a hide sends them, waits without holding its caller, then receives them.
    Facts Read(xcb_window_t window);
    FactsAsked AskFacts(xcb_window_t window);
    Facts ReceiveFacts(xcb_window_t window, FactsAsked& asked);
    // Walked up from `parent` where the window's parent is known: a frame right below the root
    // then costs one round trip.
    std::optional<Place> PlaceOf(xcb_window_t window, xcb_window_t root,
                                 xcb_window_t parent = XCB_NONE);
    // The saved state on the window, checked; nullopt when there is none that passes.
    std::optional<SavedState> Saved(const Facts& facts) const;

    // How a wait's condition stands.
    enum class Check { Pending, Done, Gone };
    // Re-checks `check` now and after each event the connection is sent, until it is done, the
    // window is gone or `deadline` passes; only the deadline ends a wait that events keep
    // waking. Returns the last check (Pending: out of time). Blocks on the connection.
    Check WaitFor(Clock::time_point deadline, const std::function<Check()>& check);

    // The wait a hide stands at: `check` is made again after events, and the hide goes on once
    // it is no longer pending or `deadline` has passed.
    struct Wait {
        Clock::time_point deadline;
        const std::function<Check()>* check = nullptr;
        std::coroutine_handle<> suspended;
        Check result = Check::Pending;
        // Checks again; true when the wait is over, its result in `result`.
        bool Over();
    };
    // Awaited by a hide: `co_await Until{*this, deadline, &check}` gives WaitFor's result
    // without holding the caller, the hide suspended at the wait until Advance finds it over.
    // `check` is a local of the hide, so that the awaiter holds nothing to destroy.
    struct Until {
        ShowState& self;
        Clock::time_point deadline;
        const std::function<Check()>* check;
        bool check_at_once = true;  // false: suspended at least once, until the next Advance
        bool await_ready();
        void await_suspend(std::coroutine_handle<> hide) { self.wait_.suspended = hide; }
        Check await_resume();
    };

    // A check made with one round trip that holds nobody: the requests are sent, and what the
    // judge returned reads their replies once they have come.
    using Judge = std::function<Check()>;
    using Ask = std::function<Judge()>;
    // Asks, waits for the replies without holding the caller and judges them, again after each
    // event the connection is sent, until done, gone or `deadline`; the last judgement (Pending:
    // out of time).
    Task<Check> Checked(Clock::time_point deadline, Ask ask);
    // Whether the replies to every request sent before it have come by `deadline`; the hide is
    // suspended until they have (but for the first of its climb, which the hide begins with).
    Task<bool> RoundTrip(Clock::time_point deadline);

    // Sends a request that the manager must answer after what was sent before it (a
    // ConfigureRequest of a withdrawn window of our own, ICCCM 4.1.5), and waits for its answer
    // until `deadline`. Managers handle their events in order: once it is answered, the manager
    // has acted on everything before it. False when it was not answered in time.
    bool KeepPace(xcb_window_t root, Clock::time_point deadline);
    Task<bool> PaceKept(xcb_window_t root, Clock::time_point deadline);
    // KeepPace's two halves: the request, and whether the manager has answered it.
    struct PaceRequest {
        xcb_window_t window;
        std::uint16_t width;
    };
    PaceRequest AskForPace(xcb_window_t root);
    Judge Answered(const PaceRequest& request);

    // The hide's rungs, each returning how the manager took it.
    enum class Step {
        LetGo,      // it let go
        Framed,     // it acted on the request and still frames the window
        Listed,     // it put the window back on the root but keeps it among its clients
        Gone,       // the window was destroyed, or the connection broke
        OutOfTime,  // the manager did not answer within the bound
    };
    struct Target;
    Task<Step> Withdrawn(const Target& target, Clock::time_point deadline);
    Task<Step> MovedHere(const Target& target, Clock::time_point deadline);
    Task<Step> MadeNormal(const Target& target, Clock::time_point deadline);
    // Once the manager has kept pace: whether it has let go, or is letting go.
    Task<Step> Confirm(const Target& target, Clock::time_point deadline);
    // Whether the manager has let go; `framed` tells whether it still frames the window.
    Judge LetGo(const Target& target, bool* framed = nullptr);

    // The rungs in the order they are climbed; a hide climbs from the first, or from the one
    // that let the manager go on an earlier hide of the same case.
    enum class Rung { Withdrawal, MoveHere, MakeNormal };
    // The cases of a window that managers treat each in their own way.
    enum class Case { Normal, Iconified, OtherDesktop };
    // One manager of one root: a manager replaced by another (a new _NET_SUPPORTING_WM_CHECK
    // window) is another.
    using ManagerKey = std::pair<xcb_window_t, xcb_window_t>;
    // The rungs climbed from `first` on while the manager holds the window and time is left;
    // the last step, and the rung it was taken on.
    struct Climbed {
        Step step;
        Rung rung;
    };
    Task<Climbed> Climb(const Target& target, bool elsewhere, Rung first,
                        Clock::time_point deadline);
    // A whole hide, from reading the window to writing what it left on it.
    Task<Withdrawal> Hiding(xcb_window_t window, Clock::time_point deadline);

    // One hide asked for: begun once those asked for before it are over.
    struct HideAsked {
        xcb_window_t window;
        std::chrono::milliseconds bound;
        std::function<void(Withdrawal)> done;
        std::optional<Task<Withdrawal>> task;
    };
    // Starts or resumes the first hide asked for, and each after it as the one before is over,
    // until one waits. Returns the outcome of the last hide that ended, when any did.
    std::optional<Withdrawal> RunHides();

    // Writes `saved` back to the window with what the hide left on it.
    void RecordLeftAs(xcb_window_t window, SavedState& saved, const LeftAs& left);
    void Withdraw(xcb_window_t window, xcb_window_t root);
    void Send(xcb_window_t root, xcb_window_t window, xcb_atom_t type,
              std::array<std::uint32_t, 5> data);
    // WM_NORMAL_HINTS as the window's program left them.
    struct Hints {
        bool changed = false;  // they were changed to ask for a place
        bool had = false;      // the window had them
        std::vector<std::uint32_t> items;
        std::uint32_t gravity = NorthWestGravity;  // the window's gravity in them
    };
    // Asks for the place of `saved` before the window is mapped; returns the hints as they were,
    // to be put back once the manager has taken the window in.
    Hints AskForPlace(xcb_window_t window, const Facts& facts, const SavedState& saved);
    void PutBack(xcb_window_t window, const Hints& hints);
    // Whether the manager calls itself `name` (the _NET_WM_NAME of its EWMH check window).
    bool ManagerIs(const Facts& facts, std::string_view name);
    // _NET_WM_USER_TIME as the window's program left it, on the window that carries it.
    struct UserTime {
        bool changed = false;
        xcb_window_t window = XCB_NONE;
        std::optional<std::uint32_t> was;
    };
    // Asks the manager not to activate the window when it is mapped; returns the user time as it
    // was, to be put back once the manager has taken the window in.
    UserTime MapWithoutActivation(xcb_window_t window);
    void PutBack(const UserTime& time);
    // Takes away the demand for attention that a manager gave the window as it took it in;
    // whether there was one.
    bool SeenAlready(xcb_window_t window, xcb_window_t root);
    // Has the manager un-maximize a maximized window before its frame is saved, without holding
    // the caller: over once the manager has taken the maximized states away and its frame has
    // settled, or the bound has passed. False when the window is gone.
    Task<bool> Unmaximized(xcb_window_t window, const Facts& facts, Clock::time_point deadline);

    xcb_connection_t* xcb_;
    xcb::Atoms atoms_;
    // Per root, the withdrawn window KeepPace configures, and its last width.
    struct PaceWindow {
        xcb_window_t root;
        xcb_window_t window;
        std::uint16_t width;
    };
    std::vector<PaceWindow> pace_windows_;
    std::deque<std::unique_ptr<HideAsked>> hides_;
    Wait wait_;                 // the wait of the first hide asked for
    bool events_left_ = false;  // Advance ended its slice with events still to read
    bool events_seen_ = false;  // Advance read events since the last check was asked
    // The next RoundTrip is the first of a hide's climb, and is waited for at once.
    bool withdrawn_at_once_ = false;
    bool running_ = false;  // RunHides is running (a `done` may ask for another hide)
    // Per manager and case, the rung that let the manager go on an earlier hide of the run,
    // where the first did not.
    std::map<std::pair<ManagerKey, Case>, Rung> remembered_;
};

}  // namespace tamvirel::x11
