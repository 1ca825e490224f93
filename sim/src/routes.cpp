// The two HTTP faces of the simulator: the broker-configuration document and
// the control interface that tests use to steer the cluster servers.
#include <charconv>
#include <cstdio>

#include "server_impl.hpp"

namespace mabrint::sim {

using nlohmann::json;

namespace {

// Answers HTTP requests from the state in SimCore: route_config builds the broker list with the
// ports the clusters are bound to, and route_control reads or changes the running simulator. In
// route_control, the paths that can be read come first and check their own methods. Whatever is
// left must be a POST whose body is a JSON object with cluster 1 or 2; that check runs before the
// path is matched, so an unknown path with a bad body gets 400, not 404. The remaining actions
// either go to the matching sessions or change settings of the whole cluster.
struct Target {
    std::string path;
    std::map<std::string, std::string> query;
};

// Splits at the first '?': "/control/received?cluster=1&since=5" gives the path
// "/control/received" and the pairs cluster=1 and since=5. Percent escapes are kept as they are,
// and a repeated key keeps its last value.
Target split_target(const std::string& target) {
    Target t;
    auto q = target.find('?');
    t.path = target.substr(0, q);
    if (q == std::string::npos) return t;
    std::string rest = target.substr(q + 1);
    std::size_t pos = 0;
    // With a trailing '&', pos equals the size; the substr is still valid there and gives an empty
    // pair, which is skipped before the loop breaks.
    while (pos <= rest.size()) {
        auto amp = rest.find('&', pos);
        std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = pair.find('=');
        // A key without '=' is stored with an empty value, so count() still finds it.
        if (!pair.empty()) t.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return t;
}

// The whole text must be one decimal number: "-3" passes, while "12x", "+3" and the empty text
// give nullopt.
std::optional<std::int64_t> parse_int(const std::string& text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

HttpReply bad_request(const std::string& text) { return json_reply(400, {{"error", text}}); }

HttpReply ok_reply(json body = json::object()) { return json_reply(200, body); }

// Takes seconds since midnight: 34215 gives 9 hours, 570 % 60 = 30 minutes and 15 seconds, so
// "09:30:15".
std::string clock_text(int seconds) {
    char text[16];  // wide enough for any int, so no truncation warning
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// A plain dump() throws on text that is not valid UTF-8; this one puts the replacement character
// in its place, so the reply can still be built.
std::string dump_safe(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

HttpReply SimCore::route_config(const std::string& method, const std::string& target) const {
    if (method != "GET" || split_target(target).path != "/security.json") return json_reply(404, {{"error", "not found"}});
    json brokers = json::array();
    for (const auto& b : world.scenario().brokers) {
        json sites = json::array();
        for (const auto& site : b.sites) {
            // A port set on the site itself wins; otherwise cluster 2 gets its bound port and any
            // other cluster number gets that of cluster 1.
            int port = site.port ? *site.port : site.cluster == 2 ? ports.cluster2 : ports.cluster1;
            sites.push_back({{"name", site.name}, {"ip", "127.0.0.1"}, {"port", port}, {"cluster", site.cluster}});
        }
        brokers.push_back({{"id", b.id}, {"name", b.name}, {"sites", std::move(sites)}});
    }
    return ok_reply(brokers);
}

// In the branches after the shared body check, the fields are validated before a session or
// cluster is touched, so a 400 from them means nothing was changed.
HttpReply SimCore::route_control(const std::string& method, const std::string& target,
                                         const std::string& body) {
    Target t = split_target(target);

    if (t.path == "/control/connections" && method == "GET") {
        json list = json::array();
        for (const auto& [id, s] : sessions) {
            list.push_back({{"connection", id},
                            {"cluster", s->state.cluster},
                            {"encrypted", s->state.cipher != nullptr},
                            {"username", s->state.account ? json(s->state.account->username) : json()},
                            {"sends", s->send_figures()}});
        }
        return ok_reply(list);
    }
    if (t.path == "/control/received") {
        if (method == "DELETE") {
            // received_seq is not reset, so a `since` value that a test noted earlier does not
            // start matching new entries wrongly.
            received.clear();
            return ok_reply();
        }
        if (method != "GET") return json_reply(405, {{"error", "GET or DELETE"}});
        std::optional<std::int64_t> cluster_filter, since;
        if (t.query.count("cluster")) cluster_filter = parse_int(t.query["cluster"]);
        if (t.query.count("since")) since = parse_int(t.query["since"]);
        // A filter that is absent lets everything through, but one that is present and not an
        // integer is an error; "since=" counts as present.
        if ((t.query.count("cluster") && !cluster_filter) || (t.query.count("since") && !since))
            return bad_request("cluster and since are integers");
        json list = json::array();
        for (const auto& e : received) {
            if (cluster_filter && e["cluster"] != *cluster_filter) continue;
            // Strictly greater: since=7 skips entry 7 and returns entry 8, so the number of the
            // last entry seen can be passed as it is.
            if (since && e["seq"].get<std::int64_t>() <= *since) continue;
            list.push_back(e);
        }
        return {200, dump_safe(json{{"entries", std::move(list)}, {"last", received_seq}})};
    }

    if (t.path == "/control/logins") {
        if (method == "DELETE") {
            logins.clear();
            return ok_reply();
        }
        if (method != "GET") return json_reply(405, {{"error", "GET or DELETE"}});
        return {200, dump_safe(json(logins))};
    }
    if (t.path == "/control/algo-clock") {
        // A reference into the world, so a POST changes the running clock and the reply below
        // shows the values after the change.
        AlgoClockSpec& clock = world.algo_clock();
        if (method == "POST") {
            json req = json::parse(body, nullptr, false);
            if (auto ok = read_algo_clock(req, clock); !ok) return bad_request(ok.error());
        } else if (method != "GET") {
            return json_reply(405, {{"error", "GET or POST"}});
        }
        return ok_reply({{"time", clock_text(clock.time)}, {"speed", clock.speed}, {"slices", clock.slices}});
    }

    if (method != "POST") return json_reply(404, {{"error", "not found"}});
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line turns into a 400.
    json req = json::parse(body, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return bad_request("the body must be a JSON object");
    auto cluster_it = req.find("cluster");
    if (cluster_it == req.end() || !cluster_it->is_number_integer() || (*cluster_it != 1 && *cluster_it != 2))
        return bad_request("cluster must be 1 or 2");
    int cluster_no = cluster_it->get<int>();
    std::optional<std::uint64_t> only;
    if (auto c = req.find("connection"); c != req.end()) {
        // The parser stores whole numbers from 0 up as unsigned, so negative numbers and fractions
        // are refused here.
        if (!c->is_number_unsigned()) return bad_request("connection must be a connection number");
        only = c->get<std::uint64_t>();
    }
    // Copies the shared pointers, so an action that makes a session leave `sessions` neither
    // upsets the caller's loop nor destroys the session under it. A connection number that matches
    // nothing in this cluster gives an empty list, and the reply is then 200 with a count of 0.
    auto targets = [&] {
        std::vector<std::shared_ptr<Session>> out;
        for (const auto& [id, s] : sessions)
            if (s->state.cluster == cluster_no && (!only || *only == id)) out.push_back(s);
        return out;
    };
    // A missing field and one that is not a string both give nullopt; callers that must tell them
    // apart also ask req.contains.
    auto text_field = [&](const char* key) -> std::optional<std::string> {
        auto it = req.find(key);
        if (it == req.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };

    if (t.path == "/control/push") {
        auto cmd = text_field("cmd");
        if (!cmd || !req.contains("data")) return bad_request("push needs cmd and data");
        std::int64_t count = 1;
        if (req.contains("count")) {
            if (!req["count"].is_number_integer() || req["count"] < 1 || req["count"] > 1000000)
                return bad_request("count must be 1 to 1000000");
            count = req["count"].get<std::int64_t>();
        }
        // The text is built once and sent `count` times to each session. "sent" counts sessions,
        // not messages: 3 sessions with count 5 get 15 sends and the reply says 3.
        std::string text = push_text(*cmd, req["data"]);
        auto list = targets();
        for (auto& s : list)
            for (std::int64_t i = 0; i < count; ++i) s->send(text);
        return ok_reply({{"sent", list.size()}});
    }
    if (t.path == "/control/push-error") {
        auto cmd = text_field("cmd");
        auto msg = text_field("errorMsg");
        if (!cmd || !msg || msg->empty()) return bad_request("push-error needs cmd and a non-empty errorMsg");
        auto list = targets();
        for (auto& s : list) s->send(push_error_text(*cmd, *msg));
        return ok_reply({{"sent", list.size()}});
    }
    if (t.path == "/control/next-reply") {
        auto cmd = text_field("cmd");
        if (!cmd) return bad_request("next-reply needs cmd");
        ReplyRule rule;
        rule.error = text_field("errorMsg");
        // errorMsg is optional here, so contains() is needed to refuse a wrong type instead of
        // treating it as not given.
        if (req.contains("errorMsg") && (!rule.error || rule.error->empty()))
            return bad_request("errorMsg must be a non-empty text");
        if (req.contains("delayMs")) {
            if (!req["delayMs"].is_number_integer() || req["delayMs"] < 0 || req["delayMs"] > 600000)
                return bad_request("delayMs must be 0 to 600000");
            rule.delay = std::chrono::milliseconds(req["delayMs"].get<std::int64_t>());
        }
        // A delayMs of 0 on its own would make a rule without effect and is refused; together with
        // errorMsg it is accepted.
        if (!rule.error && rule.delay.count() == 0) return bad_request("next-reply needs errorMsg or delayMs");
        // Rules are queued per command name for the whole cluster, so posting twice adds two. A
        // `connection` in the body does not narrow this.
        cluster(cluster_no).next_replies[*cmd].push_back(rule);
        return ok_reply();
    }
    if (t.path == "/control/handshake-delay") {
        auto delay = req.find("delayMs");
        if (delay == req.end() || !delay->is_number_integer() || *delay < 1 || *delay > 600000)
            return bad_request("delayMs must be 1 to 600000");
        // Adds one more delay to the cluster's list; earlier ones stay.
        cluster(cluster_no).handshake_delays.emplace_back(delay->get<std::int64_t>());
        return ok_reply();
    }
    if (t.path == "/control/ping") {
        if (!req.contains("enabled") || !req["enabled"].is_boolean()) return bad_request("ping needs enabled");
        cluster(cluster_no).pinging = req["enabled"].get<bool>();
        return ok_reply();
    }
    if (t.path == "/control/close") {
        std::int64_t code = 1000;
        if (req.contains("code")) {
            if (!req["code"].is_number_integer()) return bad_request("code must be an integer");
            code = req["code"].get<std::int64_t>();
            // Codes a close frame may carry (RFC 6455 section 7.4).
            bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                            (code >= 3000 && code <= 4999);
            // Also keeps the cast to 16 bits below exact: 66536 would otherwise wrap round to
            // 1000.
            if (!sendable) return bad_request("code cannot be sent in a close frame");
        }
        // A reason that is missing or not a string becomes the empty text, without an error.
        std::string reason = text_field("reason").value_or("");
        // A control frame holds at most 125 bytes and the code takes 2. size() counts bytes, so
        // characters outside ASCII use up more than one.
        if (reason.size() > 123) return bad_request("reason must fit a close frame (123 bytes)");
        auto list = targets();
        for (auto& s : list) s->send_close(static_cast<std::uint16_t>(code), reason);
        return ok_reply({{"closed", list.size()}});
    }
    if (t.path == "/control/hold-reads") {
        if (!req.contains("held") || !req["held"].is_boolean()) return bad_request("hold-reads needs held");
        auto list = targets();
        for (auto& s : list) s->hold_reads(req["held"].get<bool>());
        return ok_reply({{"connections", list.size()}});
    }
    if (t.path == "/control/drop") {
        auto list = targets();
        for (auto& s : list) s->drop();
        return ok_reply({{"dropped", list.size()}});
    }
    // Reached only by a POST with a valid body and cluster whose path matched nothing above.
    return json_reply(404, {{"error", "not found"}});
}

}  // namespace mabrint::sim
