/*
 * Checks SecretBox, which seals text into tokens under a key kept in a file. One test covers fresh
 * output for equal input, file permissions and reopening from a second instance; the other covers
 * tokens and key files that must be refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "store/secret_box.hpp"

using mabrint::store::SecretBox;
namespace fs = std::filesystem;

namespace {
// Process id and test name keep parallel runs apart. Only a path is returned, so the box has to
// create the directory itself.
fs::path fresh_dir() {
    auto dir = fs::temp_directory_path() /
               ("mabrint-secret-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    return dir;
}
}  // namespace

TEST(SecretBox, SealsWithFreshNoncesAndOpensAcrossInstances) {
    auto dir = fresh_dir();
    SecretBox box(dir / "secret.key");
    auto a = box.seal("密码 123");
    auto b = box.seal("密码 123");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find("123"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "secret.key").c_str(), &st), 0);
    // The mask drops the file type bits; only the owner may read or write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SecretBox again(dir / "secret.key");  // the next start reads the same key
    auto opened = again.open(*a);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "密码 123");
    EXPECT_EQ(again.open(box.seal("").value()).value(), "");
    fs::remove_all(dir);
}

TEST(SecretBox, RefusesTamperedForeignAndMalformedTokens) {
    auto dir = fresh_dir();
    SecretBox box(dir / "secret.key");
    auto token = box.seal("secret").value();
    std::string tampered = token;
    // Picks a letter different from the one present, so the token is altered whatever the nonce
    // was.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';  // inside the nonce and ciphertext
    EXPECT_FALSE(box.open(tampered));
    for (const char* bad : {"", "plain text", "v1:", "v1:!!!!", "v1:QUJD"}) EXPECT_FALSE(box.open(bad)) << bad;

    SecretBox other(dir / "other.key");  // another key cannot open it
    EXPECT_FALSE(other.open(token).ok());

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // box reads it.
    std::ofstream(dir / "short.key") << "short";
    SecretBox broken(dir / "short.key");
    auto r = broken.seal("x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("密钥文件已损坏"), std::string::npos);
    fs::remove_all(dir);
}
