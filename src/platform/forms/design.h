// Design units: places and sizes as designed, and their scaling to the font on the screen.
#pragma once

namespace tamvirel::forms {

// A place and size in design pixels (96 pixels per inch, text height 13).
struct TBounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The text height the design was made at: places and sizes are scaled by the ratio of the
// font's text height on the screen to this.
inline constexpr int DesignTextHeight = 13;

// Scales a design value by text_height / DesignTextHeight, rounding halves away from zero.
constexpr int ScaleDesign(int value, int text_height) {
    const long long product = static_cast<long long>(value) * text_height;
    const long long half = DesignTextHeight / 2;
    return static_cast<int>(product >= 0 ? (product + half) / DesignTextHeight
                                         : -((-product + half) / DesignTextHeight));
}

}  // namespace tamvirel::forms
