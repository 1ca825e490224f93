/*
 * Checks which paths AssetProtocol lets a page load and how it answers for the others. Patterns
 * with $ variables are resolved against a set of paths below a temporary folder, then allows gives
 * the bare decision and serve turns it into a status, a body and a mime type. The paths are
 * changed before the object is built from them.
 */
#include "desktop/plugins/asset_protocol.hpp"

#include "plugin_fixture.hpp"

using namespace mabrint::desktop::plugins;
using mabrint::testing::TempDir;
using mabrint::testing::temp_paths;
using mabrint::testing::write_text;

namespace {

const std::vector<std::string> kAllow = {"$RESOURCE/*", "$APPDATA/assets/**", "$APPDATA/**", "$DOWNLOAD/*"};

}  // namespace

TEST(AssetProtocol, TheConfiguredScopeDecides) {
    TempDir temp;
    auto paths = temp_paths(temp.path);
    // $RESOURCE follows the executable's folder here, which is why opt/bin/logo.png is expected to
    // be allowed.
    paths.executable = temp.path / "opt" / "bin" / "mabrint";
    paths.download = temp.path / "home" / "Downloads";
    AssetProtocol assets(kAllow, {}, paths);
    const std::string data = paths.app_data().string();
    const std::string down = paths.download.string();
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {(temp.path / "opt" / "bin" / "logo.png").string(), true},
        {(temp.path / "opt" / "bin" / "sub" / "logo.png").string(), false},
        {data + "/a.png", true},
        {data + "/assets/x/y/z.png", true},
        {down + "/report.xlsx", true},
        {down + "/deeper/report.xlsx", false},  // only direct children of the download folder
        {down + "/../.ssh/id_rsa", false},
        {data + "/../other.app/a.png", false},
        {data + "/x/../../other.app/a.png", false},
        {(temp.path / "home" / "Desktop" / "a.png").string(), false},
        {"/etc/passwd", false},
        {"relative/a.png", false},
        {"", false},
    };
    // The rows with ".." begin with an allowed folder as text, so comparing prefixes would admit
    // them. In data + "/x/../../other.app/a.png" the first ".." only cancels x and the second
    // leaves the data folder.
    for (const auto& c : cases) EXPECT_EQ(assets.allows(c.path), c.allowed) << c.path;

    AssetProtocol denying(kAllow, {"$APPDATA/secret.key"}, paths);
    EXPECT_FALSE(denying.allows(data + "/secret.key"));
    EXPECT_TRUE(denying.allows(data + "/a.png"));
}

TEST(AssetProtocol, ServesAllowedFilesAndRefusesTheRestWithItsText) {
    TempDir temp;
    auto paths = temp_paths(temp.path);
    write_text(paths.app_data() / "assets" / "logo.png", "PNG");
    write_text(temp.path / "outside.png", "NO");
    AssetProtocol assets(kAllow, {}, paths);

    auto ok = assets.serve((paths.app_data() / "assets" / "logo.png").string());
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "PNG");
    EXPECT_EQ(ok.mime, "image/png");

    const std::string outside = (temp.path / "outside.png").string();
    auto refused = assets.serve(outside);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "asset protocol not configured to allow the path: " + outside);

    // This path is inside the scope, so the answer is 404 and not the 403 given to the existing
    // file outside it.
    EXPECT_EQ(assets.serve((paths.app_data() / "missing.png").string()).status, 404);
    EXPECT_EQ(assets.serve(paths.app_data().string()).status, 404);  // a folder is no file
}
