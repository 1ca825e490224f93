#pragma once
// An app on the in-memory window host with a dispatcher in front of a command
// table, and a way to call a command as a page would and wait for its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "commands/dispatcher.hpp"
#include "fake_page.hpp"

namespace mabrint::testing {

class DispatchHarness {
public:
    // `labels`: windows created at once; the first one makes the calls.
    explicit DispatchHarness(std::shared_ptr<const commands::CommandTable> table,
                             std::vector<std::string> labels = {"main"}, unsigned workers = 2) {
        auto fake = std::make_unique<desktop::FakeWindowHost>();
        host = fake.get();
        auto caps = desktop::Capabilities::from_json(nlohmann::json::parse(R"({"grants": []})"));
        app = std::make_unique<desktop::App>(std::move(fake), std::make_shared<desktop::Runtime>(workers, 2),
                                             std::move(caps).value());
        dispatcher = std::make_unique<commands::Dispatcher>(*app, std::move(table));
        app->set_invoke_handler([this](desktop::Invoke& call) { return dispatcher->handle(call); });
        for (const auto& label : labels) {
            desktop::WindowSpec spec;
            spec.label = label;
            spec.title = "Mabrint";
            EXPECT_TRUE(host->create_window(spec));
        }
        caller = labels.front();
    }

    // Sends one call from `from` (the first window by default) and pumps the
    // main loop until its reply arrives (bounded wait).
    Reply call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
               const std::string& from = {}) {
        const std::string label = from.empty() ? caller : from;
        const std::uint64_t id = next_id++;
        host->page_message(label, invoke_text(id, command, args));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            host->drain();
            for (const auto& reply : replies(*host, label))
                if (reply.id == id) return reply;
            std::this_thread::yield();
        }
        ADD_FAILURE() << command << " got no reply";
        return {id, false, nlohmann::json("no reply")};
    }

    desktop::FakeWindowHost* host = nullptr;
    std::unique_ptr<desktop::App> app;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    std::string caller;

private:
    std::uint64_t next_id = 1;
};

// A table with the commands `register_fn` adds.
inline std::shared_ptr<commands::CommandTable> table_of(const std::function<void(commands::CommandTable&)>& register_fn) {
    auto table = std::make_shared<commands::CommandTable>();
    register_fn(*table);
    return table;
}

}  // namespace mabrint::testing
