// Drives the running program from outside with XTEST input, and reads back what it shows.
#include "support/desktop_user.h"

#include "support/child_process.h"
#include "support/x_wait.h"
#include "unit1_layout.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace tamvirel::testing {

namespace {

using namespace std::chrono_literals;
using MapState = XObserver::MapState;

// The list's sunken frame, a pixel or two wide in every Qt style; the middle of a line, where a
// click goes, leaves room for either.
constexpr int ListFrame = 2;

int TabOrder(Control control) {
    switch (control) {
        case Control::Button1:
            return 0;
        case Control::ListBox1:
            return 1;
        case Control::Button2:
            return 2;
        case Control::Button3:
            return 3;
    }
    return 0;
}

}  // namespace

std::string ApplicationTitle(std::string_view program_path) {
    const std::size_t slash = program_path.find_last_of('/');
    std::string name(slash == std::string_view::npos ? program_path
                                                     : program_path.substr(slash + 1));
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return name;
}

DesktopUser::DesktopUser(const XServer& server, XObserver& observer)
    : server_(server), observer_(observer) {}

bool DesktopUser::WaitForTopLevels(const std::function<bool()>& condition,
                                   std::chrono::milliseconds timeout) {
    // The root's children are the windows or the manager's frames: their map, unmap, size and
    // stacking are told to SubstructureNotify on the root, the manager's lists to its
    // PropertyChange.
    return WaitForXEvents(server_.display(), observer_.root(),
                          XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE, 0,
                          condition, timeout);
}

std::optional<DesktopUser::Size> DesktopUser::OuterSize(std::uint32_t window, bool managed) {
    const std::optional<XObserver::Geometry> client = observer_.GeometryOf(window);
    if (!client) {
        return std::nullopt;
    }
    if (!managed) {
        return Size{client->width, client->height};
    }
    // EWMH _NET_FRAME_EXTENTS: the frame's visible borders around the client, where the manager
    // sets them; the program fits its size by them, as Qt reads them. Marco's frame window
    // reaches beyond them (its invisible borders, the edges the user resizes by), so its size
    // is not the frame's that the user sees.
    const std::vector<std::uint32_t> supported =
        observer_.Items(observer_.root(), "_NET_SUPPORTED");
    const std::vector<std::uint32_t> extents = observer_.Items(window, "_NET_FRAME_EXTENTS");
    if (extents.size() == 4 &&
        std::find(supported.begin(), supported.end(),
                  observer_.atoms()[xcb::AtomNetFrameExtents]) != supported.end()) {
        // Left, right, top, bottom.
        return Size{client->width + static_cast<int>(extents[0] + extents[1]),
                    client->height + static_cast<int>(extents[2] + extents[3])};
    }
    const std::optional<XObserver::Geometry> frame = observer_.GeometryOf(observer_.Parent(window));
    if (!frame) {
        return std::nullopt;
    }
    return Size{frame->width, frame->height};
}

std::uint32_t DesktopUser::FindMainWindow(std::chrono::milliseconds timeout) {
    main_ = 0;
    focused_ = Control::Button1;
    WaitForTopLevels(
        [&] {
            const bool managed = observer_.RootRedirected();
            for (const std::uint32_t window : observer_.FindByTitle(MainCaption)) {
                if (observer_.GetMapState(window) != MapState::Viewable) {
                    continue;
                }
                // Every manager of the tests frames its clients and marks them Normal
                // (ICCCM 4.1.3.1); not all of them keep EWMH's client list.
                if (managed && (observer_.WmState(window) != 1u ||
                                observer_.Parent(window) == observer_.root())) {
                    continue;
                }
                // Until the program has fitted its size to the manager's frame, no text height
                // gives the frame's size, and the layout is not yet where it stays.
                const std::optional<Size> size = OuterSize(window, managed);
                if (!size) {
                    continue;
                }
                for (int height = 4; height <= 200; ++height) {
                    // The designed outer size: the frame's under a manager, its own without.
                    if (forms::ScaleDesign(kForm1Bounds.width, height) == size->width &&
                        forms::ScaleDesign(kForm1Bounds.height, height) == size->height) {
                        text_height_ = height;
                        main_ = window;
                        return true;
                    }
                }
            }
            return false;
        },
        timeout);
    return main_;
}

int DesktopUser::Scale(int value) const {
    return forms::ScaleDesign(value, text_height_);
}

DesignPlace DesktopUser::PlaceOf(Control control) {
    switch (control) {
        case Control::Button1:
            return kButton1Bounds;
        case Control::ListBox1:
            return kListBox1Bounds;
        case Control::Button2:
            return kButton2Bounds;
        case Control::Button3:
            return kButton3Bounds;
    }
    return {};
}

void DesktopUser::XDoTool(std::initializer_list<std::string_view> args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool({.argv = argv, .env = server_.Env(), .capture_stderr = true});
    const std::optional<int> status = tool.Wait(10s);
    if (status != 0) {
        std::string command;
        for (const std::string& arg : argv) {
            command += arg + " ";
        }
        ADD_FAILURE() << command << "failed: " << tool.Stderr();
    }
}

void DesktopUser::BringToFront(std::uint32_t window) {
    const std::string id = std::to_string(window);
    if (observer_.SupportingWmCheck() != 0) {
        // EWMH _NET_ACTIVE_WINDOW: the manager raises and focuses it, as after a click on it.
        XDoTool({"windowactivate", "--sync", id});
    } else {
        // Without a manager nothing raises or focuses a window but a client's own request.
        XDoTool({"windowraise", id});
        XDoTool({"windowfocus", "--sync", id});
    }
}

void DesktopUser::ClickAt(int x, int y) {
    BringToFront(main_);
    XDoTool({"mousemove", "--window", std::to_string(main_), std::to_string(x), std::to_string(y),
             "click", "1"});
}

DesktopUser::Point DesktopUser::PointOf(Control control) const {
    const DesignPlace place = PlaceOf(control);
    return {Scale(place.left) + Scale(place.width) / 2, Scale(place.top) + Scale(place.height) / 2};
}

DesktopUser::Point DesktopUser::PointOfLine(int index) const {
    const DesignPlace list = PlaceOf(Control::ListBox1);
    const int item_height = Scale(kListBox1ItemHeight);
    return {Scale(list.left) + Scale(list.width) / 3,
            Scale(list.top) + ListFrame + index * item_height + item_height / 2};
}

void DesktopUser::Click(Control control) {
    const Point point = PointOf(control);
    ClickAt(point.x, point.y);
    focused_ = control;
}

void DesktopUser::ClickLine(int index) {
    const Point point = PointOfLine(index);
    ClickAt(point.x, point.y);
    focused_ = Control::ListBox1;
}

void DesktopUser::ClickInTurn(std::initializer_list<Point> points) {
    BringToFront(main_);
    std::vector<std::string> argv{"xdotool"};
    for (const Point& point : points) {
        for (std::string arg : {std::string("mousemove"), std::string("--window"),
                                std::to_string(main_), std::to_string(point.x),
                                std::to_string(point.y), std::string("click"), std::string("1")}) {
            argv.push_back(std::move(arg));
        }
    }
    ChildProcess tool({.argv = argv, .env = server_.Env(), .capture_stderr = true});
    EXPECT_EQ(tool.Wait(10s), 0) << tool.Stderr();
}

void DesktopUser::FocusByTab(Control control) {
    const int steps = TabOrder(control) - TabOrder(focused_);
    BringToFront(main_);
    std::vector<std::string> argv{"xdotool", "key", "--delay", "20"};
    for (int i = 0; i < std::abs(steps); ++i) {
        argv.push_back(steps > 0 ? "Tab" : "shift+Tab");
    }
    if (steps != 0) {
        ChildProcess tool({.argv = argv, .env = server_.Env(), .capture_stderr = true});
        EXPECT_EQ(tool.Wait(10s), 0) << tool.Stderr();
    }
    focused_ = control;
}

void DesktopUser::PressKeys(std::initializer_list<std::string_view> keys) {
    BringToFront(main_);
    std::vector<std::string> argv{"xdotool", "key", "--delay", "20"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    ChildProcess tool({.argv = argv, .env = server_.Env(), .capture_stderr = true});
    EXPECT_EQ(tool.Wait(10s), 0) << tool.Stderr();
}

void DesktopUser::List(Input input) {
    if (input == Input::Mouse) {
        Click(Control::Button1);
    } else {
        FocusByTab(Control::Button1);
        PressKeys({"space"});
    }
}

void DesktopUser::SelectLine(int index, Input input) {
    if (input == Input::Mouse) {
        ClickLine(index);
        return;
    }
    FocusByTab(Control::ListBox1);
    // Home goes to the first line, current or not; each Down one line further.
    BringToFront(main_);
    std::vector<std::string> argv{"xdotool", "key", "--delay", "20", "Home"};
    for (int i = 0; i < index; ++i) {
        argv.push_back("Down");
    }
    ChildProcess tool({.argv = argv, .env = server_.Env(), .capture_stderr = true});
    EXPECT_EQ(tool.Wait(10s), 0) << tool.Stderr();
}

void DesktopUser::Hide(Input input) {
    if (input == Input::Mouse) {
        Click(Control::Button2);
    } else {
        FocusByTab(Control::Button2);
        PressKeys({"space"});
    }
}

void DesktopUser::Show(Input input) {
    if (input == Input::Mouse) {
        Click(Control::Button3);
    } else {
        FocusByTab(Control::Button3);
        PressKeys({"space"});
    }
}

std::uint32_t DesktopUser::ViewableWindowTitled(std::string_view title) {
    for (const std::uint32_t window : observer_.FindByTitle(title)) {
        if (observer_.GetMapState(window) == MapState::Viewable) {
            return window;
        }
    }
    return 0;
}

std::uint32_t DesktopUser::WaitForWindowTitled(std::string_view title,
                                               std::chrono::milliseconds timeout) {
    std::uint32_t found = 0;
    WaitForTopLevels([&] { return (found = ViewableWindowTitled(title)) != 0; }, timeout);
    return found;
}

bool DesktopUser::PressOk(std::uint32_t box) {
    BringToFront(box);
    XDoTool({"key", "Return"});
    return WaitForTopLevels([&] { return observer_.GetMapState(box) != MapState::Viewable; },
                            std::chrono::seconds(10));
}

}  // namespace tamvirel::testing
