/*
 * Checks how raw hardware rows and command output become the short identifier texts the host
 * reports. Most tests are tables of named cases fed to pure functions, so no real hardware is
 * queried. The helpers for escaping and for limiting length come first, because the serial tests
 * after them depend on both and on their order. "NA" is the common answer when no usable value
 * exists. Lengths are counted in bytes, and a text that is too long loses its front, not its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/identifiers.hpp"

using namespace mabrint::host;

namespace {

// U+FFFD in UTF-8. It takes three bytes itself, so a text with replaced bytes can end up longer
// than the limit it was cut to.
const std::string fffd = "\xEF\xBF\xBD";

TEST(HostIdentifiers, EscapeSeparatorsAddsOneBackslashPerSpecialCharacter) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"AB-12^ x", "AB-12^ x"},
        {"a:b", "a\\:b"},
        {"\\", "\\\\"},
        {"\\;", "\\\\\\;"},  // the backslash pass runs first, so later passes' backslashes stay single
        {";,:|@", "\\;\\,\\:\\|\\@"},
        {"@@", "\\@\\@"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_separators(c.in), c.out) << c.in;
}

// The length test uses the trimmed text, but a text that fits is returned as it came. With a limit
// of 20, twenty characters with a blank at each end come back as 22 bytes. With 21 characters
// between the blanks, the trimmed form is cut and loses its leading "0".
TEST(HostIdentifiers, LimitIdentifierKeepsFittingTextAndCutsFromTheFront) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    // The cut goes by bytes and can split a character. "x", one three-byte character and eight
    // letters make 12 bytes, so a limit of 10 drops "x" and the character's first byte; the two
    // bytes left over become two U+FFFD. The literals are split before "abc" because those letters
    // would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"", 20, "NA"},
        {" \t\xE3\x80\x80 ", 20, "NA"},
        {"BFEBFBFF000906EA", 20, "BFEBFBFF000906EA"},
        {"0123456789ABCDEFGHIJKLMN", 20, "456789ABCDEFGHIJKLMN"},
        {" 0123456789ABCDEFGHIJ ", 20, " 0123456789ABCDEFGHIJ "},  // fits once trimmed: returned untrimmed
        {"  0123456789ABCDEFGHIJK  ", 20, "123456789ABCDEFGHIJK"},  // too long: cut from the trimmed form
        {"x\xE4\xB8\xAD" "abcdefgh", 10, fffd + fffd + "abcdefgh"},  // a cut character leaves one U+FFFD per byte
        {"\xE4\xB8\xAD" "abcdefghi", 10, fffd + "abcdefghi"},
    };
    for (const auto& c : cases) EXPECT_EQ(limit_identifier(c.in, c.max), c.out) << c.in;
}

// The limit is 20 bytes, so 24 characters lose their first four. The first row that has a value
// decides, even if that value is blank: "   " gives "NA" and "X2" is not tried. Escaping comes
// before the limit: 19 characters and a colon grow from 20 to 21 bytes, and the leading "0" is
// dropped.
TEST(HostIdentifiers, CpuSerialTakesTheFirstProcessorIdAsGiven) {
    struct Case {
        const char* name;
        std::vector<ProcessorRow> rows;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, "NA"},
        {"only rows without a value", {{std::nullopt}, {std::nullopt}}, "NA"},
        {"sixteen characters", {{"BFEBFBFF000906EA"}}, "BFEBFBFF000906EA"},
        {"twenty-four characters", {{"ABCDEFGH0123456789ABCDEF"}}, "EFGH0123456789ABCDEF"},
        {"first row without a value is passed over", {{std::nullopt}, {"X1"}, {"X2"}}, "X1"},
        {"spaces at both ends kept", {{" 0123456789ABCDEFGH "}}, " 0123456789ABCDEFGH "},
        {"white space only", {{"   "}, {"X2"}}, "NA"},
        {"escaped before the limit", {{"0123456789ABCDEFGHI:"}}, "123456789ABCDEFGHI\\:"},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_serial_from_rows(c.rows), c.out) << c.name;
}

// The limit here is 32 bytes and, unlike the processor id, a serial that fits is trimmed as well.
// Rows without a value are passed over, while a blank value ends the search with "NA".
TEST(HostIdentifiers, DiskSerialTrimsTheFirstSerialAndCountsEscapesAgainstTheLimit) {
    struct Case {
        const char* name;
        std::vector<DiskDriveRow> rows;
        std::string out;
    };
    // With a colon inserted these 31 digits make 32 bytes, and the backslash makes 33. The first
    // digit is therefore cut, which is why the expected text starts at substr(1, 14): 14 + 2 + 16
    // = 32.
    const std::string thirty_one = "0123456789012345678901234567890";
    const std::vector<Case> cases = {
        {"no rows", {}, "NA"},
        {"padded serial is trimmed", {{"   WD-WX11A12345  "}}, "WD-WX11A12345"},
        {"first blank serial decides", {{"    "}, {"S3Z9NB0K"}}, "NA"},
        {"absent value is passed over", {{std::nullopt}, {"S3Z9NB0K"}}, "S3Z9NB0K"},
        {"colon gains a backslash", {{"AB:CD"}}, "AB\\:CD"},
        {"escape pushes over 32 bytes", {{thirty_one.substr(0, 15) + ":" + thirty_one.substr(15)}},
         thirty_one.substr(1, 14) + "\\:" + thirty_one.substr(15)},
    };
    for (const auto& c : cases) EXPECT_EQ(disk_serial_from_rows(c.rows), c.out) << c.name;
}

TEST(HostIdentifiers, DiskSizeRoundsWholeGibibytesAndShowsHundredthsBelowOne) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    };
    // From 1 GiB (1073741824 bytes) up, the size is rounded to the nearest whole number: exactly
    // 1.5 GiB gives "2G", one byte less gives "1G". Below 1 GiB two decimals are shown, so one
    // byte under it reads "1.00G" and not "1G". UINT64_MAX rounds up to 2^34; adding half a GiB in
    // 64 bits before dividing would wrap around.
    const std::vector<Case> cases = {
        {255369777152ull, "238G"}, {1610612736ull, "2G"},   {536870912ull, "0.50G"},
        {0, "0.00G"},              {1073741823ull, "1.00G"}, {1073741824ull, "1G"},
        {1073741824ull * 3 / 2 - 1, "1G"}, {UINT64_MAX, "17179869184G"},
    };
    for (const auto& c : cases) EXPECT_EQ(disk_size_text(c.bytes), c.text) << c.bytes;
}

// The answer is drive letter, file system and size joined by "^". An absent part becomes "NA" in
// its place, while the absence of a "C:" row makes the whole answer "NA". The file system name is
// neither trimmed nor escaped, unlike the serials.
TEST(HostIdentifiers, SystemDiskInfoUsesTheRowOfDriveC) {
    using Rows = std::vector<LogicalDiskRow>;
    struct Case {
        const char* name;
        Rows rows;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"ntfs", {{"C:", "NTFS", 255369777152ull}}, "C^NTFS^238G"},
        {"no file system, no size", {{"C:", std::nullopt, std::nullopt}}, "C^NA^NA"},
        {"no size", {{"C:", "ext4", std::nullopt}}, "C^ext4^NA"},
        {"no row", {}, "NA"},
        {"other drive only", {{"D:", "NTFS", 1ull << 30}}, "NA"},
        {"device id compared exactly", {{"c:", "NTFS", 1ull << 30}, {std::nullopt, "NTFS", 1}}, "NA"},
        {"first C: row wins", {{"D:", "FAT", 1}, {"C:", "NTFS", 1ull << 31}, {"C:", "X", 1}}, "C^NTFS^2G"},
        {"file system not cleaned", {{"C:", " a:b ", 0}}, "C^ a:b ^0.00G"},
    };
    for (const auto& c : cases) EXPECT_EQ(system_disk_info_from_rows(c.rows), c.out) << c.name;
}

TEST(HostIdentifiers, VolumeSerialFromCommandOutput) {
    const std::string gbk_output =
        "\x20\xC7\xFD\xB6\xAF\xC6\xF7\x20\x43\x20\xD6\xD0\xB5\xC4\xBE\xED\xC3\xBB\xD3\xD0\xB1\xEA\xC7\xA9\xA1\xA3\r\n"
        " \xBE\xED\xB5\xC4\xD0\xF2\xC1\xD0\xBA\xC5\xCA\xC7 1A2B-3C4D\r\n";
    const std::string chinese_utf8 = " \xE5\x8D\xB7\xE7\x9A\x84\xE5\xBA\x8F\xE5\x88\x97\xE5\x8F\xB7\xE6\x98\xAF 1A2B-3C4D\r\n";
    // The two mark bytes come first, then each unit with its low byte first. ASCII characters
    // produce NUL bytes this way, so the text has to stay in a std::string and not pass through a
    // C string.
    std::string chinese_utf16le = "\xFF\xFE";
    for (const char16_t u : std::u16string(u" \u5377\u7684\u5E8F\u5217\u53F7\u662F 1A2B-3C4D\r\n")) {
        chinese_utf16le.push_back(static_cast<char>(u & 0xFF));
        chinese_utf16le.push_back(static_cast<char>(u >> 8));
    }
    struct Case {
        const char* name;
        std::string output;
        std::string serial;
    };
    // The same serial has to come out of each encoding. "is" alone does not mark the serial, since
    // the label line contains it too. Once the marker is found the search is over, even if only
    // blanks follow. The limit is 10 bytes: "1A2B-3C4D-EF" has 12 and loses "1A".
    const std::vector<Case> cases = {
        {"english", " Volume in drive C has no label.\r\n Volume Serial Number is 1A2B-3C4D\r\n", "1A2B-3C4D"},
        {"gbk chinese", gbk_output, "1A2B-3C4D"},
        {"utf-8 with mark", "\xEF\xBB\xBF" + chinese_utf8, "1A2B-3C4D"},
        {"utf-16le with mark", chinese_utf16le, "1A2B-3C4D"},
        {"label line naming 'is' is skipped", " Volume in drive C is SYSTEM\r\n Volume Serial Number is 0000-0001", "0000-0001"},
        {"empty output", "", "NA"},
        {"no marker", "The system cannot find the drive specified.\r\n", "NA"},
        {"marker with nothing after it ends the search",
         " Volume Serial Number is   \r\n Volume Serial Number is 1A2B-3C4D\r\n", "NA"},
        {"twelve bytes keep the last ten", " Volume Serial Number is 1A2B-3C4D-EF\r\n", "2B-3C4D-EF"},
        {"separators escaped", " Volume Serial Number is 1A:B\r\n", "1A\\:B"},
        {"part ends at the next 'is'", " Volume Serial Number is 12 is 34\r\n", "12"},
    };
    for (const auto& c : cases) EXPECT_EQ(system_disk_serial_from_output(c.output), c.serial) << c.name;
}

// A number formatted as vol output has to survive the parser above, so a change to the wording on
// either side shows up here. Zero checks that both halves are padded to four digits.
TEST(HostIdentifiers, SyntheticVolOutputCarriesTheSerialThroughTheParser) {
    EXPECT_EQ(system_disk_serial_from_output(vol_output_for_serial(0x1A2B3C4D)), "1A2B-3C4D");
    EXPECT_EQ(system_disk_serial_from_output(vol_output_for_serial(0)), "0000-0000");
}

TEST(HostIdentifiers, FixedAnswersAndProcessorIdFormat) {
    EXPECT_EQ(system_info(), (std::vector<std::string>{"windows", "x86_64"}));
    EXPECT_EQ(mac_device_serial(), "NA");
    // The second argument is printed first, and each half is padded to eight hex digits, so 0x1
    // and 0x0 give fifteen zeros and a one.
    EXPECT_EQ(processor_id_text(0x000906EA, 0xBFEBFBFF), "BFEBFBFF000906EA");
    EXPECT_EQ(processor_id_text(0x1, 0x0), "0000000000000001");
}

}  // namespace
