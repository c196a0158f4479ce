// Listing the titled top-level windows into the window list.
#pragma once

#include "catalogue/window_list.h"
#include "catalogue/window_manager.h"

namespace tamvirel {

// The largest count handed to GetWindowTextA: a title keeps at most its first 254 bytes.
inline constexpr int TitleLimit = 255;

// The per-window step of a listing: reads the window's title and, when it is not empty, adds its
// window line to `list`. `extra` is the enumeration's extra value, always 0 and not used. Returns
// true, so the enumeration visits every window. A line the list refuses throws ListError.
bool CollectTitledWindow(WindowManager& manager, WindowList& list, HWND window, LPARAM extra);

// Empties `list`, then adds one line for every titled top-level window. When the list refuses a
// line, the lines added so far stay and the ListError reaches the caller.
void ListTitledWindows(WindowManager& manager, WindowList& list);

}  // namespace tamvirel
