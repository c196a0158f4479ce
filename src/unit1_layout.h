// The main window's designed places and its list's line height, in one place for the window and
// for what drives it from outside: the tests' desktop user, and scripts/walkthrough.sh and
// scripts/screenshot.sh, which read the lines below as they stand (scripts/lib/layout.sh).
#pragma once

#include "platform/forms/design.h"

namespace tamvirel {

// Form1's frame on the screen and its outer size; the controls' places in its client area.
inline constexpr forms::TBounds kForm1Bounds{70, 60, 544, 375};
inline constexpr forms::TBounds kButton1Bounds{320, 80, 153, 25};
inline constexpr forms::TBounds kListBox1Bounds{8, 16, 273, 321};
inline constexpr forms::TBounds kButton2Bounds{312, 176, 75, 25};
inline constexpr forms::TBounds kButton3Bounds{416, 176, 75, 25};
inline constexpr forms::TBounds kMemo1Bounds{320, 240, 169, 65};

// The height of one line of ListBox1.
inline constexpr int kListBox1ItemHeight = 13;

}  // namespace tamvirel
