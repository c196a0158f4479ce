// The KWin scripts' string literals and the reading of their reports, without a KWin.
#include "platform/kwin/kwin_script.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::kwin {
namespace {

using namespace std::string_literals;

// One text, the exact literal JavaScriptString must make of it, and whether the text is valid
// UTF-8. Only valid texts can be decoded back, since each bad byte becomes U+FFFD.
struct LiteralCase {
    const char* name;
    std::string text;
    std::string literal;
    bool valid_utf8;
};

// gtest prints a parameter through this, so a failing case shows its name rather than its text,
// which may hold NULs or invalid bytes.
void PrintTo(const LiteralCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<LiteralCase>& LiteralCases() {
    static const std::vector<LiteralCase> cases = {
        {"Empty", "", R"("")", true},
        {"Plain", "Konsole", R"("Konsole")", true},
        {"Quotes", R"(say "hi" 'there')", R"("say \"hi\" 'there'")", true},
        {"Backslashes", R"(C:\dir\ \u0041)", R"("C:\\dir\\ \\u0041")", true},
        {"Newlines", "one\ntwo\r\nthree\t", R"("one\u000Atwo\u000D\u000Athree\u0009")", true},
        {"LineAndParagraphSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")", true},
        {"ScriptTags", "</script><!--x-->", R"("\u003C/script\u003E\u003C!--x--\u003E")", true},
        {"Nul", "a\0b\0"s, R"("a\u0000b\u0000")", true},
        {"Delete", "\x7f", R"("\u007F")", true},
        {"Hungarian", "Árvíztűrő tükörfúrógép",
         R"("\u00C1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F3g\u00E9p")", true},
        {"Astral", "\xF0\x9F\x98\x80", R"("\uD83D\uDE00")", true},
        {"CodeBreakingOut", R"("); workspace.activeClient.closeWindow(); (")",
         R"("\"); workspace.activeClient.closeWindow(); (\"")", true},
        {"InvalidBytes", "x\xff\xc3", R"("x\uFFFD\uFFFD")", false},
        {"EncodedSurrogate", "\xed\xa0\x80", R"("\uFFFD\uFFFD\uFFFD")", false},
        {"Overlong", "\xc0\xaf", R"("\uFFFD\uFFFD")", false},
    };
    return cases;
}

class JavaScriptStringTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(JavaScriptStringTest, IsAnAsciiLiteralThatDecodesToTheText) {
    const LiteralCase& c = GetParam();
    const std::string literal = JavaScriptString(c.text);
    EXPECT_EQ(literal, c.literal);
    // Every byte of a literal must be printable ASCII, not even a newline, so no raw byte of the
    // text survives into the script.
    for (const char byte : literal) {
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << int(byte) << " in " << literal;
    }
    if (c.valid_utf8) {
        // JSON's string syntax is a subset of JavaScript's: an independent decoder.
        const nlohmann::json decoded = nlohmann::json::parse(literal, nullptr, false);
        ASSERT_TRUE(decoded.is_string()) << literal;
        EXPECT_EQ(decoded.get<std::string>(), c.text);
    }
}

// The lambda names each instance after its case, so test names read like
// "Texts/JavaScriptStringTest.IsAnAsciiLiteralThatDecodesToTheText/Nul".
INSTANTIATE_TEST_SUITE_P(Texts, JavaScriptStringTest, ::testing::ValuesIn(LiteralCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every value from outside reaches a script only as its literal: none of the hostile texts
// appears there as it is, and each appears as its literal.
TEST(KwinScriptTest, ValuesFromOutsideAppearOnlyAsTheirLiterals) {
    for (const LiteralCase& c : LiteralCases()) {
        // The "s" literal keeps the trailing NUL in the search set; a plain char pointer would end
        // before it. Cases with none of these characters are skipped, the empty one too, since
        // finding an empty text always succeeds at position 0.
        if (c.text.find_first_of("\"\\\n\r<\0"s) == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // The text is appended to the bus name, path and token as well, so every outside value of
        // each script is hostile at once.
        const ReportTarget target{":1.7" + c.text, "/path" + c.text, "call-1" + c.text};
        // The show script is built both without saved flags and with some, so both of its shapes
        // are checked.
        const std::vector<std::string> scripts = {
            ListingScript(target), HideScript(target, c.text), ShowScript(target, c.text, {}),
            ShowScript(target, c.text, WindowFlags{false, true, false, true})};
        for (const std::string& script : scripts) {
            EXPECT_EQ(script.find(c.text), std::string::npos);
            EXPECT_NE(script.find(JavaScriptString(target.bus_name)), std::string::npos);
            EXPECT_NE(script.find(JavaScriptString(target.path)), std::string::npos);
            EXPECT_NE(script.find(JavaScriptString(target.token)), std::string::npos);
        }
        // Index 0 is the listing script, which takes no title; the hide and show scripts must look
        // the window up by find() of the title's literal.
        for (std::size_t i = 1; i < scripts.size(); ++i) {
            EXPECT_NE(scripts[i].find("find(" + JavaScriptString(c.text) + ")"), std::string::npos);
        }
    }
}

// A script is ASCII text, whatever it was given: nothing for KWin to decode otherwise.
TEST(KwinScriptTest, ScriptsAreAsciiText) {
    const ReportTarget target{":1.7", "/org/example/tamvirel/KwinReport", "call-1"};
    // The hide title carries an invalid byte and the show title a line separator; neither may
    // leave a non-ASCII byte. Newlines are allowed here, unlike in a literal, since a script spans
    // lines.
    for (const std::string& script : {ListingScript(target), HideScript(target, "Árvíz\xff"),
                                      ShowScript(target, "\u2028", {})}) {
        for (const char byte : script) {
            EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f)) << int(byte);
        }
    }
}

// A report and the windows it must give; nullopt means the parser must reject it.
struct ListingCase {
    const char* name;
    std::string report;
    std::optional<std::vector<desktop::NativeWindow>> windows;
};

void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseListingReportTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ParseListingReportTest, GivesTheWindowsOrNothing) {
    const ListingCase& c = GetParam();
    const std::optional<std::vector<desktop::NativeWindow>> windows = ParseListingReport(c.report);
    ASSERT_EQ(windows.has_value(), c.windows.has_value());
    if (!windows.has_value()) {
        return;
    }
    ASSERT_EQ(windows->size(), c.windows->size());
    // Only id and title are compared, pairwise and in order.
    for (std::size_t i = 0; i < windows->size(); ++i) {
        EXPECT_EQ((*windows)[i].id, (*c.windows)[i].id);
        EXPECT_EQ((*windows)[i].title, (*c.windows)[i].title);
    }
}

using Windows = std::vector<desktop::NativeWindow>;

// Accepted: an object whose "windows" is a list of [id, caption] string pairs. An escaped NUL is
// kept and a surrogate pair becomes UTF-8. Anything else is rejected: a lone surrogate, trailing
// text, raw invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Reports, ParseListingReportTest,
    ::testing::Values(
        ListingCase{"None", R"({"windows":[]})", Windows{}},
        ListingCase{"Two",
                    R"({"windows":[["{0a-1}","Konsole"],["{0b-2}","Árvíz \"tűrő\" \\ <b>"]]})",
                    Windows{{"{0a-1}", "Konsole"}, {"{0b-2}", R"(Árvíz "tűrő" \ <b>)"}}},
        ListingCase{"EscapedNulKept", R"({"windows":[["{a}","x\u0000y"]]})",
                    Windows{{"{a}", "x\0y"s}}},
        ListingCase{"SurrogatePair", R"({"windows":[["{a}","\ud83d\ude00\u2028"]]})",
                    Windows{{"{a}", "\xF0\x9F\x98\x80\u2028"}}},
        ListingCase{"EmptyCaption", R"({"windows":[["{a}",""]]})", Windows{{"{a}", ""}}},
        ListingCase{"LoneSurrogate", R"({"windows":[["{a}","\ud800"]]})", std::nullopt},
        ListingCase{"Empty", "", std::nullopt},
        ListingCase{"NotJson", "windows: Konsole", std::nullopt},
        ListingCase{"TrailingText", R"({"windows":[]} x)", std::nullopt},
        ListingCase{"Array", R"([["{a}","Konsole"]])", std::nullopt},
        ListingCase{"Failed", R"({"failed":true})", std::nullopt},
        ListingCase{"WindowsNotAList", R"({"windows":{"{a}":"Konsole"}})", std::nullopt},
        ListingCase{"EntryOfOne", R"({"windows":[["{a}"]]})", std::nullopt},
        ListingCase{"EntryOfThree", R"({"windows":[["{a}","x","y"]]})", std::nullopt},
        ListingCase{"CaptionNotText", R"({"windows":[["{a}",5]]})", std::nullopt},
        ListingCase{"IdNotText", R"({"windows":[[null,"x"]]})", std::nullopt},
        ListingCase{"InvalidUtf8", "{\"windows\":[[\"{a}\",\"\xff\"]]}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseHideReportTest, GivesTheFlagsTheWindowHadOrNothing) {
    // The flags come back in the order minimized, skipTaskbar, skipSwitcher, skipPager.
    EXPECT_EQ(ParseHideReport(R"({"found":true,"minimized":false,"skipTaskbar":true,)"
                              R"("skipSwitcher":false,"skipPager":true})"),
              (WindowFlags{false, true, false, true}));
    EXPECT_EQ(ParseHideReport(R"({"found":true,"minimized":true,"skipTaskbar":false,)"
                              R"("skipSwitcher":true,"skipPager":false})"),
              (WindowFlags{true, false, true, false}));
    // Rejected: a missing key, a non-boolean where a boolean is due (0, "yes"), found false, and
    // anything not an object.
    for (const char* report : {
             R"({"found":false})",
             R"({"found":true,"minimized":false,"skipTaskbar":true,"skipSwitcher":false})",
             R"({"found":true,"minimized":0,"skipTaskbar":true,"skipSwitcher":false,)"
             R"("skipPager":true})",
             R"({"found":"yes","minimized":false,"skipTaskbar":false,"skipSwitcher":false,)"
             R"("skipPager":false})",
             R"({"failed":true})",
             R"(true)",
             "",
         }) {
        EXPECT_EQ(ParseHideReport(report), std::nullopt) << report;
    }
}

TEST(ParseShowReportTest, IsTrueOnlyWhenTheWindowWasFound) {
    EXPECT_TRUE(ParseShowReport(R"({"found":true})"));
    for (const char* report :
         {R"({"found":false})", R"({"found":1})", R"({"failed":true})", R"({})", "[true]", ""}) {
        EXPECT_FALSE(ParseShowReport(report)) << report;
    }
}

}  // namespace
}  // namespace tamvirel::kwin
