// Listing the titled top-level windows into the window list.
#include "catalogue/listing.h"

#include <cstring>
#include <string_view>

namespace tamvirel {

bool CollectTitledWindow(WindowManager& manager, WindowList& list, HWND window, LPARAM extra) {
    (void)extra;
    // Zeroed so that the title ends within the buffer whatever the call wrote.
    char buffer[TitleLimit + 1] = {};
    if (manager.GetWindowTextA(window, buffer, TitleLimit) != 0) {
        const std::string_view title(buffer, ::strnlen(buffer, TitleLimit));
        list.Add(FormatWindowLine(title, window));
    }
    return true;
}

void ListTitledWindows(WindowManager& manager, WindowList& list) {
    list.Clear();
    manager.EnumWindows(
        [&manager, &list](HWND window, LPARAM extra) {
            return CollectTitledWindow(manager, list, window, extra);
        },
        0);
}

}  // namespace tamvirel
