/*
 * Checks reading files as text or as bytes, and asking whether a path exists. Text must be valid
 * UTF-8 and is trimmed at both ends, bytes come back unchanged, and a failed read names the path
 * exactly as it was given. The tests write their own files in temporary folders, apart from one
 * read under /proc. One test changes the current directory, which the whole process shares, and
 * puts it back before it asserts anything.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "temp_dir.hpp"

using namespace mabrint::host;

namespace {

TEST(HostFiles, TextReadsTrimWhiteSpaceAndKeepTheInside) {
    host_test::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        std::string text;
    };
    // Trimming follows Unicode, not just ASCII: the bytes E3 80 80 are the ideographic space
    // U+3000 and are removed. The byte-order mark does not count as white space and stays, so a
    // caller that parses the text has to expect it.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"only white space", " \r\n\t\xE3\x80\x80\n", ""},
        {"blank lines around", "\n\n  first\n\nsecond  \r\n\n", "first\n\nsecond"},
        {"byte-order mark stays", "\xEF\xBB\xBF{\"a\":1}\n", "\xEF\xBB\xBF{\"a\":1}"},
        {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const auto& c : cases) {
        const auto path = dir.write(c.name, c.content).string();
        auto text = read_text_file(path);
        ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.name;
    }
}

TEST(HostFiles, BinaryReadsReturnEveryByte) {
    host_test::TempDir dir;
    std::string all;
    // Includes NUL, carriage return, newline and bytes that are not valid UTF-8, so any treatment
    // as text would show.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Larger than one read buffer, so the reader loops and grows past the known size.
    const std::string big(3 * 65536 + 17, '\x7f');
    for (const std::string& content : {std::string(), all, big}) {
        const auto path = dir.write("f", content).string();
        auto bytes = read_binary_file(path);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
    }
    // Files whose size the system reports as 0 are read to their end all the same.
    auto status = read_binary_file("/proc/self/status");
    ASSERT_TRUE(status.ok()) << status.error();
    // The content differs from run to run, so the test asks only that something was read.
    EXPECT_GT(status->size(), 0u);
}

TEST(HostFiles, ReadFailuresNameThePathAsGiven) {
    host_test::TempDir dir;
    // The bytes FF and FE cannot occur in UTF-8, so the text read fails while the binary read
    // returns all four bytes.
    const std::string bad_utf8 = dir.write("bad.txt", "ok\xFF\xFE").string();
    const std::string folder = dir.str();
    const std::string missing = dir.str() + "/missing.txt";
    // The length is given because a string built from the bare literal would end at the NUL; 3 + 1
    // + 3 makes 7.
    const std::string with_nul = std::string("abc\0def", 7);

    EXPECT_EQ(read_text_file(bad_utf8).error(),
              "Failed to read file " + bad_utf8 + ": stream did not contain valid UTF-8");
    auto raw = read_binary_file(bad_utf8);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->size(), 4u);

    struct Case {
        std::string path;
        std::string reason;
    };
    // Both readers must give the same reason for each path. An empty path counts as a missing
    // file, and a path with a NUL gets its own message without a system error number.
    const std::vector<Case> cases = {
        {folder, "Is a directory (os error 21)"},
        {missing, "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
        {with_nul, "strings passed to WinAPI cannot contain NULs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_text_file(c.path).error(), "Failed to read file " + c.path + ": " + c.reason);
        EXPECT_EQ(read_binary_file(c.path).error(), "Failed to read file " + c.path + ": " + c.reason);
    }
    // The part before the NUL exists, and still is not read.
    dir.write("abc", "secret");
    // Handed to the system as a C string, this path would end at the NUL and name the existing
    // file "abc". Both calls must therefore refuse it, not shorten it.
    const std::string cut = dir.str() + "/abc" + std::string("\0def", 4);
    EXPECT_FALSE(read_binary_file(cut).ok());
    EXPECT_FALSE(file_exists(cut));
}

TEST(HostFiles, RelativePathsResolveAgainstTheCurrentDirectory) {
    host_test::TempDir dir;
    dir.write("rel/note.txt", " hello \n");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto text = read_text_file("rel/note.txt");
    auto missing = read_text_file("rel/none.txt");
    const bool exists = file_exists("rel/note.txt");
    // Restored before the assertions: a failing ASSERT returns at once and would leave later tests
    // in a folder that is about to be removed.
    std::filesystem::current_path(before);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "hello");
    // The message keeps the relative path and does not show the folder it was resolved against.
    EXPECT_EQ(missing.error(), "Failed to read file rel/none.txt: No such file or directory (os error 2)");
    EXPECT_TRUE(exists);
}

TEST(HostFiles, ExistenceFollowsLinks) {
    host_test::TempDir dir;
    const auto file = dir.write("a.txt", "x");
    dir.symlink("good", file.string());
    dir.symlink("dangling", (dir.path() / "nowhere").string());
    struct Case {
        std::string path;
        bool exists;
    };
    // The answer is about what a link points to: "good" exists through its target and "dangling"
    // does not, although the link itself is there. A folder counts as existing. In the last row
    // the part before the NUL is a real file, yet the path as a whole is not.
    const std::vector<Case> cases = {
        {file.string(), true},
        {dir.str(), true},
        {(dir.path() / "good").string(), true},
        {(dir.path() / "dangling").string(), false},
        {(dir.path() / "none").string(), false},
        {"", false},
        {file.string() + std::string("\0x", 2), false},
    };
    for (const auto& c : cases) EXPECT_EQ(file_exists(c.path), c.exists) << c.path;
}

}  // namespace
