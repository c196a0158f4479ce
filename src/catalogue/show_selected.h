// Hiding and showing the window of the selected line.
#pragma once

#include "catalogue/window_list.h"
#include "catalogue/window_manager.h"

namespace tamvirel {

// Reads the selected line of `list`, recovers its handle and hands it to ShowWindow with
// `command` (SW_HIDE or SW_SHOW). With no line selected, throws ListError::IndexOutOfBounds(-1)
// and touches no window; a line with no handle does nothing; a line whose number does not convert
// throws ConvertError. Nothing about the handle is checked, and the list is left as it was.
void ShowSelectedWindow(WindowManager& manager, const WindowList& list, int command);

}  // namespace tamvirel
