// Fuzzes the window line: any bytes read back as one of three outcomes, and every line written
// reads back as the handle that went in.
#include "catalogue/window_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using tamvirel::ConvertError;
using tamvirel::HWND;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// What ExtractWindowHandle must give, worked out another way: by the digit text's length and
// a comparison of strings rather than by arithmetic.
void CheckExtract(std::string_view line) {
    std::size_t start = line.size();
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') {
        --start;
    }
    const std::string_view digits = line.substr(start);
    std::string_view significant = digits;
    while (significant.size() > 1 && significant.front() == '0') {
        significant.remove_prefix(1);
    }
    const bool no_handle = start == 0;
    const bool fits =
        !digits.empty() &&
        (significant.size() < 10 || (significant.size() == 10 && significant <= "4294967295"));
    try {
        const auto handle = tamvirel::ExtractWindowHandle(line);
        if (!handle) {
            Check(no_handle);
            return;
        }
        Check(!no_handle && fits);
        Check(std::to_string(*handle) == significant);
    } catch (const ConvertError& e) {
        Check(!no_handle && !fits);
        Check(e.what() == "'" + std::string(digits) + "' is not a valid integer value");
    }
}

void CheckRoundTrip(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return;
    }
    HWND handle;
    std::memcpy(&handle, data, sizeof handle);
    const std::string_view title(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::string line = tamvirel::FormatWindowLine(title, handle);
    Check(line.size() == title.size() + tamvirel::HandleGap + std::to_string(handle).size());
    Check(line.compare(0, title.size(), title) == 0);
    Check(tamvirel::ExtractWindowHandle(line) == handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckExtract(std::string_view(reinterpret_cast<const char*>(data), size));
    CheckRoundTrip(data, size);
    return 0;
}
