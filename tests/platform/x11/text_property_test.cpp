// Xlib's converter turning COMPOUND_TEXT and other text properties into UTF-8, in each locale.
#include "platform/x11/text_property.h"

#include "support/x_server.h"

#include <clocale>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>

// Last: Xlib defines macros (None, Bool, Status) that the headers above use as names.
#include <X11/Xlib.h>
#undef None

namespace tamvirel::x11 {
namespace {

using namespace std::string_view_literals;

// One COMPOUND_TEXT input and the UTF-8 that Append must add for it. Set truncated when the
// property read stopped short of the property's end: a cut-off escape or a half two-byte character
// at the tail is then dropped instead of converted, as the two "truncated end" rows show.
struct ConvertCase {
    const char* name;
    std::string_view raw;  // COMPOUND_TEXT
    bool truncated;
    std::string_view expected;
};

// What the X Consortium's Compound Text Encoding can hold, and what Xlib makes of it.
const ConvertCase ConvertCases[] = {
    {"ascii", "plain text"sv, false, "plain text"sv},
    {"latin-1 right half by default", "\xE9t\xE9"sv, false, "\xC3\xA9t\xC3\xA9"sv},
    {"latin-1 designated", "\x1B-A\xE9\x1B(Bx"sv, false, "\xC3\xA9x"sv},
    // What xterm -u8 stores for a Hungarian title: the letters of ISO 8859-2 that Latin-1 lacks.
    {"hungarian in iso 8859-2", "\xE1rv\xEDzt\x1B-B\xFBr\xF5\x1B-A t\xFCk\xF6rf\xFAr\xF3g\xE9p"sv,
     false, "árvíztűrő tükörfúrógép"sv},
    {"cyrillic in iso 8859-5", "\x1B-L\xBF\xE0\xD8\xD2\xD5\xE2"sv, false, "Привет"sv},
    {"greek in iso 8859-7", "\x1B-F\xE1\xE2\xE3"sv, false, "αβγ"sv},
    {"japanese in jis x 0208", "a\x1B$)B\xB0\xA1\xB0\xA2\x1B-Ab"sv, false, "a亜唖b"sv},
    {"katakana in jis x 0201", "\x1B)I\xB1"sv, false, "ｱ"sv},
    {"chinese in gb 2312", "\x1B$)A\xD6\xD0\xCE\xC4"sv, false, "中文"sv},
    {"korean in ks c 5601", "\x1B$)C\xB0\xA1"sv, false, "가"sv},
    {"euro sign in iso 8859-15", "\x1B-b\xA4"sv, false, "€"sv},
    {"utf-8 segment", "x\x1B%G\xC5\x91\x1B%@y"sv, false, "x\xC5\x91y"sv},
    {"ends at NUL", "ab\0cd"sv, false, "ab"sv},
    {"escape cut off at a truncated end", "ab\x1B$"sv, true, "ab"sv},
    {"two-byte character cut off at a truncated end", "a\x1B$)B\xB0\xA1\xB0"sv, true, "a亜"sv},
    {"empty", ""sv, false, ""sv},
};

// Titles whose start is mostly escape sequences keep their text.
std::string Repeat(std::string_view piece, int times) {
    // Builds inputs that are mostly escapes. For example, 100 copies of "\x1B(B" (designate ASCII)
    // give 300 bytes of designations before any text.
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Runs every test once per locale listed in INSTANTIATE_TEST_SUITE_P. The converter must append
// UTF-8 whatever LC_ALL is, plain "C" included.
class TextPropertyConverterInLocale : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // The result is copied into a std::string because the C library may overwrite the string
        // that setlocale returns on its next call. TearDown restores this copy.
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
            // A fatal failure in SetUp makes gtest skip the test body. TearDown still runs with
            // display_ null.
            FAIL() << "the locale " << GetParam()
                   << " is not installed (scripts/install-deps.sh generates it)";
        }
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
        // The atom is interned, not hard-coded, because the server assigns atom numbers. The cast
        // matches the 32-bit atom value that Append takes.
        compound_text_ = static_cast<std::uint32_t>(XInternAtom(display_, "COMPOUND_TEXT", False));
    }
    void TearDown() override {
        // SetUp can fail before XOpenDisplay runs, leaving display_ null.
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
        std::setlocale(LC_ALL, previous_.c_str());
    }

    testing::XServer server_;
    Display* display_ = nullptr;
    std::uint32_t compound_text_ = 0;
    std::string previous_;
};

TEST_P(TextPropertyConverterInLocale, ConvertsEveryCharacterSetOfCompoundText) {
    const TextPropertyConverter converter(display_);
    for (const ConvertCase& c : ConvertCases) {
        // The prefix shows that Append adds to out and keeps what was already there.
        std::string out = "prefix:";
        EXPECT_TRUE(converter.Append(compound_text_, c.raw, c.truncated, out)) << c.name;
        EXPECT_EQ(out, "prefix:" + std::string(c.expected)) << c.name;
    }
    // The first input has 300 bytes of redundant designations before any text. The second puts
    // four characters first and then 270 bytes of escapes. Only the text may come out of either.
    struct EscapeHeavy {
        std::string raw;
        std::string expected;
    };
    const EscapeHeavy escape_heavy[] = {
        {Repeat("\x1B(B", 100) + "text", "text"},
        {"T000" + Repeat("\x1B(B", 90) + "x", "T000x"},
    };
    for (const EscapeHeavy& c : escape_heavy) {
        std::string out;
        EXPECT_TRUE(converter.Append(compound_text_, c.raw, false, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST_P(TextPropertyConverterInLocale, RefusesAnEncodingItDoesNotKnow) {
    const TextPropertyConverter converter(display_);
    const auto unknown =
        static_cast<std::uint32_t>(XInternAtom(display_, "NO_SUCH_ENCODING", False));
    // A refused encoding must return false and leave out exactly as it was.
    std::string out = "kept";
    EXPECT_FALSE(converter.Append(unknown, "text"sv, false, out));
    EXPECT_EQ(out, "kept");
}

// gtest allows only letters, digits and underscores in parameter names. So "C.UTF-8" becomes
// "C_UTF_8" and "hu_HU.UTF-8" becomes "hu_HU_UTF_8".
INSTANTIATE_TEST_SUITE_P(Locales, TextPropertyConverterInLocale,
                         ::testing::Values("C", "C.UTF-8", "hu_HU.UTF-8"), [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '.' || c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace tamvirel::x11
