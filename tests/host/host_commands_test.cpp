// The host commands as the page reaches them: through the dispatcher, with
// synchronous ones answered on the main thread and the digest and process
// list computed on the blocking pool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "../desktop/dispatch_harness.hpp"
#include "commands/host_commands.hpp"
#include "host/digest.hpp"
#include "temp_dir.hpp"

using namespace mabrint;
using mabrint::testing::invoke_text;
using mabrint::testing::replies;
using nlohmann::json;

namespace {

// The dispatcher table is filled by register_host_commands alone, so these tests can reach only
// the commands which that function registers.
struct HostCommands : ::testing::Test, mabrint::testing::DispatchHarness {
    HostCommands() : DispatchHarness(mabrint::testing::table_of(commands::register_host_commands)) {}
};
TEST_F(HostCommands, FileCommands) {
    host_test::TempDir dir;
    const auto path = dir.write("a.txt", "\n hi\n").string();
    const auto empty = dir.write("empty", "").string();
    // The explicit length 3 keeps the leading NUL, which would otherwise end the literal and leave
    // an empty file.
    const auto bytes = dir.write("bytes", std::string("\0\x01\xff", 3)).string();

    auto r = call("read_file_text", {{"path", path}});
    EXPECT_TRUE(r.ok);
    // The text command trims: the file holds a line feed, a blank, "hi" and a line feed, and only
    // "hi" comes back.
    EXPECT_EQ(r.value, "hi");
    r = call("read_file", {{"path", bytes}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(), "[0,1,255]");
    EXPECT_EQ(call("read_file", {{"path", empty}}).value.dump(), "[]");
    EXPECT_EQ(call("file_exists", {{"path", path}}).value, true);
    EXPECT_EQ(call("file_exists", {{"path", dir.str() + "/none"}}).value, false);

    // The byte 0xFF cannot occur in UTF-8, so the same file that read_file returns as numbers
    // makes the text command fail.
    r = call("read_file_text", {{"path", bytes}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Failed to read file " + bytes + ": stream did not contain valid UTF-8");
    // Opening a folder succeeds on Linux and only reading it fails, with EISDIR (21), so the
    // message has to carry the error of the read.
    r = call("read_file", {{"path", dir.str()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Failed to read file " + dir.str() + ": Is a directory (os error 21)");

    // A missing or mistyped path stops the command before its body.
    r = call("read_file", json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("`path`"), std::string::npos) << r.value;
    // The path is a number here instead of a string. Only the command's name is looked for, which
    // leaves the rest of the message free to change.
    r = call("file_exists", {{"path", 5}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("file_exists"), std::string::npos) << r.value;
}

TEST_F(HostCommands, IdentifierCommandsAnswerTexts) {
    EXPECT_EQ(call("get_system_info").value, json::array({"windows", "x86_64"}));
    EXPECT_EQ(call("get_mac_device_serial").value, "NA");
    // Serials differ from machine to machine, so only their form is checked: a non-empty string,
    // where "NA" also passes.
    for (const char* command : {"get_cpu_serial", "get_disk_serial", "get_system_disk_serial", "get_system_info_disk"}) {
        const auto r = call(command);
        EXPECT_TRUE(r.ok) << command;
        // This has to be an ASSERT, because get<std::string>() on the next line throws for a value
        // that is not a string.
        ASSERT_TRUE(r.value.is_string()) << command;
        EXPECT_FALSE(r.value.get<std::string>().empty()) << command;
    }
}

TEST_F(HostCommands, NetworkCommands) {
    auto r = call("get_local_ip", {{"target", "127.0.0.1:9"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, "127.0.0.1");
    r = call("get_local_ip", {{"target", "127.0.0.1"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "invalid socket address");
    r = call("get_mac_address", {{"ip", "127.0.0.1"}});
    EXPECT_TRUE(r.ok);
    // The loopback adapter has an all-zero MAC, so the answer comes from another adapter or is
    // "NA". Which one depends on the machine, hence the pattern.
    EXPECT_TRUE(std::regex_match(r.value.get<std::string>(), std::regex("NA|[0-9A-F]{12}"))) << r.value;
    EXPECT_FALSE(call("get_mac_address", json::object()).ok);
}

TEST_F(HostCommands, DigestAndProcessesComeFromTheBlockingPool) {
    auto r = call("get_exe_md5");
    ASSERT_TRUE(r.ok) << r.value;
    // The expected digest is computed here from the same executable, since its bytes change with
    // each build.
    EXPECT_EQ(r.value, host::file_md5_hex(std::filesystem::read_symlink("/proc/self/exe").string()).value());

    r = call("get_running_process_names");
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_TRUE(r.value.is_array());
    const auto own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // The name is wrapped in json so that std::find compares it with the array's json elements.
    EXPECT_NE(std::find(r.value.begin(), r.value.end(), json(own)), r.value.end()) << own;
}

}  // namespace
