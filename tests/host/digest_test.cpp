/*
 * Checks MD5 digests of files and of the running program against known vectors, a one-shot OpenSSL
 * digest and a separate probe process. file_md5_hex returns lower-case hex or the system's error
 * text. exe_md5_task gives the digest of the file behind self/exe in a proc folder, which a test
 * can replace with one of its own. The last test runs the probe because a program has to replace
 * its own file while it is running.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/digest.hpp"
#include "temp_dir.hpp"

using namespace mabrint::host;

namespace {

// A reference that gets all bytes in a single call, so a mistake in reading by chunks shows up as
// a different digest.
std::string one_shot_md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return lower_hex(std::span<const std::uint8_t>(digest, length));
}

TEST(HostDigest, Rfc1321VectorsAndPaddingBoundaries) {
    host_test::TempDir dir;
    struct Case {
        std::string content;
        const char* md5;
    };
    // MD5 appends one marker byte and eight length bytes and fills up to a multiple of 64. With 55
    // bytes that makes exactly 64, one block; with 56 it spills into a second. 63 and 64 test the
    // two sides of a full block.
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        auto hex = file_md5_hex(dir.write("f", c.content).string());
        ASSERT_TRUE(hex.ok()) << hex.error();
        EXPECT_EQ(*hex, c.md5) << c.content.size();
    }
}

TEST(HostDigest, ChunkedReadsCoverExactlyTheFile) {
    host_test::TempDir dir;
    // The last read is in turn a full chunk, a full chunk after another, a single byte, and one
    // byte short of a chunk.
    for (const std::size_t size : {digest_chunk_size, 2 * digest_chunk_size, 2 * digest_chunk_size + 1,
                                   digest_chunk_size - 1}) {
        std::string content(size, '\0');
        // The low byte of i * 131 alone repeats every 256 bytes. Adding i / 977 shifts that
        // pattern along the file, so that a chunk read twice or left out does not go unnoticed
        // among identical ones.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
        auto hex = file_md5_hex(dir.write("f", content).string());
        ASSERT_TRUE(hex.ok()) << hex.error();
        EXPECT_EQ(*hex, one_shot_md5(content)) << size;
    }
}

TEST(HostDigest, EachCallReadsTheFileAnew) {
    host_test::TempDir dir;
    const auto path = dir.write("f", "first").string();
    auto a = file_md5_hex(path), b = file_md5_hex(path);
    // Same path, new content: a digest remembered by path would still give the first value.
    dir.write("f", "second");
    auto c = file_md5_hex(path);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    EXPECT_EQ(*c, one_shot_md5("second"));
}

TEST(HostDigest, FailuresCarryTheSystemErrorWithoutPath) {
    host_test::TempDir dir;
    EXPECT_EQ(file_md5_hex(dir.str() + "/none").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(file_md5_hex(dir.str()).error(), "Is a directory (os error 21)");
    // A failed call leaves nothing behind: the next one starts afresh.
    const auto path = dir.write("late", "abc").string();
    EXPECT_EQ(file_md5_hex(path).value(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HostDigest, ProgramDigestFollowsTheExecutableLink) {
    // The digest of the test program changes with each build, so only its form is checked here;
    // the exact value is checked through the folder below.
    auto own = exe_md5_task();
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_TRUE(std::regex_match(*own, std::regex("[0-9a-f]{32}")));

    // A folder shaped like /proc whose self/exe points at a file of ours.
    host_test::TempDir proc;
    const auto program = proc.write("program.bin", "abc");
    proc.symlink("self/exe", program.string());
    EXPECT_EQ(exe_md5_task(proc.str()).value(), "900150983cd24fb0d6963f7d28e17f72");

    host_test::TempDir empty;
    EXPECT_EQ(exe_md5_task(empty.str()).error(), "No such file or directory (os error 2)");
    // The link now exists but its target does not, which gives the same error as having no link.
    empty.symlink("self/exe", (empty.path() / "vanished").string());
    EXPECT_EQ(exe_md5_task(empty.str()).error(), "No such file or directory (os error 2)");
}

TEST(HostDigest, ProgramDigestIsOfTheRunningFileAfterItWasReplaced) {
    // An update replaces the program file while the old one runs on.
    host_test::TempDir dir;
    const auto copy = dir.path() / "probe";
    // The probe deletes the file it is given, so it works on a copy and the built program stays
    // usable for later runs.
    std::filesystem::copy_file(DIGEST_PROBE, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // Taken before the probe runs, because afterwards the path holds other bytes.
    const auto original = file_md5_hex(copy.string());
    ASSERT_TRUE(original.ok());

    // The path appears twice: first as the program to run, then as the argument naming the file to
    // replace. The quotes keep a path with spaces in one piece for the shell.
    const std::string command = "'" + copy.string() + "' '" + copy.string() + "'";
    std::FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    // Closed before the first assertion, since a failing ASSERT leaves the test and the child
    // process would not be waited for.
    const int status = ::pclose(out);
    ASSERT_TRUE(read);
    EXPECT_EQ(status, 0) << line;
    EXPECT_EQ(std::string(line), original.value() + "\n");
    // Shows that the replacement did take place; otherwise the equal digests above would prove
    // nothing.
    EXPECT_NE(file_md5_hex(copy.string()).value(), original.value()) << "the file on disk was replaced";
}

}  // namespace
