/*
 * Parses the program's own app.json and capabilities.json and checks the result that start-up
 * relies on: the window table, the content security policy, the asset folders and the command
 * permissions. The tests read the real configuration, so a change to those files can fail them.
 * Broken input must come back as an error value.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace mabrint;

namespace {
// A missing file gives an empty string, which then shows up as a parse error in the test.
std::string read(const std::string& name) {
    std::ifstream in(std::string(MABRINT_CONFIG_DIR) + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(AppContext, WindowTableAndPolicy) {
    auto ctx = shell::parse_app_context(read("app.json"), read("capabilities.json"));
    ASSERT_TRUE(ctx) << ctx.error();
    // This has to stop the test on a mismatch, because the loop below indexes four windows.
    ASSERT_EQ(ctx->windows.size(), 4u);
    const char* labels[] = {"main", "login", "login-setting", "update"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx->windows[i].label, labels[i]);
        EXPECT_FALSE(ctx->windows[i].visible);
    }
    // An unknown label gives a null pointer, so callers must check before using the result.
    EXPECT_EQ(shell::find_window_config(*ctx, "splash"), nullptr);
    const auto* main = shell::find_window_config(*ctx, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(*main->min_width, 1240);
    EXPECT_EQ(*main->min_height, main->height);
    EXPECT_TRUE(main->background_color.has_value());
    const auto* update = shell::find_window_config(*ctx, "update");
    EXPECT_EQ(update->title, "Mabrint - 更新");
    EXPECT_TRUE(update->transparent);
    // The transparent window must not carry a background colour, while the main window has one.
    EXPECT_FALSE(update->background_color.has_value());
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(ctx->csp.rfind("default-src 'self' 'unsafe-inline' 'unsafe-eval' ipc:", 0), 0u);
    EXPECT_EQ(ctx->csp.back(), ';');
    EXPECT_NE(ctx->csp.find("; img-src "), std::string::npos);
    EXPECT_TRUE(ctx->asset_protocol);
    EXPECT_EQ(ctx->asset_allow,
              (std::vector<std::string>{"$RESOURCE/*", "$APPDATA/assets/**", "$APPDATA/**", "$DOWNLOAD/*"}));
    EXPECT_TRUE(ctx->asset_deny.empty());
    // The frame flags reach the window definitions.
    EXPECT_TRUE(main->maximizable && main->minimizable && main->drag_drop_enabled);
    const auto* login = shell::find_window_config(*ctx, "login");
    EXPECT_FALSE(login->maximizable);
    EXPECT_TRUE(login->minimizable);
    EXPECT_FALSE(update->minimizable);

    // The same command is allowed or refused by window label. The last flag matters too:
    // ws_request passes for "splash", which has no window definition, with true, but fails for
    // "main" with false.
    EXPECT_TRUE(ctx->capabilities.allows("plugin:autostart|enable", "main", true));
    EXPECT_FALSE(ctx->capabilities.allows("plugin:autostart|enable", "login-setting", true));
    EXPECT_FALSE(ctx->capabilities.allows("plugin:http|fetch", "main", true));
    EXPECT_FALSE(ctx->capabilities.allows("plugin:fs|read_text_file", "extra-window", true));
    EXPECT_TRUE(ctx->capabilities.allows("ws_request", "splash", true));
    EXPECT_FALSE(ctx->capabilities.allows("ws_request", "main", false));
}

TEST(AppContext, BrokenConfigurationIsAnError) {
    // The first text is not valid JSON; the second is, but has only a product name. The
    // capabilities are good in both, so the failure comes from the app text.
    EXPECT_FALSE(shell::parse_app_context("{", read("capabilities.json")));
    EXPECT_FALSE(shell::parse_app_context(R"({"productName":"x"})", read("capabilities.json")));
}
