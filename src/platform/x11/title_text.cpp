// Decoding UTF8_STRING and STRING title properties into UTF-8, and cutting it.
#include "platform/x11/title_text.h"

#include <cstdint>
#include <cstring>

namespace tamvirel::x11 {

namespace {

constexpr char32_t Replacement = 0xFFFD;

void AppendCodePoint(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// What stands at the start of a byte run, read as UTF-8.
struct Utf8Step {
    std::size_t
        length;       // bytes taken: the character, or the invalid bytes to replace by one U+FFFD
    bool valid;       // a well-formed character
    bool incomplete;  // the run ends inside a character that is well-formed so far
};

// Reads one character by the well-formedness table of Unicode (Table 3-7): no overlong forms,
// no surrogates, nothing above U+10FFFF. An invalid sequence is replaced as one maximal part.
Utf8Step ReadUtf8(const unsigned char* p, std::size_t n) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        return {1, true, false};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) {
            low = 0xA0;
        } else if (b == 0xED) {
            high = 0x9F;
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) {
            low = 0x90;
        } else if (b == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {1, false, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == n) {
            return {i, false, true};
        }
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (p[i] < lo || p[i] > hi) {
            return {i, false, false};
        }
    }
    return {length, true, false};
}

// Where a run of text stopped.
enum class Stop {
    Nul,  // at a NUL, which ends the text
    End,  // at the end of the run
    Cut,  // at a character cut off by the end of a truncated run
};

// UTF-8 text up to the first NUL, invalid parts replaced.
Stop AppendUtf8Run(std::string_view raw, bool truncated, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t n = raw.size();
    std::size_t i = 0;
    // Valid text is appended a run at a time: most titles are one valid run.
    std::size_t run = 0;
    const auto flush = [&] { out.append(raw.data() + run, i - run); };
    while (i < n) {
        if (p[i] == 0) {
            flush();
            return Stop::Nul;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = ReadUtf8(p + i, n - i);
        if (step.incomplete && truncated) {
            flush();
            return Stop::Cut;
        }
        if (step.valid) {
            i += step.length;
            continue;
        }
        flush();
        AppendCodePoint(Replacement, out);
        i += step.length;
        run = i;
    }
    flush();
    return Stop::End;
}

bool AppendUtf8(std::string_view raw, bool truncated, std::string& out) {
    const Stop stop = AppendUtf8Run(raw, truncated, out);
    return stop == Stop::Nul || (stop == Stop::End && !truncated);
}

// True when the bytes up to the first NUL are valid UTF-8 (a character cut off by the end of a
// truncated read counts as valid).
bool IsUtf8(std::string_view raw, bool truncated) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t n = raw.size();
    for (std::size_t i = 0; i < n && p[i] != 0;) {
        const Utf8Step step = ReadUtf8(p + i, n - i);
        if (!step.valid) {
            return step.incomplete && truncated;
        }
        i += step.length;
    }
    return true;
}

bool AppendLatin1(std::string_view raw, bool truncated, std::string& out) {
    for (const char c : raw) {
        if (c == '\0') {
            return true;
        }
        AppendCodePoint(static_cast<unsigned char>(c), out);
    }
    return !truncated;
}

}  // namespace

bool AppendTitleUtf8(std::string_view raw, TitleEncoding encoding, bool truncated,
                     std::string& out) {
    switch (encoding) {
        case TitleEncoding::Utf8:
            return AppendUtf8(raw, truncated, out);
        case TitleEncoding::Latin1:
            // ICCCM 2.7.1 makes STRING Latin-1, but many programs put UTF-8 there.
            if (IsUtf8(raw, truncated)) {
                return AppendUtf8(raw, truncated, out);
            }
            return AppendLatin1(raw, truncated, out);
    }
    return false;
}

std::size_t CutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    return n;
}

int CopyTitle(std::string_view text, char* buffer, int count) {
    if (count <= 0 || buffer == nullptr) {
        return 0;
    }
    const std::size_t n = CutUtf8(text, static_cast<std::size_t>(count - 1));
    // An empty title may have no bytes at all to point at, and memcpy takes no null pointer.
    if (n > 0) {
        std::memcpy(buffer, text.data(), n);
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace tamvirel::x11
