// Turning a text property of any encoding Xlib knows (COMPOUND_TEXT among them) into UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct _XDisplay;

namespace tamvirel::x11 {

// Xlib's own converter, which knows every character set of the X Consortium's Compound Text
// Encoding (ISO 8859-1 to -16, KOI8-R, JIS X 0201 and 0208, GB 2312, KS C 5601 and more) and
// the locale's own encoding.
class TextPropertyConverter {
  public:
    // Uses `display` (an Xlib display, kept by the caller) for the atoms the converter compares
    // a property's type with; they are interned here, so that converting never asks the server.
    explicit TextPropertyConverter(_XDisplay* display);

    // Appends the UTF-8 form of `raw`, a property of type `type`, up to its first NUL, to `out`.
    // `truncated` says that `raw` is only the start of the property: a sequence cut off at its
    // end is then dropped. Returns false, appending nothing, when Xlib cannot convert it.
    bool Append(std::uint32_t type, std::string_view raw, bool truncated, std::string& out) const;

  private:
    _XDisplay* display_;
};

}  // namespace tamvirel::x11
