// The key file behind sealed secrets: created whole, an empty one replaced,
// a damaged one refused, and one key for instances that start together.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "store/secret_box.hpp"

using mabrint::store::SecretBox;
namespace fs = std::filesystem;

namespace {

// The process id keeps parallel runs apart. Clearing first matters because every table case reuses
// one name, and a damaged case leaves the loop body before its own cleanup.
fs::path fresh_dir(const std::string& tail) {
    auto dir = fs::temp_directory_path() / ("mabrint-key-" + std::to_string(::getpid()) + "-" + tail);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened reads as an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Directory order is unspecified, so compare the result directly only when at most one name is
// expected.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(KeyFile, MissingEmptyDamagedAndGood) {
    const std::string good(32, 'k');
    struct Case {
        const char* what;
        // An empty optional means no file, while an empty string means a file of zero bytes.
        std::optional<std::string> before;  // nothing: no file
        bool works;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"empty", std::string(), true},
        {"short", std::string("short"), false},
        {"one byte short", std::string(31, 'k'), false},
        {"good", good, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto dir = fresh_dir("table");
        const auto file = dir / "secret.key";
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the box reads it.
        if (c.before) std::ofstream(file, std::ios::binary) << *c.before;

        SecretBox box(file);
        auto sealed = box.seal("密码 123");
        if (!c.works) {
            ASSERT_FALSE(sealed);
            EXPECT_EQ(sealed.error(), "密钥文件已损坏 " + file.string());
            EXPECT_EQ(file_text(file), *c.before);  // a damaged key is never replaced
            continue;
        }
        ASSERT_TRUE(sealed) << sealed.error();
        const std::string key = file_text(file);
        EXPECT_EQ(key.size(), 32u);
        // Only an existing good key has a known value; for a new one the size is all that can be
        // checked.
        if (c.before && !c.before->empty()) EXPECT_EQ(key, *c.before);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits. The good key was created by ofstream under the
        // process umask, so its mode must end up owner-only as well.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"secret.key"});  // no temporary file left

        // A second box has only the file to go by, which shows that the sealing key was really
        // stored there.
        SecretBox next_start(file);
        auto opened = next_start.open(*sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, "密码 123");
        fs::remove_all(dir);
    }
}

// Instances started together on a missing or an empty key file each seal
// something; every token opens with the one key left in the file.
TEST(KeyFile, InstancesStartingTogetherShareOneKey) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "missing");
        auto dir = fresh_dir("race");
        const auto file = dir / "secret.key";
        if (empty) std::ofstream(file, std::ios::binary).flush();
        constexpr int kInstances = 8;
        // The pipe is the starting gate: nobody writes to it, so a child's read blocks until every
        // write end is closed. Each child therefore drops its inherited copy first, and the parent
        // closes the last one after all forks.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kInstances; ++i) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char byte;
                while (::read(gate[0], &byte, 1) > 0) {
                }  // all start when the gate closes
                SecretBox box(file);
                auto sealed = box.seal("instance " + std::to_string(i));
                // _exit leaves the child without running the parent's test teardown or flushing
                // copied output buffers.
                if (!sealed) ::_exit(2);
                // _exit runs no destructors, but this temporary stream has already closed by the
                // end of the statement.
                std::ofstream(dir / ("token-" + std::to_string(i))) << *sealed;
                ::_exit(0);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        // All children must have finished before their token files are read.
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an instance could not seal";
        }
        // A token sealed with a key that another instance then overwrote would fail to open here.
        SecretBox later(file);
        for (int i = 0; i < kInstances; ++i) {
            auto opened = later.open(file_text(dir / ("token-" + std::to_string(i))));
            ASSERT_TRUE(opened) << "instance " << i << ": " << opened.error();
            EXPECT_EQ(*opened, "instance " + std::to_string(i));
        }
        fs::remove_all(dir);
    }
}
