// Decoding of title property bytes into UTF-8 and cutting titles without splitting characters.
#include "platform/x11/title_text.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace tamvirel::x11 {
namespace {

using namespace std::string_view_literals;

// complete is AppendTitleUtf8's return value. It is false only when a cut-off character at the end
// of a truncated read was dropped. A NUL ends the text, and the result counts as complete even
// when the read was truncated.
struct DecodeCase {
    const char* name;
    std::string_view raw;
    TitleEncoding encoding;
    bool truncated;
    std::string_view expected;
    bool complete;
};

// Short aliases keep each table row compact.
constexpr TitleEncoding Utf8 = TitleEncoding::Utf8;
constexpr TitleEncoding Latin1 = TitleEncoding::Latin1;

// Invalid UTF-8 becomes U+FFFD (EF BF BD) per broken piece: the overlong C0 AF gives two, the
// surrogate ED A0 80 three, and E2 82 before "x" just one. Latin1 input that is already valid
// UTF-8 is kept. Otherwise it is widened byte by byte, so C3 A9 E9 becomes C3 83 C2 A9 C3 A9.
const DecodeCase DecodeCases[] = {
    {"utf8 as is", "Ablak \xC5\x91 \xE2\x82\xAC \xF0\x9F\x98\x80"sv, Utf8, false,
     "Ablak \xC5\x91 \xE2\x82\xAC \xF0\x9F\x98\x80"sv, true},
    {"utf8 stray byte replaced",
     "a\xFF"
     "b"sv,
     Utf8, false,
     "a\xEF\xBF\xBD"
     "b"sv,
     true},
    {"utf8 overlong replaced", "\xC0\xAF!"sv, Utf8, false, "\xEF\xBF\xBD\xEF\xBF\xBD!"sv, true},
    {"utf8 surrogate replaced", "\xED\xA0\x80"sv, Utf8, false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, true},
    {"utf8 broken sequence is one replacement", "\xE2\x82x"sv, Utf8, false, "\xEF\xBF\xBDx"sv,
     true},
    {"utf8 cut-off last character replaced at the end", "ok\xE2\x82"sv, Utf8, false,
     "ok\xEF\xBF\xBD"sv, true},
    {"utf8 cut-off last character dropped when truncated", "ok\xE2\x82"sv, Utf8, true, "ok"sv,
     false},
    {"utf8 ends at NUL", "before\0after"sv, Utf8, false, "before"sv, true},
    {"utf8 NUL ends a truncated read too", "before\0after"sv, Utf8, true, "before"sv, true},
    {"latin1 converted", "caf\xE9 \xA0\xFF"sv, Latin1, false, "caf\xC3\xA9 \xC2\xA0\xC3\xBF"sv,
     true},
    {"string that is valid utf8 kept", "caf\xC3\xA9"sv, Latin1, false, "caf\xC3\xA9"sv, true},
    {"string with cut-off utf8 at truncated end is utf8", "\xC3\xA9\xC3"sv, Latin1, true,
     "\xC3\xA9"sv, false},
    {"string mixing utf8 and latin1 is latin1", "\xC3\xA9\xE9"sv, Latin1, false,
     "\xC3\x83\xC2\xA9\xC3\xA9"sv, true},
    {"latin1 ends at NUL", "a\xE9\0\xE9"sv, Latin1, false, "a\xC3\xA9"sv, true},
    {"empty", ""sv, Utf8, false, ""sv, true},
};

TEST(AppendTitleUtf8, DecodesEachEncoding) {
    for (const DecodeCase& c : DecodeCases) {
        std::string out = "prefix:";
        const bool complete = AppendTitleUtf8(c.raw, c.encoding, c.truncated, out);
        EXPECT_EQ(out, "prefix:" + std::string(c.expected)) << c.name;
        EXPECT_EQ(complete, c.complete) << c.name;
    }
}

// count is the whole buffer size given to CopyTitle, NUL included, so at most count minus one
// bytes of text fit.
struct CopyCase {
    std::string_view text;
    int count;
    std::string_view expected;
};

// For example, "\xC3\xA9\xC3\xA9" with count 4 leaves room for 3 bytes. The second é needs bytes 3
// and 4, so only 2 bytes are copied.
const CopyCase CopyCases[] = {
    {"abc", 10, "abc"},
    {"abc", 4, "abc"},
    {"abc", 3, "ab"},
    {"abc", 1, ""},
    {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},  // 3 bytes room: the second é does not fit
    {"\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9"},
    {"a\xE2\x82\xAC", 3, "a"},      // € straddles the cut
    {"a\xF0\x9F\x98\x80", 5, "a"},  // a four-byte character straddles it
    {"a\xF0\x9F\x98\x80", 6, "a\xF0\x9F\x98\x80"},
};

TEST(CopyTitle, CutsToCountMinusOneWithoutSplittingACharacter) {
    for (const CopyCase& c : CopyCases) {
        char buffer[16];
        // Filling the buffer with 'Z' lets the checks find the NUL at buffer[length] and prove
        // that buffer[length + 1] was not written. The largest count, 10, keeps that index inside
        // the 16 bytes.
        std::memset(buffer, 'Z', sizeof buffer);
        const int length = CopyTitle(c.text, buffer, c.count);
        EXPECT_EQ(std::string_view(buffer, static_cast<std::size_t>(length)), c.expected)
            << c.text << " / " << c.count;
        EXPECT_EQ(buffer[length], '\0') << c.text << " / " << c.count;
        EXPECT_EQ(buffer[length + 1], 'Z') << "wrote past the NUL";
    }
}

// With a count of zero or below, or a null buffer, CopyTitle returns 0 and writes nothing, not
// even a NUL. That is why buffer[0] stays 'Z'.
TEST(CopyTitle, WritesNothingWithoutRoom) {
    char buffer[2] = {'Z', 'Z'};
    EXPECT_EQ(CopyTitle("abc", buffer, 0), 0);
    EXPECT_EQ(CopyTitle("abc", buffer, -5), 0);
    EXPECT_EQ(buffer[0], 'Z');
    EXPECT_EQ(CopyTitle("abc", nullptr, 10), 0);
}

}  // namespace
}  // namespace tamvirel::x11
