// Hiding and showing the window of the selected line.
#include "catalogue/show_selected.h"

namespace tamvirel {

void ShowSelectedWindow(WindowManager& manager, const WindowList& list, int command) {
    const std::string line = list.Item(list.ItemIndex());
    if (const auto handle = ExtractWindowHandle(line)) {
        manager.ShowWindow(*handle, command);
    }
}

}  // namespace tamvirel
