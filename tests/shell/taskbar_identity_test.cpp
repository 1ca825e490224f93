/*
 * Checks the desktop entry text, the write-if-changed helper and the jump-list setup that uses a
 * data directory for both icons and entry. The tests that touch the disk work in their own
 * temporary directory, which is removed when the test ends. Text is checked by substring search,
 * by an external validator and by reading back the written files.
 */
#include "shell/taskbar_identity.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

using namespace mabrint;
namespace fs = std::filesystem;

namespace {

struct Dir {
    fs::path path;
    Dir() {
        // mkdtemp overwrites the six trailing X characters in place, so the pattern has to be a
        // writable string that ends with them.
        std::string pattern = (fs::temp_directory_path() / "mabrint-identity-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Dir() {
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(TaskbarIdentity, TheEntryNamesTheIconAndTheNewWindowAction) {
    const auto text = shell::desktop_entry_text("/opt/Mabrint App/mabrint", "Mabrint", "com.mabrint.app");
    EXPECT_NE(text.find("\nIcon=com.mabrint.app\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Mabrint App/mabrint\"\n"), std::string::npos);
    // The closing newline after --new-window keeps this from matching the main Exec line, which
    // ends right after the quoted path.
    EXPECT_NE(text.find("Exec=\"/opt/Mabrint App/mabrint\" --new-window\n"), std::string::npos);
}

// The entry as the desktop reads it: desktop-file-validate finds no fault
// (an action group holds only Name, Icon and Exec, for example).
TEST(TaskbarIdentity, TheEntryPassesTheDesktopValidator) {
    Dir dir;
    const auto file = dir.path / "com.mabrint.app.desktop";
    {
        std::ofstream out(file, std::ios::binary);
        out << shell::desktop_entry_text("/opt/Mabrint App/mabrint", "Mabrint", "com.mabrint.app");
    }
    const auto report = dir.path / "report.txt";
    // Standard output is redirected first and standard error is then pointed at it, so the report
    // holds both.
    const std::string command = "desktop-file-validate '" + file.string() + "' >'" + report.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A shell exits with 127 when it cannot find the command, which separates a missing tool from
    // a rejected entry.
    ASSERT_NE(WEXITSTATUS(status), 127) << "desktop-file-validate is missing: scripts/setup installs it";
    EXPECT_EQ(WEXITSTATUS(status), 0) << read(report);
    // The report must be empty too, so a message printed alongside a zero exit status still fails
    // the test.
    EXPECT_EQ(read(report), "");
}

TEST(TaskbarIdentity, FilesAreWrittenOnlyWhenTheyDiffer) {
    Dir dir;
    const auto file = dir.path / "applications" / "com.mabrint.app.desktop";
    // The applications directory does not exist yet, so this first write also has to create it.
    auto first = shell::write_if_changed(file, "one");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first);
    // Same content: the very file stays (a write would replace it by another).
    struct stat before {}, after {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    auto again = shell::write_if_changed(file, "one");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Different content replaces it whole.
    auto changed = shell::write_if_changed(file, "two");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(read(file), "two");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(TaskbarIdentity, IconsGoToTheThemeAndTheEntryNamesThem) {
    Dir dir;
    // The strings are not real PNG data: the bytes must reach the file unchanged, and the number
    // alone picks the directory, so 16 goes to 16x16.
    std::vector<shell::AppIcon> icons{{16, "P16"}, {256, "P256"}};
    ASSERT_TRUE(shell::setup_jump_list(dir.path, "com.mabrint.app", "Mabrint", icons));
    EXPECT_EQ(read(dir.path / "icons/hicolor/16x16/apps/com.mabrint.app.png"), "P16");
    EXPECT_EQ(read(dir.path / "icons/hicolor/256x256/apps/com.mabrint.app.png"), "P256");
    EXPECT_NE(read(dir.path / "applications/com.mabrint.app.desktop").find("Icon=com.mabrint.app\n"),
              std::string::npos);
}
