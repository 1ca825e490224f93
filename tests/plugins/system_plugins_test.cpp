/*
 * Checks the plug-ins that touch the system: autostart, OS facts, the opener and process exit,
 * along with the text helpers behind them. Page calls run against the fixture's temporary folders,
 * and the results are read from the replies, the files left behind or the host's exit code. The
 * opener is replaced by a shell script that records its argument, so nothing is really opened.
 */
#include <sys/stat.h>

#include "desktop/plugins/process_launch.hpp"
#include "plugin_fixture.hpp"

using namespace mabrint;
using namespace mabrint::testing;
using namespace mabrint::desktop::plugins;
using nlohmann::json;
namespace fs = std::filesystem;

using SystemPlugins = PluginApp;

TEST_F(SystemPlugins, PluginsAreRegisteredInTheirOrder) {
    // "event" and "window" are the app's own; "updater" follows from its own module.
    EXPECT_EQ(app->plugin_names(), (std::vector<std::string>{"event", "window", "process", "dialog", "fs", "os",
                                                             "autostart", "opener", "http", "store", "path"}));
    // Being registered is not enough: http is in the list above, but the capability table refuses
    // the call.
    auto r = call("plugin:http|fetch", json::object());
    EXPECT_EQ(r.value, "Command plugin:http|fetch not allowed by ACL");
}

TEST_F(SystemPlugins, AutostartEntryFollowsEnableAndDisable) {
    // The entry lies below the fixture's config folder, so the user's real autostart folder is not
    // touched.
    const fs::path entry = temp.path / "config/autostart/com.mabrint.app.desktop";
    EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value, false);
    ASSERT_TRUE(call("plugin:autostart|enable", json::object()).ok);
    EXPECT_EQ(read_text(entry),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Mabrint\nComment=Mabrint\n"
              "Exec=\"/opt/Mabrint App/bin/mabrint\"\nStartupNotify=false\nTerminal=false\n");
    // Another window sees the change made by "main".
    EXPECT_EQ(call("plugin:autostart|is_enabled", json::object(), "login").value, true);
    ASSERT_TRUE(call("plugin:autostart|disable", json::object()).ok);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(call("plugin:autostart|disable", json::object()).ok);  // already off
    EXPECT_EQ(call("plugin:autostart|is_enabled", json::object()).value, false);

    // The state is off at this point, so the missing file below shows that the refused call did
    // not write the entry.
    auto refused = call("plugin:autostart|enable", json::object(), "login-setting");
    EXPECT_EQ(refused.value, "Command plugin:autostart|enable not allowed by ACL");
    EXPECT_FALSE(fs::exists(entry));
}

TEST(AutostartEntry, ExecQuotesTheProgramPath) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Two layers of escaping add up. Quoting puts one backslash before "$", "`", a quote or a
    // backslash, and the desktop file's string rules then double each backslash. So "$" ends up
    // with two in front, and a single backslash becomes four. A space needs only the surrounding
    // quotes.
    for (const auto& c : std::vector<Case>{{"/usr/bin/mabrint", R"("/usr/bin/mabrint")"},
                                           {"/opt/a b/m", R"("/opt/a b/m")"},
                                           {"/opt/$x`y\"z/m", R"("/opt/\\$x\\`y\\"z/m")"},
                                           {"/opt/back\\slash", R"("/opt/back\\\\slash")"}})
        EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;
    // The line breaks on both sides make sure that Exec has a line to itself.
    EXPECT_NE(autostart_entry_text("/x/m", "Mabrint").find("\nExec=\"/x/m\"\n"), std::string::npos);
}

TEST_F(SystemPlugins, OsFacts) {
    EXPECT_EQ(call("plugin:os|platform", json::object()).value, "linux");
    EXPECT_EQ(call("plugin:os|family", json::object()).value, "unix");
    EXPECT_EQ(call("plugin:os|os_type", json::object()).value, "linux");
    EXPECT_EQ(call("plugin:os|exe_extension", json::object()).value, "");
    auto host_name = call("plugin:os|hostname", json::object());
    ASSERT_TRUE(host_name.ok);
    char expected[256] = {};
    // One byte less than the buffer is offered, so the last zero stays in place even if the name
    // is cut short.
    gethostname(expected, sizeof expected - 1);
    EXPECT_EQ(host_name.value, expected);
    auto version = call("plugin:os|version", json::object());
    ASSERT_TRUE(version.ok);
    // The version depends on the machine, so only its presence is checked here; the parsing is
    // tested below with fixed text.
    EXPECT_FALSE(version.value.get<std::string>().empty());
}

TEST(OsFacts, VersionAndLocaleParsing) {
    // Quotes around the value are optional and are stripped. Without a VERSION_ID line the result
    // is empty.
    EXPECT_EQ(os_version_from_release("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
    EXPECT_EQ(os_version_from_release("VERSION_ID=24.04\n"), "24.04");
    EXPECT_EQ(os_version_from_release("ID=arch\n"), "");
    struct Case {
        std::string posix;
        std::optional<std::string> tag;
    };
    // The encoding after "." and the modifier after "@" are dropped and "_" becomes "-", so
    // de_DE@euro gives de-DE. C, POSIX and an empty name stand for no language and give no tag.
    for (const auto& c : std::vector<Case>{{"zh_CN.UTF-8", "zh-CN"},
                                           {"en_US", "en-US"},
                                           {"de_DE@euro", "de-DE"},
                                           {"C.UTF-8", std::nullopt},
                                           {"POSIX", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(bcp47_locale(c.posix), c.tag) << c.posix;
}

namespace {
// An opener stand-in that records what it was asked to open.
fs::path install_recorder(const PluginPaths& paths, const fs::path& record) {
    // ">>" adds one line for each run, so the file shows every opened item in order.
    write_text(paths.opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    // A file written by a stream is not executable, and the opener could not be started without
    // this.
    chmod(paths.opener.c_str(), 0755);
    return record;
}
}  // namespace

TEST_F(SystemPlugins, OpenerOpensOnlyScopedUrlsAndPaths) {
    const fs::path record = install_recorder(paths, temp.path / "opened.txt");
    const fs::path inside = paths.app_data() / "log/20240101/request.log";
    // The file lies in the application data folder, which the opener's scope allows.
    write_text(inside, "x");

    struct Case {
        std::string command;
        json args;
        std::optional<std::string> error;  // nullopt: opened
    };
    const std::vector<Case> cases = {
        {"open_url", {{"url", "https://www.mabrint.com/help?a=1&b=2"}}, std::nullopt},
        {"open_url", {{"url", "HTTP://example.com/"}}, std::nullopt},
        {"open_url", {{"url", "mailto:support@mabrint.com"}}, std::nullopt},
        {"open_url", {{"url", "tel:+861234"}}, std::nullopt},
        {"open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
        {"open_url", {{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
        {"open_url", {{"url", "https:nothing"}}, "Not allowed to open url https:nothing"},
        {"open_url", {{"url", "-https://x"}}, "Not allowed to open url -https://x"},
        {"open_url", {{"url", "https://example.com"}, {"with", "/bin/sh"}}, "opening with a named program is not allowed"},
        {"open_path", {{"path", inside.string()}}, std::nullopt},
        {"open_path", {{"path", "/etc/passwd"}}, "Not allowed to open path /etc/passwd"},
        {"reveal_item_in_dir", {{"path", inside.string()}}, std::nullopt},
        {"reveal_item_in_dir", {{"paths", {inside.string(), "/etc"}}}, "Not allowed to open path /etc"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        auto r = call("plugin:opener|" + c.command, c.args);
        if (c.error) {
            EXPECT_FALSE(r.ok) << c.args.dump();
            EXPECT_EQ(r.value, *c.error);
            continue;
        }
        EXPECT_TRUE(r.ok) << c.args.dump() << " " << r.value;
        if (c.command == "open_url") expected.push_back(c.args["url"]);
        if (c.command == "open_path") expected.push_back(inside.string());
        // Revealing an item opens the folder that holds it, not the item.
        if (c.command == "reveal_item_in_dir") expected.push_back(inside.parent_path().string());
        // Each opener run is its own process; wait for it before the next so the record keeps their order.
        std::string want;
        for (const auto& e : expected) want += e + "\n";
        // The whole record is compared, so a line left by an earlier call that should have been
        // refused fails here too.
        EXPECT_TRUE(wait_for([&] { return read_text(record) == want; })) << read_text(record);
    }
}

TEST(ProcessLaunch, ReportsAProgramThatCannotStart) {
    // The launch failure comes back to the caller as the system's error text and is not lost in
    // the detached process.
    auto missing = spawn_detached({"/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // An empty argument list names no program and is an error as well.
    EXPECT_FALSE(spawn_detached({}));
}

TEST_F(SystemPlugins, ExitEndsTheLoopWithTheCode) {
    auto bad = call("plugin:process|exit", {{"code", 1.5}});
    EXPECT_EQ(bad.value, "invalid args `code` for command `plugin:process|exit`: expected an integer");
    // A refused code must not end the loop, so no exit code is set yet.
    EXPECT_FALSE(host->exit_code());
    auto r = call("plugin:process|exit", {{"code", 3}});
    EXPECT_TRUE(r.ok);
    // The call is answered first; the exit code is checked once the host's queue has been worked
    // off.
    host->drain();
    EXPECT_EQ(host->exit_code(), 3);
}
