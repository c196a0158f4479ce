// Finding the top-level windows: a manager detected on each root, then its clients found.
#include "platform/x11/top_level_windows.h"

#include "platform/xcb/icccm.h"
#include "platform/xcb/reply.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace tamvirel::x11 {

using namespace xcb;

namespace {

// _NET_CLIENT_LIST is read up to this many windows.
constexpr std::uint32_t ClientListUnits = 1u << 20;

// How deep below a root child the search for WM_STATE goes (ICCCM 4.1.3.1: the manager puts
// WM_STATE on the client, which a reparenting manager nests inside its frame).
constexpr int SearchDepth = 3;

// What the first step learns of one root.
struct RootScan {
    xcb_window_t root = XCB_WINDOW_NONE;
    bool managed = false;                  // a client holds SubstructureRedirect on the root
    xcb_window_t check = XCB_WINDOW_NONE;  // the root's _NET_SUPPORTING_WM_CHECK
    bool keeps_client_list = false;        // the check window is alive and names itself
    std::vector<xcb_window_t> children;    // bottom first
    std::vector<xcb_window_t> clients;     // _NET_CLIENT_LIST, without repeats
};

// Step one, for every root at once: is a manager running (ICCCM 4.3: it selects
// SubstructureRedirect on the root, which only one client can hold), the root's children, and
// what the manager announces (EWMH 3.1, 3.3).
std::vector<RootScan> ScanRoots(xcb_connection_t* xcb, std::span<const xcb_window_t> roots,
                                const xcb::Atoms& atoms) {
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_query_tree_cookie_t tree;
        xcb_get_property_cookie_t check;
        xcb_get_property_cookie_t clients;
    };
    std::vector<RootScan> scans(roots.size());
    Pipeline<Pending>(
        roots.size(),
        [&](std::size_t i) {
            return Pending{
                xcb_get_window_attributes(xcb, roots[i]),
                xcb_query_tree(xcb, roots[i]),
                xcb_get_property(xcb, 0, roots[i], atoms[AtomNetSupportingWmCheck], XCB_ATOM_WINDOW,
                                 0, 1),
                xcb_get_property(xcb, 0, roots[i], atoms[AtomNetClientList], XCB_ATOM_WINDOW, 0,
                                 ClientListUnits),
            };
        },
        [&](std::size_t i, const Pending& pending) {
            RootScan& scan = scans[i];
            scan.root = roots[i];
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(xcb, pending.attributes, nullptr));
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb, pending.tree, nullptr));
            Reply<xcb_get_property_reply_t> check(
                xcb_get_property_reply(xcb, pending.check, nullptr));
            Reply<xcb_get_property_reply_t> clients(
                xcb_get_property_reply(xcb, pending.clients, nullptr));
            scan.managed = attributes != nullptr && (attributes->all_event_masks &
                                                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
            if (tree != nullptr) {
                const std::span<const xcb_window_t> children = Children(*tree);
                scan.children.assign(children.begin(), children.end());
            }
            if (check != nullptr && !Items32(*check).empty()) {
                scan.check = Items32(*check).front();
            }
            if (clients != nullptr) {
                const std::span<const std::uint32_t> items = Items32(*clients);
                scan.clients.assign(items.begin(), items.end());
                // A window named twice is still one client, listed once.
                std::vector<xcb_window_t> sorted = scan.clients;
                std::sort(sorted.begin(), sorted.end());
                if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
                    std::unordered_set<xcb_window_t> seen;
                    std::erase_if(scan.clients,
                                  [&](xcb_window_t client) { return !seen.insert(client).second; });
                }
            }
        });
    return scans;
}

// One client on its way up to its frame.
struct Climb {
    std::uint32_t root;  // index in the scans
    xcb_window_t client;
    xcb_window_t at;                       // the window whose parent is asked next
    xcb_window_t frame = XCB_WINDOW_NONE;  // the root child holding the client, once found
    bool gone = false;
};

// Step two under managers that keep a client list: confirm that the check window is alive and
// names itself (a manager that went away leaves a stale list behind), and walk each client's
// parents, a level of all clients at a time, up to the root child that is its frame.
void ClimbToFrames(xcb_connection_t* xcb, std::vector<RootScan>& scans, const xcb::Atoms& atoms,
                   std::vector<Climb>& climbs) {
    std::vector<std::vector<xcb_window_t>> sorted_children(scans.size());
    for (std::size_t r = 0; r < scans.size(); ++r) {
        if (!scans[r].managed || scans[r].check == XCB_WINDOW_NONE) {
            continue;
        }
        sorted_children[r] = scans[r].children;
        std::sort(sorted_children[r].begin(), sorted_children[r].end());
        for (const xcb_window_t client : scans[r].clients) {
            climbs.push_back({static_cast<std::uint32_t>(r), client, client});
        }
    }
    const auto is_root_child = [&](std::uint32_t r, xcb_window_t window) {
        return std::binary_search(sorted_children[r].begin(), sorted_children[r].end(), window);
    };

    // The checks ride with the first level of the climb.
    std::vector<std::uint32_t> checked;
    for (std::uint32_t r = 0; r < scans.size(); ++r) {
        if (scans[r].managed && scans[r].check != XCB_WINDOW_NONE) {
            checked.push_back(r);
        }
    }
    std::vector<std::uint32_t> climbing;
    for (std::uint32_t i = 0; i < climbs.size(); ++i) {
        if (is_root_child(climbs[i].root, climbs[i].client)) {
            climbs[i].frame = climbs[i].client;  // a client that is a root child is its own frame
        } else {
            climbing.push_back(i);
        }
    }
    for (int level = 0; level < FrameDepth && (!climbing.empty() || !checked.empty()); ++level) {
        const std::size_t checks = checked.size();
        struct Pending {
            xcb_get_property_cookie_t check;
            xcb_query_tree_cookie_t tree;
        };
        std::vector<std::uint32_t> next;
        Pipeline<Pending>(
            checks + climbing.size(),
            [&](std::size_t job) {
                Pending pending{};
                if (job < checks) {
                    pending.check =
                        xcb_get_property(xcb, 0, scans[checked[job]].check,
                                         atoms[AtomNetSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
                } else {
                    pending.tree = xcb_query_tree(xcb, climbs[climbing[job - checks]].at);
                }
                return pending;
            },
            [&](std::size_t job, const Pending& pending) {
                if (job < checks) {
                    RootScan& scan = scans[checked[job]];
                    Reply<xcb_get_property_reply_t> check(
                        xcb_get_property_reply(xcb, pending.check, nullptr));
                    scan.keeps_client_list = check != nullptr && !Items32(*check).empty() &&
                                             Items32(*check).front() == scan.check;
                    return;
                }
                Climb& climb = climbs[climbing[job - checks]];
                Reply<xcb_query_tree_reply_t> tree(
                    xcb_query_tree_reply(xcb, pending.tree, nullptr));
                if (tree == nullptr) {
                    climb.gone = true;
                    return;
                }
                const xcb_window_t parent = tree->parent;
                if (parent == XCB_WINDOW_NONE || parent == tree->root) {
                    // Reparented to the root since the root was asked for its children (or on
                    // another screen): no frame of this root holds it.
                    return;
                }
                if (is_root_child(climb.root, parent)) {
                    climb.frame = parent;
                } else {
                    climb.at = parent;
                    next.push_back(climbing[job - checks]);
                }
            });
        checked.clear();
        climbing.swap(next);
    }
}

// Under a manager without a client list: each root child's clients, the windows carrying
// WM_STATE, found a level of all trees at a time; a client's own children are not searched.
// Returns (index of the root child, client) pairs, each root child's in the order found.
std::vector<std::pair<std::uint32_t, xcb_window_t>> SearchWmState(
    xcb_connection_t* xcb, const std::vector<xcb_window_t>& tops, const xcb::Atoms& atoms) {
    struct Probe {
        xcb_window_t window;
        std::uint32_t top;
    };
    struct Pending {
        xcb_get_property_cookie_t state;
        xcb_query_tree_cookie_t tree;
    };
    std::vector<std::pair<std::uint32_t, xcb_window_t>> found;
    std::vector<Probe> probes;
    probes.reserve(tops.size());
    for (std::uint32_t i = 0; i < tops.size(); ++i) {
        probes.push_back({tops[i], i});
    }
    std::vector<Probe> next;
    for (int depth = 0; depth <= SearchDepth && !probes.empty(); ++depth) {
        const bool descend = depth < SearchDepth;
        next.clear();
        Pipeline<Pending>(
            probes.size(),
            [&](std::size_t job) {
                Pending pending{};
                // Only whether WM_STATE exists matters, so none of its value is read.
                pending.state = xcb_get_property(xcb, 0, probes[job].window, atoms[AtomWmState],
                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
                if (descend) {
                    pending.tree = xcb_query_tree(xcb, probes[job].window);
                }
                return pending;
            },
            [&](std::size_t job, const Pending& pending) {
                const Probe probe = probes[job];
                Reply<xcb_get_property_reply_t> state(
                    xcb_get_property_reply(xcb, pending.state, nullptr));
                Reply<xcb_query_tree_reply_t> tree(
                    descend ? xcb_query_tree_reply(xcb, pending.tree, nullptr) : nullptr);
                if (state != nullptr && state->type != XCB_ATOM_NONE) {
                    found.emplace_back(probe.top, probe.window);
                    return;
                }
                if (tree != nullptr) {
                    for (const xcb_window_t child : Children(*tree)) {
                        next.push_back({child, probe.top});
                    }
                }
            });
        if (xcb_connection_has_error(xcb)) {
            break;
        }
        probes.swap(next);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

}  // namespace

std::vector<xcb_window_t> FindTopLevelWindows(xcb_connection_t* xcb,
                                              std::span<const xcb_window_t> roots,
                                              const xcb::Atoms& atoms) {
    std::vector<RootScan> scans = ScanRoots(xcb, roots, atoms);
    std::vector<Climb> climbs;
    ClimbToFrames(xcb, scans, atoms, climbs);

    std::vector<xcb_window_t> windows;
    for (std::uint32_t r = 0; r < scans.size(); ++r) {
        RootScan& scan = scans[r];
        if (!scan.managed) {
            // No manager: the root's children are the top-level windows, as they are; a
            // WM_STATE left on one of them or its children by a manager gone does not count.
            windows.insert(windows.end(), scan.children.begin(), scan.children.end());
            continue;
        }
        if (!scan.keeps_client_list) {
            const std::vector<std::pair<std::uint32_t, xcb_window_t>> found =
                SearchWmState(xcb, scan.children, atoms);
            std::size_t next = 0;
            for (std::uint32_t i = 0; i < scan.children.size(); ++i) {
                if (next < found.size() && found[next].first == i) {
                    for (; next < found.size() && found[next].first == i; ++next) {
                        windows.push_back(found[next].second);
                    }
                } else {
                    windows.push_back(scan.children[i]);
                }
            }
            continue;
        }
        // Each frame gives way to its clients, in the order of the client list.
        std::vector<std::pair<xcb_window_t, xcb_window_t>> by_frame;  // (frame, client)
        std::vector<xcb_window_t> unframed;
        for (const Climb& climb : climbs) {
            if (climb.root != r || climb.gone) {
                continue;
            }
            if (climb.frame != XCB_WINDOW_NONE) {
                by_frame.emplace_back(climb.frame, climb.client);
            } else {
                unframed.push_back(climb.client);
            }
        }
        std::stable_sort(by_frame.begin(), by_frame.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const xcb_window_t child : scan.children) {
            auto it = std::lower_bound(
                by_frame.begin(), by_frame.end(), child,
                [](const auto& entry, xcb_window_t window) { return entry.first < window; });
            if (it == by_frame.end() || it->first != child) {
                windows.push_back(child);
                continue;
            }
            for (; it != by_frame.end() && it->first == child; ++it) {
                windows.push_back(it->second);
            }
        }
        // Clients whose frame was not found: listed all the same.
        windows.insert(windows.end(), unframed.begin(), unframed.end());
    }
    return windows;
}

std::optional<std::vector<xcb_window_t>> FindManagedClients(xcb_connection_t* xcb,
                                                            std::span<const xcb_window_t> roots,
                                                            const xcb::Atoms& atoms) {
    const std::vector<RootScan> scans = ScanRoots(xcb, roots, atoms);
    if (std::any_of(scans.begin(), scans.end(), [](const RootScan& scan) {
            return !scan.managed || scan.check == XCB_WINDOW_NONE;
        })) {
        return std::nullopt;
    }
    bool keep = true;
    Pipeline<xcb_get_property_cookie_t>(
        scans.size(),
        [&](std::size_t i) {
            return xcb_get_property(xcb, 0, scans[i].check, atoms[AtomNetSupportingWmCheck],
                                    XCB_ATOM_WINDOW, 0, 1);
        },
        [&](std::size_t i, const xcb_get_property_cookie_t& cookie) {
            Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(xcb, cookie, nullptr));
            keep = keep && check != nullptr && !Items32(*check).empty() &&
                   Items32(*check).front() == scans[i].check;
        });
    if (!keep) {
        return std::nullopt;
    }
    std::vector<xcb_window_t> clients;
    for (const RootScan& scan : scans) {
        clients.insert(clients.end(), scan.clients.begin(), scan.clients.end());
    }
    return clients;
}

}  // namespace tamvirel::x11
