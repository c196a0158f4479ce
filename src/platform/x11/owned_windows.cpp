// Hiding a window with its owned windows, recorded on it, and showing those back after it.
#include "platform/x11/owned_windows.h"

#include "platform/x11/top_level_windows.h"
#include "platform/xcb/icccm.h"
#include "platform/xcb/reply.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tamvirel::x11 {

using namespace xcb;

namespace {

// How many WM_TRANSIENT_FOR steps lead at most from an owned window to its owner: a dialog of a
// dialog of a dialog is as deep as programs go; a longer chain, or a loop, owns nothing.
constexpr int ChainSteps = 8;

// The record is read up to this many ids; a longer one is not one a hide wrote.
constexpr std::uint32_t RecordUnits = 4096;

}  // namespace

OwnedWindows::OwnedWindows(xcb_connection_t* xcb, std::span<const xcb_window_t> roots,
                           const Atoms& atoms, ShowState& show_state)
    : xcb_(xcb), roots_(roots.begin(), roots.end()), show_state_(show_state), atoms_(atoms) {}

std::vector<OwnedWindows::Owned> OwnedWindows::OwnedAmong(
    xcb_window_t owner, std::span<const xcb_window_t> candidates) {
    // ICCCM 4.1.2.6: WM_TRANSIENT_FOR names the window a transient works for; naming None or the
    // root (a transient for its whole group, as some toolkits write it) names no owner.
    std::unordered_map<xcb_window_t, xcb_window_t> transient_for;
    std::unordered_map<xcb_window_t, bool> mapped;
    const auto read_transient_for = [&](const xcb_get_property_cookie_t& cookie,
                                        xcb_window_t window) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(xcb_, cookie, nullptr));
        xcb_window_t named = XCB_WINDOW_NONE;
        if (reply != nullptr && reply->type == XCB_ATOM_WINDOW && !Items32(*reply).empty()) {
            named = Items32(*reply).front();
        }
        if (std::find(roots_.begin(), roots_.end(), named) != roots_.end()) {
            named = XCB_WINDOW_NONE;
        }
        transient_for[window] = named;
    };

    // One batch for every candidate: its map state and the window it is transient for.
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t transient_for;
    };
    Pipeline<Pending>(
        candidates.size(),
        [&](std::size_t i) {
            return Pending{xcb_get_window_attributes(xcb_, candidates[i]),
                           xcb_get_property(xcb_, 0, candidates[i], XCB_ATOM_WM_TRANSIENT_FOR,
                                            XCB_ATOM_WINDOW, 0, 1)};
        },
        [&](std::size_t i, const Pending& pending) {
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(xcb_, pending.attributes, nullptr));
            read_transient_for(pending.transient_for, candidates[i]);
            if (attributes != nullptr) {
                mapped[candidates[i]] = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
            }
        });

    // A chain may pass through a window that is not among the candidates (a dialog of a dialog
    // that is itself withdrawn): those are asked about a step of all chains at a time.
    for (int step = 1; step < ChainSteps; ++step) {
        std::vector<xcb_window_t> unknown;
        for (const auto& [window, named] : transient_for) {
            if (named != XCB_WINDOW_NONE && named != owner && !transient_for.contains(named)) {
                unknown.push_back(named);
            }
        }
        std::sort(unknown.begin(), unknown.end());
        unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
        if (unknown.empty() || xcb_connection_has_error(xcb_)) {
            break;
        }
        Pipeline<xcb_get_property_cookie_t>(
            unknown.size(),
            [&](std::size_t i) {
                return xcb_get_property(xcb_, 0, unknown[i], XCB_ATOM_WM_TRANSIENT_FOR,
                                        XCB_ATOM_WINDOW, 0, 1);
            },
            [&](std::size_t i, const xcb_get_property_cookie_t& cookie) {
                read_transient_for(cookie, unknown[i]);
            });
    }

    std::vector<Owned> owned;
    std::unordered_set<xcb_window_t> seen;
    for (const xcb_window_t candidate : candidates) {
        const auto state = mapped.find(candidate);
        if (candidate == owner || state == mapped.end() || !seen.insert(candidate).second) {
            continue;  // the owner itself, a window that is gone, or one met before
        }
        xcb_window_t at = candidate;
        for (int depth = 1; depth <= ChainSteps; ++depth) {
            const auto next = transient_for.find(at);
            if (next == transient_for.end() || next->second == XCB_WINDOW_NONE ||
                next->second == candidate) {
                break;
            }
            if (next->second == owner) {
                owned.push_back({candidate, depth, state->second});
                break;
            }
            at = next->second;
        }
    }
    return owned;
}

std::vector<xcb_window_t> OwnedWindows::Recorded(xcb_window_t owner) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(xcb_,
                               xcb_get_property(xcb_, 0, owner, atoms_[AtomOwnedHidden],
                                                atoms_[AtomOwnedHidden], 0, RecordUnits),
                               nullptr));
    if (reply == nullptr || reply->type != atoms_[AtomOwnedHidden] || reply->bytes_after != 0) {
        return {};
    }
    const std::span<const std::uint32_t> ids = Items32(*reply);
    return {ids.begin(), ids.end()};
}

bool OwnedWindows::BeginHide(xcb_window_t window, std::function<void(Withdrawal)> done) {
    if (xcb_connection_has_error(xcb_) || atoms_[AtomOwnedHidden] == XCB_ATOM_NONE) {
        return show_state_.BeginHide(window, ShowState::HideBound, std::move(done));
    }
    // Under a manager that keeps a client list, a dialog on the screen is one of its clients;
    // elsewhere every top-level window is looked at.
    std::optional<std::vector<xcb_window_t>> candidates = FindManagedClients(xcb_, roots_, atoms_);
    if (!candidates) {
        candidates = FindTopLevelWindows(xcb_, roots_, atoms_);
    }
    std::vector<Owned> owned = OwnedAmong(window, *candidates);
    std::erase_if(owned, [](const Owned& entry) { return !entry.mapped; });
    if (!owned.empty()) {
        // A dialog of a dialog goes before the dialog it works for, and each before the window
        // itself: every window leaves while the one it is transient for is still managed.
        std::stable_sort(owned.begin(), owned.end(),
                         [](const Owned& a, const Owned& b) { return a.depth > b.depth; });
        // Recorded before anything is withdrawn, so that a show finds every window taken along
        // however far the hide got. A window hidden a second time keeps its first record, with
        // whatever its program has mapped since.
        std::vector<xcb_window_t> record = Recorded(window);
        for (const Owned& entry : owned) {
            if (std::find(record.begin(), record.end(), entry.window) == record.end()) {
                record.push_back(entry.window);
            }
        }
        // On a window that is gone this fails, and so does every withdrawal below.
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atoms_[AtomOwnedHidden],
                            atoms_[AtomOwnedHidden], 32, static_cast<std::uint32_t>(record.size()),
                            record.data());
        Reply<xcb_get_window_attributes_reply_t> owner(xcb_get_window_attributes_reply(
            xcb_, xcb_get_window_attributes(xcb_, window), nullptr));
        if (owner == nullptr) {
            return false;
        }
        for (const Owned& entry : owned) {
            show_state_.BeginHide(entry.window);
        }
    }
    return show_state_.BeginHide(window, ShowState::HideBound, std::move(done));
}

Withdrawal OwnedWindows::Hide(xcb_window_t window) {
    Withdrawal outcome = Withdrawal::NoWindow;
    BeginHide(window, [&outcome](Withdrawal withdrawal) { outcome = withdrawal; });
    show_state_.FinishHides();
    return outcome;
}

bool OwnedWindows::Show(xcb_window_t window) {
    if (xcb_connection_has_error(xcb_) || atoms_[AtomOwnedHidden] == XCB_ATOM_NONE) {
        return show_state_.Show(window);
    }
    // Whether the window is withdrawn (ICCCM 4.1.4: unmapped, and its WM_STATE withdrawn or
    // gone), and its record, of any kind, in one round trip.
    const auto attributes_cookie = xcb_get_window_attributes(xcb_, window);
    const auto wm_state_cookie =
        xcb_get_property(xcb_, 0, window, atoms_[AtomWmState], XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    const auto record_cookie =
        xcb_get_property(xcb_, 0, window, atoms_[AtomOwnedHidden], XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(xcb_, attributes_cookie, nullptr));
    Reply<xcb_get_property_reply_t> wm_state(
        xcb_get_property_reply(xcb_, wm_state_cookie, nullptr));
    Reply<xcb_get_property_reply_t> record(xcb_get_property_reply(xcb_, record_cookie, nullptr));
    if (attributes == nullptr) {
        return show_state_.Show(window);  // gone: it says so
    }
    const std::optional<std::uint32_t> state = First32(wm_state.get());
    const bool withdrawn =
        attributes->map_state == XCB_MAP_STATE_UNMAPPED && (!state || *state == WithdrawnState);
    std::vector<xcb_window_t> ids;
    if (record != nullptr && record->type != XCB_ATOM_NONE) {
        if (withdrawn) {
            ids = Recorded(window);
        }
        xcb_delete_property(xcb_, window, atoms_[AtomOwnedHidden]);
    }

    const bool shown = show_state_.Show(window);
    if (!shown || ids.empty()) {
        return shown;
    }
    // Only windows that still work for this one come back: an id may have been reused by another
    // window since the hide, or written by someone else.
    const std::vector<Owned> owned = OwnedAmong(window, ids);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        show_state_.Show(it->window);
    }
    return shown;
}

}  // namespace tamvirel::x11
