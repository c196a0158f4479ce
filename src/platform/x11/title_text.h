// Turning the bytes of a UTF8_STRING or STRING title into UTF-8 text, and cutting it to size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamvirel::x11 {

// How the bytes of a title property are encoded, as told by the property's type.
enum class TitleEncoding {
    Utf8,    // UTF8_STRING (and the contents of _NET_WM_NAME)
    Latin1,  // STRING; taken as UTF-8 when the bytes form valid UTF-8
};

// Appends the UTF-8 form of `raw` to `out`. The text ends at the first NUL. Bytes that are not
// valid in the encoding are replaced by U+FFFD. `truncated` says that `raw` is only the start of
// the property: a character cut off at its end is then dropped instead of replaced. Returns true
// when the whole property was turned into text (nothing was cut off before a NUL or the end).
bool AppendTitleUtf8(std::string_view raw, TitleEncoding encoding, bool truncated,
                     std::string& out);

// Cuts valid UTF-8 `text` to at most `limit` bytes without splitting a character.
std::size_t CutUtf8(std::string_view text, std::size_t limit);

// Copies `text` (valid UTF-8) into `buffer`, cut to at most count - 1 bytes without splitting a
// character and closed by a NUL; returns the number of bytes copied. With count <= 0 nothing is
// written and 0 is returned.
int CopyTitle(std::string_view text, char* buffer, int count);

}  // namespace tamvirel::x11
