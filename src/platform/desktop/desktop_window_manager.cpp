// Routing the window-manager calls to the X11 layer or the native backend that owns a handle.
#include "platform/desktop/desktop_window_manager.h"

#include "platform/x11/title_text.h"

#include <utility>

namespace tamvirel::desktop {

namespace {

// Serials above this would reach past the 32-bit handle; a run never lists that many windows.
constexpr std::uint32_t SerialLimit = 0xFFFFFFFFu - NativeHandleBase;

}  // namespace

DesktopWindowManager::DesktopWindowManager(std::unique_ptr<WindowManager> x11,
                                           std::unique_ptr<NativeBackend> native)
    : x11_(std::move(x11)), native_(std::move(native)) {}

HWND DesktopWindowManager::HandleFor(const std::string& id) {
    const auto [it, added] = serials_.try_emplace(id, static_cast<std::uint32_t>(natives_.size()));
    if (added) {
        natives_.push_back({id, {}});
    }
    return NativeHandleBase + it->second;
}

bool DesktopWindowManager::EnumWindows(const WindowEnumProc& callback, LPARAM extra) {
    if (x11_ != nullptr && !x11_->EnumWindows(callback, extra)) {
        // Stopped by the callback, or the X connection broke: a stop ends the whole enumeration.
        return false;
    }
    if (native_ == nullptr) {
        return true;
    }
    std::vector<NativeWindow> windows;
    if (!native_->ListWindows(windows)) {
        return true;
    }
    for (NativeWindow& window : windows) {
        if (natives_.size() >= SerialLimit && !serials_.contains(window.id)) {
            break;
        }
        const HWND handle = HandleFor(window.id);
        // Kept as valid UTF-8 up to its first NUL, as X11 titles are, so that it can be cut by
        // character.
        std::string& title = natives_[handle - NativeHandleBase].title;
        title.clear();
        x11::AppendTitleUtf8(window.title, x11::TitleEncoding::Utf8, false, title);
        if (!callback(handle, extra)) {
            return false;
        }
    }
    return true;
}

int DesktopWindowManager::GetWindowTextA(HWND window, char* buffer, int count) {
    if (!IsNativeHandle(window)) {
        if (x11_ != nullptr) {
            return x11_->GetWindowTextA(window, buffer, count);
        }
        return x11::CopyTitle({}, buffer, count);
    }
    const std::uint32_t serial = window - NativeHandleBase;
    if (serial >= natives_.size()) {
        return x11::CopyTitle({}, buffer, count);
    }
    return x11::CopyTitle(natives_[serial].title, buffer, count);
}

bool DesktopWindowManager::ShowWindow(HWND window, int command) {
    if (!IsNativeHandle(window)) {
        return x11_ != nullptr && x11_->ShowWindow(window, command);
    }
    const std::uint32_t serial = window - NativeHandleBase;
    if (native_ == nullptr || serial >= natives_.size()) {
        return false;
    }
    switch (command) {
        case SW_HIDE:
            return native_->Hide(natives_[serial].id);
        case SW_SHOW:
            return native_->Show(natives_[serial].id);
        default:
            return false;
    }
}

}  // namespace tamvirel::desktop
