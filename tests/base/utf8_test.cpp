/*
 * Pins down how the UTF-8 helpers treat well-formed and broken input. The first test runs one
 * table through both is_valid and decode_lossy, and the second writes code points with append and
 * reads them back through next_sequence and code_point.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mabrint::utf8 {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyDecodingAgree) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    // Each expected count follows how far a sequence could still be valid: E4 B8 is a proper
    // beginning and becomes one replacement, while 80 cannot follow E0, so E0 80 AF becomes three.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"abc", true, "abc"},
        {"abc 中文 \xF0\x9F\x98\x80", true, "abc 中文 \xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, fffd + fffd},                          // overlong
        {"\xE0\x80\xAF", false, fffd + fffd + fffd},               // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},               // surrogate code point
        {"\xE4\xB8", false, fffd},                                 // truncated: one maximal subpart
        {"\xE4\xB8" "a", false, fffd + "a"},
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},    // above U+10FFFF
        {"\x80\x80", false, fffd + fffd},
        {"\xFF", false, fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid(c.in), c.valid) << c.in;
        EXPECT_EQ(decode_lossy(c.in), c.lossy) << c.in;
    }
}

TEST(Utf8, CodePointsReadBackWhatIsWritten) {
    // The values sit on both sides of each length change: 7F takes one byte and 80 two, 7FF two
    // and 800 three, FFFD three and 10000 four.
    for (const char32_t cp : {U'\0', U'a', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'中', U'\xFFFD', U'\x10000', U'\x10FFFF'}) {
        std::string text;
        append(text, cp);
        const Step step = next_sequence(text, 0);
        ASSERT_TRUE(step.valid) << static_cast<unsigned>(cp);
        EXPECT_EQ(step.length, text.size());
        EXPECT_EQ(code_point(text, 0, step.length), cp);
    }
}

}  // namespace
}  // namespace mabrint::utf8
