/*
 * Registers the commands that drive the shared WebSocketClient, open and close event feeds, and
 * fetch the securities configuration. Link commands read their arguments, take the managed client
 * and call one link function with it, mostly for a given cluster. The feed commands go to the App
 * instead, and neither they nor fetch_securities need the client. Only ws_connect, ws_request and
 * fetch_securities wait; the other coroutines run straight through on a runtime worker.
 */
#include "commands/link_commands.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "commands/command_table.hpp"
#include "desktop/app.hpp"
#include "link/broker_config.hpp"
#include "link/websocket_client.hpp"

namespace mabrint::commands {

namespace {

using boost::asio::awaitable;
using link::WebSocketClient;
using nlohmann::json;

// Arguments in table order first, then the managed client; the client is
// held by the coroutine frame across its waits.
std::shared_ptr<WebSocketClient> client(CallContext& call) { return call.state<WebSocketClient>("state"); }

// For link functions whose success value is not JSON yet; an error passes through with its text
// unchanged.
template <class T>
Result<json> as_json(Result<T> result) {
    if (!result) return make_error(result.error());
    return json(std::move(result).value());
}

}  // namespace

void register_link_commands(CommandTable& table) {
    // The link's events to the calling window go to a feed its push worker
    // pulls over the page scheme (see desktop/event_feed.hpp); the token
    // names the feed in the pulls.
    table.add_sync("push_feed_open", [](CallContext& call) -> Result<json> {
        std::set<std::string> events;
        for (auto& name : call.args().text_list("events")) {
            // Searching back from position 0 can match only at the start, so this is a prefix
            // test: "ws_x" passes, while "login-ready" or "my_ws_x" rejects the whole call before
            // a feed is opened.
            if (name.rfind("ws_", 0) != 0) return make_error("not a link event: " + name);
            // The set folds duplicates, so a name listed twice is subscribed once. The move comes
            // after the check because the error text still needs the name.
            events.insert(std::move(name));
        }
        if (events.empty()) return make_error("no events for the feed");
        return json(call.app().open_feed(call.window_label(), std::move(events)));
    });
    table.add_sync("push_feed_close", [](CallContext& call) -> Result<json> {
        // Read before the token, so if both are bad the rejection is about this one. A missing
        // value counts as 0.
        const auto taken = call.args().optional_unsigned("taken");
        return json(call.app().close_feed(call.args().text("token"), taken.value_or(0)));
    });
    table.add_async("ws_connect", [](CallContext& call) -> awaitable<Result<json>> {
        auto url = call.args().text("url");
        const auto cluster = call.args().integer("cluster");
        // The local shared_ptr keeps the client alive while the connect is suspended, since
        // ws_connect receives only a reference.
        auto link = client(call);
        co_return as_json(co_await link::ws_connect(*link, call.emitter(), std::move(url), cluster));
    });
    table.add_async("ws_request", [](CallContext& call) -> awaitable<Result<json>> {
        auto cmd = call.args().text("cmd");
        auto data = call.args().json("data");
        const auto cluster = call.args().integer("cluster");
        auto link = client(call);
        co_return co_await link::ws_request(*link, std::move(cmd), std::move(data), cluster);
    });
    table.add_async("ws_disconnect", [](CallContext& call) -> awaitable<Result<json>> {
        const auto cluster = call.args().integer("cluster");
        // The temporary shared_ptr lives to the end of this statement, which is enough because
        // nothing is awaited in it.
        co_return link::ws_disconnect(*client(call), cluster);
    });
    table.add_async("ws_disconnect_all", [](CallContext& call) -> awaitable<Result<json>> {
        co_return link::ws_disconnect_all(*client(call));
    });
    table.add_async("ws_is_connected", [](CallContext& call) -> awaitable<Result<json>> {
        const auto cluster = call.args().integer("cluster");
        co_return as_json(link::ws_is_connected(*client(call), cluster));
    });
    table.add_async("ws_get_pending_requests_count", [](CallContext& call) -> awaitable<Result<json>> {
        const auto cluster = call.args().integer("cluster");
        co_return as_json(link::ws_get_pending_requests_count(*client(call), cluster));
    });
    table.add_async("ws_set_cipher_key", [](CallContext& call) -> awaitable<Result<json>> {
        const auto key_bytes = call.args().byte_list("keyBytes");
        const auto cluster = call.args().integer("cluster");
        // The key and cluster are read in their own statements because the order in which function
        // arguments are evaluated is not fixed; this way a bad key is always reported before a bad
        // cluster.
        co_return link::ws_set_cipher_key(*client(call), key_bytes, cluster);
    });
    table.add_async("ws_clear_cipher_key", [](CallContext& call) -> awaitable<Result<json>> {
        const auto cluster = call.args().integer("cluster");
        co_return link::ws_clear_cipher_key(*client(call), cluster);
    });
    table.add_async("ws_set_session", [](CallContext& call) -> awaitable<Result<json>> {
        auto session = call.args().text("session");
        const auto cluster = call.args().integer("cluster");
        co_return link::ws_set_session(*client(call), std::move(session), cluster);
    });
    table.add_async("ws_clear_session", [](CallContext& call) -> awaitable<Result<json>> {
        const auto cluster = call.args().integer("cluster");
        co_return link::ws_clear_session(*client(call), cluster);
    });
    table.add_async("ws_generate_random", [](CallContext&) -> awaitable<Result<json>> {
        // Takes neither arguments nor the client, so it can answer before a client is managed.
        co_return json(link::ws_generate_random());
    });
    table.add_async("fetch_securities", [](CallContext& call) -> awaitable<Result<json>> {
        auto url = call.args().text("url");
        // The pool is handed to the link function, which is awaited here, so the request does not
        // depend on the client's state.
        co_return co_await link::fetch_securities_on(call.blocking_pool(), std::move(url));
    });
}

}  // namespace mabrint::commands
