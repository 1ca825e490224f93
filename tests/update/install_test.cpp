// Installing a verified package: the target file is replaced in one rename.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "update/package.hpp"
#include "temp_dir.hpp"
#include "test_signer.hpp"

using namespace mabrint::update;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Tests get their package the same way the updater does, through verify_package, by signing the
// content with a key pair made for this one call.
VerifiedPackage verified(const std::string& content) {
    update_test::MinisignSigner signer;
    auto key = decode_minisign_public_key(signer.pubkey_setting());
    auto package = verify_package({content.begin(), content.end()}, signer.sign(content), *key);
    EXPECT_TRUE(package);
    return std::move(*package);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Install, ReplacesTheTargetKeepingItsMode) {
    host_test::TempDir dir;
    const auto target = dir.write("bin/mabrint", "old program");
    // Deliberately not 0755, the mode a new target gets, so a kept mode can be told from a default
    // one.
    fs::permissions(target, fs::perms(0750));
    // A process holding the old file open keeps reading the old bytes.
    std::ifstream held(target, std::ios::binary);

    ASSERT_TRUE(install_package(verified("new program"), target));
    EXPECT_EQ(read(target), "new program");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0750));
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"mabrint"}) << "no temporary file is left";
    // Nothing was read from this stream before the install, so writing over the file in place
    // would make the new bytes appear here. A rename changes the directory entry and leaves the
    // opened file as it was.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), "old program");
}

TEST(Install, NewTargetIsExecutable) {
    host_test::TempDir dir;
    const auto target = dir.path() / "mabrint";
    ASSERT_TRUE(install_package(verified("fresh"), target));
    EXPECT_EQ(read(target), "fresh");
    // With no earlier file there is no mode to keep, so 0755 applies.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0755));
}

TEST(Install, FailuresLeaveTheTargetAlone) {
    host_test::TempDir dir;
    const auto folder_target = dir.path() / "a-folder";
    fs::create_directory(folder_target);
    auto r = install_package(verified("x"), folder_target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to install the update to " + folder_target.string() +
                             ": not a regular file: Invalid argument");

    // The parent folder does not exist, so the install already fails at its create step. The
    // system's reason after the prefix is left unchecked.
    const auto missing_dir = dir.path() / "no-such-dir" / "mabrint";
    r = install_package(verified("x"), missing_dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("failed to install the update to " + missing_dir.string() + ": create: ", 0), 0u)
        << r.error();
    // Neither attempt left a temporary file behind, and the missing folder was not created.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a-folder"});
}

TEST(Install, RunningExecutableIsThisTest) {
    auto exe = running_executable();
    ASSERT_TRUE(exe) << exe.error();
    // Tied to the name of the test binary; renaming that build target means changing this text.
    EXPECT_EQ(exe->filename(), "update_tests");
}
