// check_update and the updater plug-in as the page reaches them: through the
// dispatcher and the plug-in table of an App on the in-memory window host,
// against a local HTTPS server.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/update_commands.hpp"
#include "desktop/fake_page.hpp"
#include "update/release.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "test_signer.hpp"

using namespace mabrint;
using mabrint::testing::invoke_text;
using mabrint::testing::listen_text;
using nlohmann::json;
using update_test::TestServer;

namespace {

// Reads the raw bytes; a file that cannot be opened gives an empty string.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every test gets its own directory, server, signing key and app; only the test certificates are
// shared. A test usually publishes a release with serve_release and then sends commands with call.
struct UpdateCommands : ::testing::Test {
    host_test::TempDir dir;
    TestServer server{&update_test::shared_test_pki()};
    update_test::MinisignSigner signer;
    // 100011 bytes in all, the total that the progress test adds up again from the chunk lengths.
    std::string package = std::string(100000, 'n') + "new program";
    std::filesystem::path target;
    bool data_dir_known = true;

    // Not owned: the app takes over the host in SetUp, so the pointer is fetched before the move.
    desktop::FakeWindowHost* host = nullptr;
    std::unique_ptr<desktop::App> app;
    // Declared after `app`, which it is built on, so it is destroyed first.
    std::unique_ptr<commands::Dispatcher> dispatcher;
    std::uint64_t next_id = 1;

    void SetUp() override {
        target = dir.write("bin/mabrint", "old program");
        auto h = std::make_unique<desktop::FakeWindowHost>();
        host = h.get();
        // The grant lists only plug-in commands; check_update is handled by the dispatcher and is
        // answered in these tests without being listed.
        json grant = {{"windows", {"main", "update"}},
                      {"commands",
                       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                        "plugin:updater|download_and_install"}}};
        auto caps = desktop::Capabilities::from_json({{"grants", {grant}}});
        ASSERT_TRUE(caps) << caps.error();
        app = std::make_unique<desktop::App>(std::move(h), std::make_shared<desktop::Runtime>(2, 2),
                                             std::move(caps).value());
        auto table = std::make_shared<commands::CommandTable>();
        commands::register_update_commands(*table);
        dispatcher = std::make_unique<commands::Dispatcher>(*app, table);
        app->set_invoke_handler([this](desktop::Invoke& call) { return dispatcher->handle(call); });

        // `pubkey` belongs to this fixture's signer, so a package signed by another MinisignSigner
        // must be refused.
        json settings = {{"endpoints", {server.url("/latest.json")}},
                         {"pubkey", signer.pubkey_setting()},
                         {"caFile", dir.write("ca.pem", update_test::shared_test_pki().ca_pem).string()},
                         {"dangerousAcceptInvalidCerts", true},
                         {"dangerousAcceptInvalidHostnames", true},
                         {"dangerousInsecureTransportProtocol", true},
                         {"windows", {{"installMode", "passive"}}}};
        commands::UpdaterEnvironment env;
        env.current_version = "1.7.9";
        // Reads the flag when it is called, so a test can make the lookup fail after SetUp has
        // run.
        env.data_dir = [this]() -> Result<std::filesystem::path> {
            if (!data_dir_known) return make_error("unknown data directory");
            return dir.path();
        };
        // Installing replaces this file, so tests read it to see whether an update was really put
        // in place.
        env.install_target = target;
        auto plugin = commands::updater_plugin(*app, settings, env);
        ASSERT_TRUE(plugin) << plugin.error();
        app->register_plugin("updater", std::move(*plugin));
        for (const char* label : {"main", "update"}) {
            desktop::WindowSpec spec;
            spec.label = label;
            ASSERT_TRUE(host->create_window(spec));
        }
    }

    // The invoke handler and the data_dir lambda point into the fixture, so the runtime is stopped
    // before the members go away.
    void TearDown() override { app->runtime().stop(); }

    // Can be called again to replace both routes. The signature is published as given, so a test
    // can offer a wrong one, and the entry is filed under the running platform so that the updater
    // finds it.
    void serve_release(const std::string& version, const std::string& signature) {
        json doc = {{"version", version},
                    {"notes", "a,b"},
                    {"pub_date", "2025-01-02T03:04:05Z"},
                    {"platforms", {{update::current_platform(), {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
        server.set("/latest.json", {200, doc.dump()});
        server.set("/pkg", {200, package});
    }

    // Sends one call and pumps posted work until its reply arrives (bounded wait).
    mabrint::testing::Reply call(const std::string& command, const json& args = json::object(),
                                 const std::string& label = "main") {
        // The id tells this call's reply from those to earlier calls in the same window.
        const std::uint64_t id = next_id++;
        host->page_message(label, invoke_text(id, command, args));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            host->drain();
            for (const auto& reply : mabrint::testing::replies(*host, label))
                if (reply.id == id) return reply;
            std::this_thread::yield();
        }
        // A timeout looks like a failed call, but its text lets tests that print or compare the
        // value tell it from a real refusal.
        return {id, false, "no reply"};
    }
};

}  // namespace

TEST_F(UpdateCommands, CheckUpdateAnswersNullOrTheMetadata) {
    // The same version as current_version, so there is nothing newer and the answer is null.
    serve_release("1.7.9", signer.sign(package));
    auto r = call("check_update", {{"timeout", 5000}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null());

    serve_release("1.8.0", signer.sign(package));
    r = call("check_update", json::object());
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["currentVersion"], "1.7.9");
    EXPECT_EQ(r.value["version"], "1.8.0");
    // The date is rewritten from 2025-01-02T03:04:05Z: the hour loses its leading zero, and a
    // fraction and a full offset are added.
    EXPECT_EQ(r.value["date"], "2025-01-02 3:04:05.0 +00:00:00");
    EXPECT_EQ(r.value["body"], "a,b");
    // `body` is taken from `notes`, while rawJson keeps the release document's own field names.
    EXPECT_EQ(r.value["rawJson"]["notes"], "a,b");
    ASSERT_TRUE(r.value["rid"].is_number_unsigned());
    // Every found update gets a handle of its own.
    auto again = call("check_update", {{"timeout", nullptr}});
    // A null timeout is accepted just like a missing one.
    ASSERT_TRUE(again.ok) << again.value;
    EXPECT_NE(again.value["rid"], r.value["rid"]);
    auto by_plugin = call("plugin:updater|check");
    ASSERT_TRUE(by_plugin.ok) << by_plugin.value;
    EXPECT_EQ(by_plugin.value["version"], "1.8.0");
}

TEST_F(UpdateCommands, CheckUpdateHoldsThePluginOnlyWhileItRuns) {
    // A reference dropped once too often frees the plug-in under a later check.
    const auto plugin = app->states().get<commands::UpdaterPlugin>();
    ASSERT_TRUE(plugin);
    // Includes the reference this test holds itself, so only the difference after the checks
    // matters.
    const auto before = plugin.use_count();
    serve_release("1.7.9", signer.sign(package));
    for (int i = 0; i < 3; ++i) {
        auto r = call("check_update");
        ASSERT_TRUE(r.ok) << r.value;
    }
    // A task may still hold a reference for a moment after its reply, so the count is compared
    // once the runtime has stopped. TearDown calls stop() again, so it has to bear a second call.
    app->runtime().stop();
    EXPECT_EQ(plugin.use_count(), before);
}

TEST_F(UpdateCommands, CheckUpdateFailures) {
    serve_release("1.8.0", signer.sign(package));
    // Negative, fractional and text timeouts are refused as arguments, although a valid newer
    // release is being served.
    struct Case {
        json args;
        const char* says;
    } cases[] = {
        {{{"timeout", -1}}, "invalid args `timeout` for command `check_update`"},
        {{{"timeout", 1.5}}, "invalid args `timeout` for command `check_update`"},
        {{{"timeout", "1000"}}, "invalid args `timeout` for command `check_update`"},
    };
    for (const auto& c : cases) {
        auto r = call("check_update", c.args);
        ASSERT_FALSE(r.ok) << c.args;
        EXPECT_NE(r.value.get<std::string>().find(c.says), std::string::npos) << r.value;
    }
    // The status is 200 but the JSON is cut off, so the failure comes from parsing and not from
    // the HTTP status.
    server.set("/latest.json", {200, "{"});
    auto r = call("check_update");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value.get<std::string>().rfind("Could not fetch a valid release JSON from the remote", 0), 0u);

    // The broken JSON is still being served, yet the directory error is the one expected: the data
    // directory has to be checked before the fetched document is judged.
    data_dir_known = false;
    r = call("check_update");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, "unknown data directory");
}

TEST_F(UpdateCommands, DownloadWithProgressThenInstall) {
    serve_release("1.8.0", signer.sign(package));
    auto found = call("check_update");
    ASSERT_TRUE(found.ok) << found.value;
    const auto rid = found.value["rid"].get<std::uint32_t>();
    // The handle is part of the event name, which keeps the progress of different updates apart.
    const std::string event = "updater://progress/" + std::to_string(rid);
    // Listening starts before the download, so that the first event, Started, is caught.
    host->page_message("main", listen_text(event));

    auto r = call("plugin:updater|download", {{"rid", rid}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(read(target), "old program") << "downloading installs nothing";
    // Progress events may still be queued when the reply arrives, so they are delivered before
    // being collected.
    host->drain();
    std::vector<json> progress;
    for (const auto& [name, payload] : mabrint::testing::events(*host, "main"))
        if (name == event) progress.push_back(payload);
    // Started, at least one Progress and Finished. How many Progress events come depends on how
    // the body arrives, so only their sum is checked.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), (json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(progress.back(), (json{{"event", "Finished"}}));
    std::size_t received = 0;
    // Skips the first and last event: with five events, indices 1 to 3 are added up.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["event"], "Progress");
        received += progress[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());

    // The same handle carries the downloaded package over from the earlier call to this one.
    r = call("plugin:updater|install", {{"rid", rid}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(read(target), package);
}

TEST_F(UpdateCommands, BadSignatureIsNeverInstalled) {
    update_test::MinisignSigner stranger;
    // Two ways to be wrong: the right key over other data, and another key over the right data.
    for (const auto& signature : {signer.sign(package + "x"), stranger.sign(package)}) {
        serve_release("1.8.0", signature);
        auto found = call("check_update");
        // The check still succeeds, because the signature is only judged against the package once
        // that is downloaded.
        ASSERT_TRUE(found.ok) << found.value;
        const auto rid = found.value["rid"];
        auto r = call("plugin:updater|download_and_install", {{"rid", rid}});
        EXPECT_FALSE(r.ok);
        // Shows that the refused download left nothing behind that a separate install would
        // accept.
        r = call("plugin:updater|install", {{"rid", rid}});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.value, "the update has not been downloaded yet");
        EXPECT_EQ(read(target), "old program");
    }
}

TEST_F(UpdateCommands, HandlesBelongToTheirWindow) {
    serve_release("1.8.0", signer.sign(package));
    auto found = call("check_update", json::object(), "update");
    ASSERT_TRUE(found.ok) << found.value;
    const auto rid = found.value["rid"].get<std::uint32_t>();
    // The handle was given to "update", so "main" may not use it, and rid + 100 was never handed
    // out. 1 << 33 does not fit 32 bits and must be refused, since cutting it down would give
    // handle 0. The last case leaves `rid` out.
    struct Case {
        std::string label;
        json args;
        std::string says;
    } cases[] = {
        {"main", {{"rid", rid}}, "no update with the handle " + std::to_string(rid) + " in this window"},
        {"update", {{"rid", rid + 100}}, "no update with the handle " + std::to_string(rid + 100) + " in this window"},
        {"update", {{"rid", 1ull << 33}}, "invalid args `rid` for command `plugin:updater|download`: out of range"},
        {"update", json::object(), "invalid args `rid` for command `plugin:updater|download`"},
    };
    for (const auto& c : cases) {
        auto r = call("plugin:updater|download", c.args, c.label);
        ASSERT_FALSE(r.ok) << c.args;
        // rfind from position 0 tests for a prefix, so a message may go on after the expected
        // text.
        EXPECT_EQ(r.value.get<std::string>().rfind(c.says, 0), 0u) << r.value;
    }
    // The refused calls have not used up the handle: its own window can still download and install
    // in one step.
    auto r = call("plugin:updater|download_and_install", {{"rid", rid}}, "update");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(read(target), package);
}
