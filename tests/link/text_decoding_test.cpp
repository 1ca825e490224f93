/*
 * Checks how body text is turned into UTF-8: a label or a Content-Type parameter names the
 * encoding, and decoding follows that name unless a byte order mark overrides it. Bytes that
 * cannot be decoded become replacement characters instead of failing.
 */
#include "link/text_decoding.hpp"

#include <gtest/gtest.h>

namespace mabrint::link {
namespace {

TEST(EncodingLabels, FollowTheStandardsTable) {
    // Labels match regardless of case and surrounding white space, but not with a space inside.
    const std::pair<const char*, const char*> cases[] = {
        {"utf-8", "UTF-8"},       {" UTF8\t", "UTF-8"},     {"GBK", "GBK"},
        {"gb2312", "GBK"},        {"GB18030", "gb18030"},   {"latin1", "windows-1252"},
        {"ascii", "windows-1252"}, {"big5", "Big5"},        {"shift_jis", "Shift_JIS"},
        {"utf-16", "UTF-16LE"},   {"iso-2022-kr", "replacement"},
    };
    for (const auto& [label, name] : cases) EXPECT_EQ(encoding_for_label(label).value_or("<none>"), name) << label;
    for (const char* unknown : {"foo", "", "utf-7", "utf 8"}) EXPECT_FALSE(encoding_for_label(unknown)) << unknown;
}

TEST(ContentTypeCharset, ReadsTheParameterOfAMediaType) {
    const std::pair<const char*, const char*> cases[] = {
        {"application/json; charset=GBK", "GBK"},
        {"application/json;CHARSET=gbk", "gbk"},
        {"text/plain; format=flowed; charset=\"utf-8\"", "utf-8"},
        {"application/json", "<none>"},
        {"json", "<none>"},                       // no subtype: not a media type
        {"application/json; charset", "<none>"},  // a parameter without a value
        {"/json; charset=gbk", "<none>"},
    };
    // The charset comes back in the case it was written in, without quotes; mapping it to an
    // encoding is a separate step.
    for (const auto& [value, charset] : cases) {
        EXPECT_EQ(charset_of_content_type(value).value_or("<none>"), charset) << value;
    }
}

TEST(TextDecoding, DecodesByEncodingWithBomPrecedence) {
    EXPECT_EQ(decode_text("\xD6\xD0\xCE\xC4", "GBK"), "中文");
    EXPECT_EQ(decode_text("\xEF\xBB\xBF[1]", "GBK"), "[1]");
    // The explicit length keeps the zero bytes. The mark FF FE selects little-endian UTF-16
    // despite the given name, so 2D 4E reads as U+4E2D.
    EXPECT_EQ(decode_text(std::string("\xFF\xFE[\0\x2D\x4E]\0", 8), "UTF-8"), "[中]");
    EXPECT_EQ(decode_text(std::string("\xFE\xFF\0a", 4), "UTF-8"), "a");
    // The literals are split because a following b would be read as part of the hex escape. The
    // cut-off pair E4 B8 gives one replacement character, not two.
    EXPECT_EQ(decode_text("a\xFF" "b\xE4\xB8", "UTF-8"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(decode_text("\xE9t\xE9", "windows-1252"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(decode_text("\x81", "windows-1252"), "\xC2\x81");
    EXPECT_EQ(decode_text("abc", "replacement"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_text("\xD6", "GBK"), "\xEF\xBF\xBD");  // input ends inside a character
}

}  // namespace
}  // namespace mabrint::link
