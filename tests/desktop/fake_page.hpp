#pragma once
// Reads back what the native side sent to a fake window's page.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/fake_window_host.hpp"

namespace mabrint::testing {

struct Reply {
    std::uint64_t id;
    bool ok;
    nlohmann::json value;
};

inline std::vector<Reply> replies(desktop::FakeWindowHost& host, const std::string& label) {
    std::vector<Reply> out;
    const std::string prefix = "window.__mabrint__._reply(";
    // A long reply: its value handed to a function as `text`.
    const std::string with_text = "(function (text) {" + prefix;
    for (const auto& s : host.window(label)->scripts) {
        if (s.rfind(with_text, 0) == 0) {
            const auto body_end = s.find("})(");
            const auto head = s.substr(with_text.size(), body_end - with_text.size());
            auto c1 = head.find(',');
            auto c2 = head.find(',', c1 + 1);
            const auto text = nlohmann::json::parse(s.substr(body_end + 3, s.size() - body_end - 5)).get<std::string>();
            out.push_back({std::stoull(head.substr(0, c1)), head.substr(c1 + 1, c2 - c1 - 1) == "true",
                           nlohmann::json::parse(text)});
            continue;
        }
        // A long reply as one call with [id, ok, value].
        const std::string whole = "window.__mabrint__._replyWhole(";
        if (s.rfind(whole, 0) == 0) {
            auto list = nlohmann::json::parse(s.substr(whole.size(), s.size() - whole.size() - 2));
            out.push_back({list[0].get<std::uint64_t>(), list[1].get<bool>(), std::move(list[2])});
            continue;
        }
        if (s.rfind(prefix, 0) != 0) continue;
        auto body = s.substr(prefix.size(), s.size() - prefix.size() - 2);
        auto c1 = body.find(',');
        auto c2 = body.find(',', c1 + 1);
        // The value travels as JSON text in a string literal that is also a JSON string.
        const auto text = nlohmann::json::parse(body.substr(c2 + 1)).get<std::string>();
        out.push_back({std::stoull(body.substr(0, c1)), body.substr(c1 + 1, c2 - c1 - 1) == "true",
                       nlohmann::json::parse(text)});
    }
    return out;
}

// The events one script delivers, flattened in order: [event, payload]. A
// script holds calls of one argument each: runs of events, or one event with
// its payload as JSON text.
inline std::vector<std::pair<std::string, nlohmann::json>> events_in_script(const std::string& s) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    const std::string run = "window.__mabrint__._events(";
    const std::string text = "window.__mabrint__._eventText(";
    if (s.rfind(run, 0) != 0 && s.rfind(text, 0) != 0) return out;
    for (std::size_t at = 0; at < s.size();) {
        const bool is_text = s.compare(at, text.size(), text) == 0;
        const std::size_t from = at + (is_text ? text.size() : run.size());
        // The argument is JSON: read it up to the ");" that closes the call.
        std::size_t end = s.find(");window.__mabrint__._", from);
        if (end == std::string::npos) end = s.size() - 2;
        auto arg = nlohmann::json::parse(s.substr(from, end - from));
        if (is_text)
            out.emplace_back(arg[0].get<std::string>(), nlohmann::json::parse(arg[1].get<std::string>()));
        else
            for (const auto& e : arg) out.emplace_back(e[0].get<std::string>(), e[1]);
        at = end + 2;
    }
    return out;
}

// Events delivered to a window's page, in order.
inline std::vector<std::pair<std::string, nlohmann::json>> events(desktop::FakeWindowHost& host, const std::string& label) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& s : host.window(label)->scripts)
        for (auto& e : events_in_script(s)) out.push_back(std::move(e));
    return out;
}

inline std::string invoke_text(std::uint64_t id, const std::string& cmd, const nlohmann::json& args) {
    return nlohmann::json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

inline std::string listen_text(const std::string& event) {
    return nlohmann::json{{"kind", "listen"}, {"event", event}}.dump();
}

}  // namespace mabrint::testing
