/*
 * Pins down the text rules the other host code builds on: trimming, lossy decoding, and splitting
 * command output into lines. Input that cannot be decoded is replaced with U+FFFD and does not
 * cause a failure. The expected values are UTF-8 bytes, written as escapes so that they do not
 * depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_output.hpp"
#include "host/unicode_text.hpp"

using namespace mabrint::host;

using namespace std::string_literals;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(HostText, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\xE3\x80\x80" "x" "\xC2\xA0", "x"},          // U+3000 ideographic space, U+00A0
        {"\xC2\x85" "x" "\xE2\x80\xA8", "x"},           // U+0085, U+2028
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},       // U+200B zero width space is not White_Space
        {"\xEF\xBB\xBF" "x ", "\xEF\xBB\xBF" "x"},      // a byte-order mark stays
        {"line1\n\nline2", "line1\n\nline2"},
        {" \xFF ", "\xFF"},                             // invalid bytes end the trimming
        {"x\xE3\x80", "x\xE3\x80"},                     // a cut character at the end stays
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(HostText, Utf16LossyDecodingReplacesUnpairedSurrogates) {
    const std::u16string paired = u"a\U0001F600b";
    EXPECT_EQ(decode_utf16_lossy(paired), "a\xF0\x9F\x98\x80" "b");
    // Built from single units, because a string literal cannot name a lone surrogate. Only the
    // surrogate is replaced; the "b" after it has to survive.
    const std::u16string lone_high = {u'a', char16_t(0xD83D), u'b'};
    EXPECT_EQ(decode_utf16_lossy(lone_high), "a" + fffd + "b");
    const std::u16string lone_low_at_end = {u'a', char16_t(0xDE00)};
    EXPECT_EQ(decode_utf16_lossy(lone_low_at_end), "a" + fffd);
}

// Turns UTF-16 units into bytes in the wanted order. It writes no byte-order mark; the cases put
// that in front themselves.
std::string utf16_bytes(const std::u16string& text, bool little_endian) {
    std::string out;
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

TEST(HostText, CommandOutputDecodingFollowsTheByteOrderMark) {
    const std::string chinese = "\xE5\x8D\xB7\xE7\x9A\x84 1A";  // "卷的 1A" in UTF-8
    const std::u16string chinese16 = u"\u5377\u7684 1A";
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Without a mark the bytes are read as GBK. After 0x81 a blank is kept and only the lead byte
    // is replaced, while 0xFF is swallowed with it into a single U+FFFD. In the odd-byte case the
    // s suffix keeps the NUL: "a" and NUL form one unit, and the left-over "b" becomes U+FFFD.
    const std::vector<Case> cases = {
        {"gbk", "\xBE\xED\xB5\xC4 1A", chinese},
        {"utf-8 mark", "\xEF\xBB\xBF" + chinese, chinese},
        {"utf-16le mark", "\xFF\xFE" + utf16_bytes(chinese16, true), chinese},
        {"utf-16be mark", "\xFE\xFF" + utf16_bytes(chinese16, false), chinese},
        {"utf-16le odd byte", "\xFF\xFE" "a\0b"s, "a" + fffd},
        {"gbk four-byte", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},  // U+20000
        {"gbk euro byte", "\x80", "\xE2\x82\xAC"},
        {"gbk invalid lead", "a\xFF" "b", "a" + fffd + "b"},
        {"gbk lead before a non-trail ascii byte", "\x81 a", fffd + " a"},
        {"gbk lead with a bad non-ascii trail", "\x81\xFF" "a", fffd + "a"},
        {"gbk truncated at end", "ab\xD6", "ab" + fffd},
        {"single byte", "A", "A"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_command_output(c.bytes), c.text) << c.name;
}

// Only a line feed ends a line, so a lone carriage return stays in the text. A final line feed
// adds no empty line, and empty input gives no lines at all. The results are views, so the input
// has to outlive them; the literals here do.
TEST(HostText, SplitLinesDropsOneCarriageReturnBeforeEachLineFeed) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("a\r\nb\nc"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(split_lines("a\r\r\n"), (Lines{"a\r"}));
    EXPECT_EQ(split_lines("a\rb"), (Lines{"a\rb"}));
    EXPECT_EQ(split_lines("\n\nx\n"), (Lines{"", "", "x"}));
    EXPECT_EQ(split_lines(""), Lines{});
}

}  // namespace
