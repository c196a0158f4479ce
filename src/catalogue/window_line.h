// The window line: a window's title, a gap of spaces and its handle, the only record of a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamvirel {

// A window manager's window handle: an unsigned 32-bit value.
using HWND = std::uint32_t;

// The number of spaces between the title and the handle number. They push the number out of the
// list's visible width, so the user reads titles while the handle travels unseen in the text.
inline constexpr std::size_t HandleGap = 114;

// Raised when a line's trailing digit text does not form an unsigned 32-bit number.
class ConvertError : public std::runtime_error {
  public:
    // Builds the message "'<digits>' is not a valid integer value".
    explicit ConvertError(std::string_view digits);
};

// Returns the title, HandleGap spaces and the handle in unsigned decimal (no sign, no leading
// zeros). Cannot fail.
std::string FormatWindowLine(std::string_view title, HWND handle);

// A line cut where its tail begins. The tail is the run of digits at the very end (a window
// line's handle) and the run of spaces before it (the gap); the title is what comes before. Any
// line splits so: one without trailing digits has an empty `digits`, one of digits only an empty
// title and gap; title + gap + digits is always the whole line.
struct WindowLineParts {
    std::string_view title;
    std::string_view gap;
    std::string_view digits;
};

// Cuts `line` into its title, gap and trailing digits (see WindowLineParts). Cannot fail.
WindowLineParts SplitWindowLine(std::string_view line);

// Reads the handle back from the decimal digits at the end of a line. Returns the handle;
// std::nullopt ("no handle") when the line is empty or made of digits only, in which case the
// caller does nothing. Throws ConvertError when the line does not end in digits, or when they
// exceed 4294967295; leading zeros are accepted.
std::optional<HWND> ExtractWindowHandle(std::string_view line);

}  // namespace tamvirel
