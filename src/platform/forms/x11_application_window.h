// The application window on an X display: the toolkit's client leader, answering a manager.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

struct xcb_connection_t;

namespace tamvirel::xcb {
class Atoms;
}

namespace tamvirel::forms {

// On Qt's X11 platform, the application window is the client leader that Qt makes for the
// program (ICCCM 5.1): every window of the program names it as its WM_CLIENT_LEADER and its
// window group, so one window plays both parts. It bears the application title.
//
// Qt keeps that window, and its other top-level windows that no QWindow stands for (the
// selection owner), bare: a manager that is asked to show and then close one of them, finding no
// WM_DELETE_WINDOW in its WM_PROTOCOLS, kills the program's connection. Here each of them takes
// part in both protocols, as the windows of the forms do: WM_DELETE_WINDOW (ICCCM 4.2.8.1) runs
// `on_close`, which ends the program as closing the main form does, and _NET_WM_PING (EWMH) is
// answered at once.
class X11ApplicationWindow : public QAbstractNativeEventFilter {
  public:
    // Takes the client leader as the application window, titled `title`. Null when the toolkit
    // does not run on X11, or Qt's client leader cannot be found.
    static std::unique_ptr<X11ApplicationWindow> Adopt(const QString& title,
                                                       std::function<void()> on_close);
    ~X11ApplicationWindow() override;

    X11ApplicationWindow(const X11ApplicationWindow&) = delete;
    X11ApplicationWindow& operator=(const X11ApplicationWindow&) = delete;

    // Whether the toolkit runs on X11 and its own connection to the X server has broken.
    static bool ToolkitConnectionBroken();

    // The application window's id.
    std::uint32_t Handle() const { return leader_; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    X11ApplicationWindow(xcb_connection_t* connection, std::uint32_t leader,
                         std::function<void()> on_close);
    void TakeOwnWindows(const QString& title, const xcb::Atoms& atoms);

    xcb_connection_t* connection_;
    std::uint32_t leader_;
    std::function<void()> on_close_;
    std::uint32_t wm_protocols_ = 0;
    std::uint32_t wm_delete_window_ = 0;
    std::uint32_t net_wm_ping_ = 0;
    // Each window of Qt's own that answers here, with the root window it was made on.
    std::unordered_map<std::uint32_t, std::uint32_t> own_windows_;
};

}  // namespace tamvirel::forms
