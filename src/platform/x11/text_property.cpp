// Turning text properties into UTF-8 with Xlib's converter.
#include "platform/x11/text_property.h"

#include "platform/x11/title_text.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tamvirel::x11 {

namespace {

// The longest sequence that the end of a truncated read can cut in two: an escape sequence or
// a character of a multi-byte set.
constexpr std::size_t LongestCutSequence = 4;

// The bytes before an escape or control sequence (ISO 2022: ESC, intermediates 0x20-0x2F, a
// final byte; CSI, parameters, intermediates, a final byte) that the end of `raw` cuts off.
std::string_view WithoutCutSequence(std::string_view raw) {
    const std::size_t from = raw.size() > 8 ? raw.size() - 8 : 0;
    const std::size_t start = raw.find_last_of("\x1B\x9B", std::string_view::npos);
    if (start == std::string_view::npos || start < from) {
        return raw;
    }
    const bool csi = raw[start] == '\x9B';
    for (std::size_t i = start + 1; i < raw.size(); ++i) {
        const auto b = static_cast<unsigned char>(raw[i]);
        const bool final_byte = csi ? (b >= 0x40 && b <= 0x7E) : (b >= 0x30 && b <= 0x7E);
        if (final_byte) {
            return raw;
        }
    }
    return raw.substr(0, start);
}

}  // namespace

TextPropertyConverter::TextPropertyConverter(_XDisplay* display) : display_(display) {
    // Xlib's converter tells a property's encoding by comparing its type with these; Xlib keeps
    // every atom it interned, so the conversions below need no round trip.
    if (display_ != nullptr) {
        XInternAtom(display_, "UTF8_STRING", False);
        XInternAtom(display_, "COMPOUND_TEXT", False);
    }
}

bool TextPropertyConverter::Append(std::uint32_t type, std::string_view raw, bool truncated,
                                   std::string& out) const {
    if (display_ == nullptr) {
        return false;
    }
    // The title ends at its first NUL: any text after it is a further element of a text list.
    const std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) {
        raw = raw.substr(0, nul);
        truncated = false;
    }
    if (truncated) {
        raw = WithoutCutSequence(raw);
    }
    if (raw.empty()) {
        return true;
    }
    // A read cut short may end inside a sequence, which the converter refuses: then it is tried
    // again without the cut-off bytes.
    const std::size_t tries = truncated ? LongestCutSequence : 1;
    for (std::size_t drop = 0; drop < tries && drop < raw.size(); ++drop) {
        XTextProperty property;
        property.value = reinterpret_cast<unsigned char*>(const_cast<char*>(raw.data()));
        property.encoding = type;
        property.format = 8;
        property.nitems = raw.size() - drop;
        char** list = nullptr;
        int count = 0;
        // Success, or the number of characters it could not convert and replaced.
        const int result = Xutf8TextPropertyToTextList(display_, &property, &list, &count);
        if (result < 0) {
            continue;
        }
        if (count > 0 && list != nullptr && list[0] != nullptr) {
            AppendTitleUtf8(list[0], TitleEncoding::Utf8, false, out);
        }
        if (list != nullptr) {
            XFreeStringList(list);
        }
        return true;
    }
    return false;
}

}  // namespace tamvirel::x11
