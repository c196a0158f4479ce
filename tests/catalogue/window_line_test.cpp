// Tests of writing and reading the window line.
#include "catalogue/window_line.h"

#include <gtest/gtest.h>
#include <string>
#include <variant>

namespace tamvirel {
namespace {

const std::string kGap(HandleGap, ' ');

TEST(FormatWindowLine, IsTitleGapAndDecimalHandle) {
    const std::string line = FormatWindowLine("Notepad", 482);
    EXPECT_EQ(line.size(), 124u);
    EXPECT_EQ(line, "Notepad" + kGap + "482");
}

TEST(FormatWindowLine, WritesHandlesAsUnsignedDecimal) {
    struct Case {
        HWND handle;
        const char* digits;
    } const cases[] = {
        {0, "0"},
        {7, "7"},
        {0x7FFFFFFF, "2147483647"},
        {0x80000000, "2147483648"},
        {0xFFFFFFFF, "4294967295"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatWindowLine("T", c.handle), "T" + kGap + c.digits) << c.handle;
    }
}

TEST(WindowLine, RoundTripsAwkwardTitlesAndHandles) {
    const std::string titles[] = {
        "Notepad",
        "Build 42",
        "12345",
        "ends in spaces   ",
        "x",
        std::string(254, 'a'),
        "\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91",  // UTF-8 bytes >= 0x80
        "\xFF\x80\x01 raw bytes",
        " ",
        "9" + kGap + "77",  // a title that looks like a whole line itself
    };
    const HWND handles[] = {0, 482, 0x80000000, 0xFFFFFFFF};
    for (const std::string& title : titles) {
        for (HWND handle : handles) {
            const std::string line = FormatWindowLine(title, handle);
            EXPECT_EQ(line.substr(0, title.size()), title);
            EXPECT_EQ(ExtractWindowHandle(line), handle) << title << " / " << handle;
        }
    }
}

// What ExtractWindowHandle gives: a handle, no handle (monostate), or the failure's message.
using Outcome = std::variant<HWND, std::monostate, std::string>;

Outcome Extract(const std::string& line) {
    try {
        if (auto handle = ExtractWindowHandle(line)) {
            return *handle;
        }
        return std::monostate{};
    } catch (const ConvertError& e) {
        return std::string(e.what());
    }
}

TEST(ExtractWindowHandle, GivesOneOfThreeOutcomes) {
    struct Case {
        std::string line;
        Outcome expected;
    } const cases[] = {
        {"", std::monostate{}},
        {"0", std::monostate{}},
        {"123456789012345", std::monostate{}},
        {"abc 17", HWND{17}},
        {"abc 0000000017", HWND{17}},
        {"abc 000000000000004294967295", HWND{4294967295}},
        {"abc 4294967295", HWND{4294967295}},
        {"x0", HWND{0}},
        {"abc ", std::string("'' is not a valid integer value")},
        {"abc", std::string("'' is not a valid integer value")},
        {"abc 4294967296", std::string("'4294967296' is not a valid integer value")},
        {"abc 12345678901", std::string("'12345678901' is not a valid integer value")},
        {"abc\t", std::string("'' is not a valid integer value")},
        {"abc -5", HWND{5}},
        {"abc \xD9\xA3", std::string("'' is not a valid integer value")},  // Arabic-Indic three
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(c.line), c.expected) << '"' << c.line << '"';
    }
}

TEST(ExtractWindowHandle, DigitsAtTheEndOfATitleNeverJoinTheNumber) {
    EXPECT_EQ(ExtractWindowHandle(FormatWindowLine("Build 42", 123)), HWND{123});
    EXPECT_EQ(ExtractWindowHandle(FormatWindowLine("4294967295", 1)), HWND{1});
}

TEST(SplitWindowLine, CutsAnyLineIntoTitleGapAndTrailingDigits) {
    struct Case {
        std::string line;
        std::string title;
        std::string gap;
        std::string digits;
    } const cases[] = {
        {"Notepad" + kGap + "482", "Notepad", kGap, "482"},
        // Digits at the end of a title stay with it: the gap stands between them and the number.
        {"Build 42" + kGap + "7", "Build 42", kGap, "7"},
        {"4294967295" + kGap + "1", "4294967295", kGap, "1"},
        // Spaces at the end of a title join the gap.
        {"ends in spaces   " + kGap + "5", "ends in spaces", "   " + kGap, "5"},
        // No gap: the digits follow the title directly.
        {"abc17", "abc", "", "17"},
        // No trailing digits: the trailing spaces are still cut off the title.
        {"abc", "abc", "", ""},
        {"abc   ", "abc", "   ", ""},
        {"17 abc", "17 abc", "", ""},
        // Digits only, spaces only, a gap and a number only, and nothing at all.
        {"123", "", "", "123"},
        {"   ", "", "   ", ""},
        {kGap + "9", "", kGap, "9"},
        {"", "", "", ""},
        // Bytes of any value in the title, a NUL among them.
        {std::string("\xC3\xA1\0\xFF x", 6) + kGap + "0", std::string("\xC3\xA1\0\xFF x", 6), kGap,
         "0"},
    };
    for (const Case& c : cases) {
        const WindowLineParts parts = SplitWindowLine(c.line);
        EXPECT_EQ(parts.title, c.title) << '"' << c.line << '"';
        EXPECT_EQ(parts.gap, c.gap) << '"' << c.line << '"';
        EXPECT_EQ(parts.digits, c.digits) << '"' << c.line << '"';
        // The three parts are views of the line itself, in order.
        EXPECT_EQ(parts.title.data(), c.line.data()) << '"' << c.line << '"';
        EXPECT_EQ(parts.gap.data(), c.line.data() + c.title.size()) << '"' << c.line << '"';
        EXPECT_EQ(parts.digits.data(), c.line.data() + c.title.size() + c.gap.size())
            << '"' << c.line << '"';
    }
}

TEST(ConvertError, IsARuntimeErrorWithItsMessage) {
    try {
        ExtractWindowHandle("x 99999999999");
        FAIL() << "no conversion error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "'99999999999' is not a valid integer value");
    }
}

}  // namespace
}  // namespace tamvirel
