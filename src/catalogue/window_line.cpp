// Writing and reading the window line.
#include "catalogue/window_line.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace tamvirel {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string ConvertMessage(std::string_view digits) {
    std::string message;
    message.reserve(digits.size() + 32);
    message += '\'';
    message += digits;
    message += "' is not a valid integer value";
    return message;
}

}  // namespace

ConvertError::ConvertError(std::string_view digits) : std::runtime_error(ConvertMessage(digits)) {}

std::string FormatWindowLine(std::string_view title, HWND handle) {
    char digits[std::numeric_limits<HWND>::digits10 + 1];
    const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), handle);
    (void)ec;  // ten characters always hold a 32-bit unsigned value

    std::string line;
    line.reserve(title.size() + HandleGap + static_cast<std::size_t>(end - digits));
    line.append(title);
    line.append(HandleGap, ' ');
    line.append(digits, end);
    return line;
}

WindowLineParts SplitWindowLine(std::string_view line) {
    // The walk stops at the first non-digit from the end, so digits at the end of a title never
    // join the number: the gap of spaces always stands between them.
    std::size_t digits_start = line.size();
    while (digits_start > 0 && IsDigit(line[digits_start - 1])) {
        --digits_start;
    }
    std::size_t gap_start = digits_start;
    // A window line's gap is HandleGap spaces: they are skipped eight at a time.
    constexpr char kEight[] = "        ";
    while (gap_start >= 8 && std::memcmp(line.data() + gap_start - 8, kEight, 8) == 0) {
        gap_start -= 8;
    }
    while (gap_start > 0 && line[gap_start - 1] == ' ') {
        --gap_start;
    }
    return {line.substr(0, gap_start), line.substr(gap_start, digits_start - gap_start),
            line.substr(digits_start)};
}

std::optional<HWND> ExtractWindowHandle(std::string_view line) {
    const WindowLineParts parts = SplitWindowLine(line);
    // An empty line, or one of digits only, names no handle.
    if (parts.digits.size() == line.size()) {
        return std::nullopt;
    }
    const std::string_view digits = parts.digits;
    HWND value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc{} || ptr != digits.data() + digits.size()) {
        throw ConvertError(digits);
    }
    return value;
}

}  // namespace tamvirel
