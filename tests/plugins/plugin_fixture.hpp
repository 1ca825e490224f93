#pragma once
// A real App on the in-memory window host, with the program's own capability
// tables and every framework plug-in registered over folders in a temporary
// directory. Calls go in as page messages; replies are read back from the
// scripts the page would have run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/app.hpp"
#include "desktop/fake_window_host.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "fake_page.hpp"

namespace mabrint::testing {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "mabrint-plugins-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Polls `done` until it holds or ten seconds pass.
template <class F>
bool wait_for(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline desktop::plugins::PluginPaths temp_paths(const fs::path& root) {
    desktop::plugins::PluginPaths p;
    p.home = root / "home";
    p.config_home = root / "config";
    p.data_home = root / "data";
    p.cache_home = root / "cache";
    p.temp = root / "tmp";
    p.executable = "/opt/Mabrint App/bin/mabrint";
    p.opener = (root / "opener.sh").string();
    return p;
}

struct PluginApp : ::testing::Test {
    TempDir temp;
    desktop::plugins::PluginPaths paths = temp_paths(temp.path);
    desktop::FakeWindowHost* host = nullptr;
    std::unique_ptr<desktop::App> app;
    std::uint64_t next_id = 1;

    void SetUp() override {
        std::ifstream in(MABRINT_CAPABILITIES_JSON);
        auto caps = desktop::Capabilities::from_json(nlohmann::json::parse(in));
        ASSERT_TRUE(caps) << caps.error();
        auto h = std::make_unique<desktop::FakeWindowHost>();
        host = h.get();
        app = std::make_unique<desktop::App>(std::move(h), std::make_shared<desktop::Runtime>(1, 2),
                                             std::move(caps).value());
        for (const char* label : {"main", "login", "login-setting"}) {
            desktop::WindowSpec spec;
            spec.label = label;
            ASSERT_TRUE(host->create_window(spec));
        }
        desktop::plugins::register_framework_plugins(*app, paths);
    }

    void TearDown() override {
        // Let work still queued on the pool finish before the app goes.
        app->runtime().stop();
        host->drain();
    }

    // Sends a call without waiting; returns its id.
    std::uint64_t send(const std::string& cmd, const nlohmann::json& args, const std::string& label = "main") {
        const auto id = next_id++;
        host->page_message(label, invoke_text(id, cmd, args));
        return id;
    }

    // Waits for the reply to call `id`.
    Reply reply(std::uint64_t id, const std::string& label = "main") {
        std::optional<Reply> found;
        wait_for([&] {
            host->drain();
            for (auto& r : replies(*host, label))
                if (r.id == id) found = r;
            return found.has_value();
        });
        if (!found) {
            ADD_FAILURE() << "no reply to call " << id;
            return {id, false, "no reply"};
        }
        return *found;
    }

    Reply call(const std::string& cmd, const nlohmann::json& args, const std::string& label = "main") {
        return reply(send(cmd, args, label), label);
    }
};

}  // namespace mabrint::testing
