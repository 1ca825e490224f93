/*
 * Checks how process names are read from a folder laid out like /proc. A name comes from the
 * target of the exe link if there is one, and from comm otherwise. Fixture folders cover the odd
 * entries, and one last test reads the live system.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_info.hpp"
#include "host/linux/sources.hpp"
#include "temp_dir.hpp"

using namespace mabrint::host;
using Names = std::vector<std::string>;

namespace {

// Order is numeric, so 10 comes after 6; sorted as text it would come before 2. Process 10 has
// both sources, and its link wins over "ignored".
TEST(HostProcesses, NamesFromAFixtureProcFolderInProcessIdOrder) {
    host_test::TempDir proc;
    proc.write("10/comm", "ignored\n");
    // The link targets need not exist, because only the text of the link is read and the link is
    // not followed.
    proc.symlink("10/exe", "/usr/bin/python3.11");
    proc.symlink("2/exe", "/usr/bin/python3.11");               // same program twice: kept twice
    proc.write("1/comm", "kthreadd\n");                          // no exe link: its command name
    proc.symlink("3/exe", "/opt/app/ spaced name  (deleted)");  // blanks kept, deletion mark dropped
    proc.write("4/comm", " \t\n");                              // only white space: left out
    proc.write("5/comm", "\n");                                 // empty: left out
    proc.symlink("6/exe", "/bin/bad\xFFname");
    std::filesystem::create_directories(proc.path() / "7");     // ended during the walk
    proc.write("self/comm", "not a process\n");
    proc.write("uptime", "1.0 2.0\n");

    auto names = linux_host::list_process_names(proc.str());
    ASSERT_TRUE(names.ok()) << names.error();
    // " (deleted)" is removed with its one leading blank, so of the two blanks after "name" one
    // remains. The invalid byte becomes U+FFFD.
    EXPECT_EQ(*names, (Names{"kthreadd", "python3.11", " spaced name ", "bad\xEF\xBF\xBDname", "python3.11"}));
}

TEST(HostProcesses, EmptyAndMissingSnapshots) {
    host_test::TempDir proc;
    proc.write("4/comm", "   \n");
    proc.write("self/comm", "x\n");
    // A folder that yields no names is an error, not an empty list, so a caller with a value can
    // rely on at least one name.
    EXPECT_EQ(linux_host::list_process_names(proc.str()).error(), "process list is empty");
    EXPECT_EQ(linux_host::list_process_names(proc.str() + "/none").error(), "No such file or directory (os error 2)");
}

// The name is whatever follows the last slash, so a link ending in a slash gives an empty name.
TEST(HostProcesses, ExeLinkNames) {
    struct Case {
        const char* link;
        const char* name;
    };
    for (const auto& c : std::vector<Case>{{"/usr/bin/bash", "bash"},
                                           {"/usr/bin/bash (deleted)", "bash"},
                                           {"bash", "bash"},
                                           {"/a/b/", ""}})
        EXPECT_EQ(linux_host::process_name_from_exe_link(c.link), c.name) << c.link;
}

TEST(HostProcesses, LiveListHoldsThisTestProgram) {
    auto names = list_process_names();
    ASSERT_TRUE(names.ok()) << names.error();
    auto own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_NE(std::find(names->begin(), names->end(), own), names->end()) << own;
}

}  // namespace
