/*
 * Checks how a numbered base directory becomes a path, first through page calls and then through
 * the parser of the user's desktop setting. The fixture moves the desktop to a non-ASCII folder,
 * so a fixed home/Desktop would fail the first test. The second test needs no app: it rewrites one
 * config file and resolves again after each write.
 */
#include "plugin_fixture.hpp"

using namespace mabrint;
using namespace mabrint::testing;
using namespace mabrint::desktop::plugins;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
struct PathPlugin : PluginApp {
    void SetUp() override {
        // PluginApp::SetUp() hands paths to the plug-ins, so the desktop has to be set before it
        // runs.
        paths.desktop = temp.path / "home" / "桌面";
        PluginApp::SetUp();
    }
};
}  // namespace

TEST_F(PathPlugin, ResolvesTheDesktopAndOtherBaseDirectories) {
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 18}}).value, (temp.path / "home/桌面").string());
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 14}}, "login-setting").value,
              (temp.path / "data/com.mabrint.app").string());
    // Unknown, null and fractional numbers all come back as failed replies.
    for (const json& bad : {json(99), json(nullptr), json(18.5)}) {
        auto r = call("plugin:path|resolve_directory", {{"directory", bad}});
        EXPECT_FALSE(r.ok) << bad;
    }
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 99}}).value, "unknown path");
}

TEST(XdgDesktopDirectory, FollowsUserDirsWithTheHomeFolderAsFallback) {
    TempDir temp;
    const fs::path home = temp.path / "home";
    const fs::path config = temp.path / "config";
    EXPECT_EQ(xdg_desktop_directory(home, config), home / "Desktop");  // no user-dirs.dirs
    struct Case {
        std::string text;
        fs::path expected;
    };
    // Blanks around the key and a trailing slash are dropped, and the last of two entries wins. A
    // relative path, a longer key or a missing closing quote gives home/Desktop.
    for (const auto& c : std::vector<Case>{
             {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n", home / "桌面"},
             {"  XDG_DESKTOP_DIR = \"/srv/desk/\"\n", "/srv/desk"},
             {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
             {"XDG_DESKTOP_DIR=\"relative/desk\"\n", home / "Desktop"},
             {"XDG_DESKTOP_DIRX=\"/elsewhere\"\n", home / "Desktop"},
             {"XDG_DESKTOP_DIR=\"$HOME/unterminated\n", home / "Desktop"},
             {"XDG_DESKTOP_DIR=\"$HOME/old\"\nXDG_DESKTOP_DIR=\"$HOME/new\"\n", home / "new"},
         }) {
        write_text(config / "user-dirs.dirs", c.text);
        EXPECT_EQ(xdg_desktop_directory(home, config), c.expected) << c.text;
    }
}
