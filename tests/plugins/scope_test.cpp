/*
 * Checks which paths a scope lets through, from its patterns and from grants added while running,
 * and how a path plus a base number is resolved against it. The tests work on made-up paths below
 * /t, and what counts is the path text after "." and ".." are worked out. A scope starts from
 * patterns, widens with each grant, and is then asked by resolve_scoped_path, which either returns
 * the full path or names the refused one.
 */
#include <gtest/gtest.h>

#include "desktop/plugins/framework_plugins.hpp"
#include "plugin_fixture.hpp"

using namespace mabrint::desktop::plugins;
using mabrint::testing::temp_paths;
namespace fs = std::filesystem;

namespace {

// Each folder is listed three ways: itself, its direct children and any depth below. Files outside
// these folders need a grant.
const std::vector<std::string> kAppScope = {
    "$APPCONFIG", "$APPCONFIG/*", "$APPCONFIG/**", "$APPDATA", "$APPDATA/*", "$APPDATA/**",
    "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/*", "$APPCACHE/**",
    "$APPLOG", "$APPLOG/*", "$APPLOG/**"};

}  // namespace

TEST(FsScope, PatternsMatchOneLevelOrAnyDepthAfterNormalising) {
    // temp_paths only joins names, so nothing is created under /t.
    const auto paths = temp_paths("/t");
    const std::string data = paths.app_data().string();  // /t/data/com.mabrint.app
    struct Case {
        std::vector<std::string> patterns;
        std::string path;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {{"$APPDATA"}, data, true},
        {{"$APPDATA"}, data + "/", true},
        {{"$APPDATA"}, data + "/app.db", false},
        {{"$APPDATA/*"}, data + "/app.db", true},
        {{"$APPDATA/*"}, data + "/log/20240101", false},
        {{"$APPDATA/*"}, data, false},
        {{"$APPDATA/**"}, data + "/log/20240101/request.log", true},
        {{"$APPDATA/**"}, data, true},
        {{"$APPDATA/*.json"}, data + "/settings.json", true},
        {{"$APPDATA/*.json"}, data + "/settings.jsonx", false},
        {{"$APPDATA/log/*/startup.log"}, data + "/log/20240101/startup.log", true},
        {{"$APPDATA/log/*/startup.log"}, data + "/log/a/b/startup.log", false},
        // A folder whose name merely starts like the allowed one is another folder.
        {{"$APPDATA/**"}, data + "-other/x", false},
        // ".." is resolved before matching: it cannot climb out, and a detour that ends inside is fine.
        {kAppScope, data + "/../../../etc/passwd", false},
        {kAppScope, data + "/log/../../com.mabrint.app.evil", false},
        {kAppScope, data + "/log/../app.db", true},
        {kAppScope, data + "/./log/./x", true},
        {kAppScope, "/t/config/com.mabrint.app/logs/a.log", true},  // $APPLOG below $APPCONFIG
        {kAppScope, "/t/cache/com.mabrint.app/x", true},
        {kAppScope, "/t/home/Desktop/orders.csv", false},
        {kAppScope, "com.mabrint.app/app.db", false},  // relative
        {{"$UNKNOWN/**", "relative/**"}, "/relative/x", false},
    };
    for (const auto& c : cases) {
        // A new scope for each case keeps the patterns of one row from helping the next.
        FsScope scope(c.patterns, paths);
        EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path << " against " << c.patterns.front();
    }
}

TEST(FsScope, PickedFilesAndFoldersJoinTheScope) {
    const auto paths = temp_paths("/t");
    FsScope scope(kAppScope, paths);
    const fs::path desk = "/t/home/Desktop";
    EXPECT_FALSE(scope.allows(desk / "orders.csv"));

    // A file grant covers that one path, also when it is spelled with a detour, but neither its
    // siblings nor its parent folder.
    scope.grant_file(desk / "orders.csv");
    EXPECT_TRUE(scope.allows(desk / "orders.csv"));
    EXPECT_TRUE(scope.allows("/t/home/Desktop/x/../orders.csv"));
    EXPECT_FALSE(scope.allows(desk / "other.csv"));
    EXPECT_FALSE(scope.allows(desk));

    // With false the grant covers the folder and its direct children, so sub/a.xlsx stays refused.
    scope.grant_directory("/t/home/exports", false);
    EXPECT_TRUE(scope.allows("/t/home/exports"));
    EXPECT_TRUE(scope.allows("/t/home/exports/a.xlsx"));
    EXPECT_FALSE(scope.allows("/t/home/exports/sub/a.xlsx"));

    // With true any depth is covered. The trailing slash of the grant makes no difference, and
    // imports/../secret is judged as /t/home/secret.
    scope.grant_directory("/t/home/imports/", true);
    EXPECT_TRUE(scope.allows("/t/home/imports/sub/deeper/a.csv"));
    EXPECT_FALSE(scope.allows("/t/home/imports/../secret"));

    scope.grant_file("relative.csv");  // never from a dialog; ignored
    EXPECT_FALSE(scope.allows("/relative.csv"));
}

TEST(FsScope, GlobWithinOneSegment) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const auto& c : std::vector<Case>{{"*", "", true},
                                           {"*", "abc", true},
                                           {"a*c", "abbbc", true},
                                           {"a*c", "abcd", false},
                                           {"a?c", "abc", true},
                                           {"a?c", "ac", false},
                                           {"*.csv", "x.csv", true},
                                           {"*.csv", "x.csv.bak", false},
                                           {"https://*", "https://example.com/a?b", true},
                                           {"https://*", "http://example.com", false}})
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(FsScope, ResolvesBaseDirectoriesAndNamesTheRefusedPath) {
    const auto paths = temp_paths("/t");
    FsScope scope(kAppScope, paths);
    const std::string data = paths.app_data().string();

    // Base 14 is the application data folder, so the relative path is joined below it.
    auto ok = resolve_scoped_path(paths, scope, "log/20240101/request.log", 14);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->string(), data + "/log/20240101/request.log");

    // Base 17 is the log folder, which lies inside the config folder and not the data folder.
    auto log = resolve_scoped_path(paths, scope, "app.log", 17);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->string(), "/t/config/com.mabrint.app/logs/app.log");

    struct Refusal {
        std::string path;
        std::optional<std::int64_t> base;
        std::string error;
    };
    // The message shows the joined path before ".." is worked out. An absolute path replaces the
    // base, so /etc/passwd reads the same with base 14 or none. A relative path without a base
    // stays relative and is refused, and an unknown base has an error of its own.
    for (const auto& r : std::vector<Refusal>{
             {"../../../etc/passwd", 14, "forbidden path: " + data + "/../../../etc/passwd"},
             {"/etc/passwd", 14, "forbidden path: /etc/passwd"},
             {"/etc/passwd", std::nullopt, "forbidden path: /etc/passwd"},
             {"app.db", std::nullopt, "forbidden path: app.db"},
             {"Desktop/x.csv", 21, "forbidden path: /t/home/Desktop/x.csv"},
             {"x", 99, "unknown base directory: 99"},
         }) {
        auto res = resolve_scoped_path(paths, scope, r.path, r.base);
        ASSERT_FALSE(res) << r.path;
        EXPECT_EQ(res.error(), r.error);
    }
}
