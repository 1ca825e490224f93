/*
 * Runs the simulator's network side on one io_context: WebSocket sessions for two clusters, two
 * HTTP listeners and a periodic task for the algorithms. A frame read by Session::run goes to
 * SimCore::on_frame, which decrypts, parses and records it; execute then runs the command and
 * queues the reply, which the session's writer sends. The tasks share the SimCore state without
 * locks, so a single thread has to run the context. Simulator::start binds the ports and queues
 * the tasks, run drives them until stop posts the shutdown.
 */
#include "server_impl.hpp"

#include <ctime>
#include <iostream>

#include <boost/beast/http.hpp>

namespace mabrint::sim {

namespace http = beast::http;
using nlohmann::json;

namespace {
// Makes awaited operations return their error code in a tuple instead of throwing, so a closed
// socket or cancelled timer is handled by the loop that waited.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A task that fails by exception ends alone; the reason goes to stderr so
// that a broken scenario or a bug is visible in the test output.
void report_failure(std::exception_ptr e) {
    // The handler is also called when a task ends normally, then with a null pointer.
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::cerr << "mabrint-sim: task failed: " << ex.what() << std::endl;
    }
}

// Lets the JSON library add the quotes and escapes, so a quotation mark or line break in an error
// text cannot break the hand-built frames below.
std::string quoted(const std::string& text) { return json(text).dump(); }
}  // namespace

json SimPorts::to_json() const {
    return {{"config", config}, {"cluster1", cluster1}, {"cluster2", cluster2}, {"control", control}};
}

HttpReply json_reply(unsigned status, const json& body) { return {status, body.dump()}; }

// Put together by hand to keep the order id, cmd, data, as a json object would sort its keys. The
// id is left out when null, and exactly one of data and errorMsg appears: id 7 with an empty
// result gives {"id":7,"cmd":"03","data":{}}.
std::string reply_text(const json& id, const std::string& cmd, const Result<json>& outcome) {
    std::string out = "{";
    if (!id.is_null()) out += "\"id\":" + id.dump() + ",";
    out += "\"cmd\":" + quoted(cmd) + ",";
    if (outcome.ok()) out += "\"data\":" + outcome.value().dump();
    else out += "\"errorMsg\":" + quoted(outcome.error());
    return out + "}";
}

std::string push_text(const std::string& cmd, const json& data) {
    return "{\"cmd\":" + quoted(cmd) + ",\"data\":" + data.dump() + "}";
}

std::string push_error_text(const std::string& cmd, const std::string& error_msg) {
    return "{\"cmd\":" + quoted(cmd) + ",\"errorMsg\":" + quoted(error_msg) + "}";
}

// ---- one WebSocket connection ----------------------------------------------

Session::Session(SimCore& sim, tcp::socket socket, int cluster, std::uint64_t id)
    : sim_(sim), ws_(std::move(socket)), id_(id), wake_(sim.ioc), ping_timer_(sim.ioc) {
    state.cluster = cluster;
    // The timer serves as a wake-up signal: it is set never to expire, and enqueue() and finish()
    // cancel it to rouse the writer.
    wake_.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<void> Session::run() {
    // Holds the session alive while this coroutine runs, even after it has left the session table.
    auto self = shared_from_this();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::chrono::seconds(30);
    limits.idle_timeout = websocket::stream_base::none();  // liveness is the client's business
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    // Started before the accept, since the handshake answer already passes through this layer.
    asio::co_spawn(
        sim_.ioc, [self]() -> asio::awaitable<void> { co_await self->ws_.next_layer().flush_loop(); },
        report_failure);
    // Each connection uses up one queued delay. With a single entry of 500 ms, the next client
    // waits that long for its handshake and the one after it does not wait.
    if (auto& delays = sim_.cluster(state.cluster).handshake_delays; !delays.empty()) {
        asio::steady_timer late(sim_.ioc, delays.front());
        delays.pop_front();
        co_await late.async_wait(use_tuple);
    }
    auto [ec] = co_await ws_.async_accept(use_tuple);
    if (ec) {
        finish();
        co_return;
    }
    ws_.binary(true);
    // Started only after the handshake, because no WebSocket frame may be sent before it is
    // complete.
    asio::co_spawn(sim_.ioc, writer(), report_failure);
    asio::co_spawn(sim_.ioc, pinger(), report_failure);
    beast::flat_buffer buffer;
    while (open_) {
        auto [rec, n] = co_await ws_.async_read(buffer, use_tuple);
        if (rec) break;
        std::string bytes = beast::buffers_to_string(buffer.data());
        // The buffer has to be emptied, or the next read would append its message to this one.
        buffer.consume(buffer.size());
        // Called directly, without a suspension, so the frames of a connection are handled in the
        // order they arrive.
        sim_.on_frame(self, ws_.got_binary(), std::move(bytes));
    }
    finish();
}

// May be called more than once, as drop() calls it and the read that then fails in run() leads
// here again; the open_ flag lets only the first call act. Cancelling the timers wakes the writer
// and the pinger, which see the flag and end.
void Session::finish() {
    if (!open_) return;
    open_ = false;
    wake_.cancel();
    ping_timer_.cancel();
    ws_.next_layer().stop();
    sim_.forget(id_);
}

namespace {
double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

// Joins two levels: messages counted by the session and writes counted by the stream below it. As
// frames are gathered, socketWrites need not match messagesQueued, which leaves out pings and
// closes.
json Session::send_figures() const {
    const auto& f = ws_.next_layer().figures();
    return {{"messagesQueued", messages_queued_}, {"lastQueuedAtMs", last_queued_ms_},
            {"lastWrittenAtMs", last_written_ms_}, {"socketWrites", f.socket_writes}, {"bytes", f.bytes},
            {"mostPendingBytes", f.most_pending}, {"writingMs", f.writing_ms},
            {"lastSentAtMs", f.last_write_done_ms}, {"queued", queue_.size()}};
}

void Session::enqueue(Out out) {
    // Whatever comes after a queued close is dropped silently, since no data may follow a close
    // frame.
    if (!open_ || close_queued_) return;
    if (out.kind == Out::Close) close_queued_ = true;
    if (out.kind == Out::Message) {
        messages_queued_ += 1;
        last_queued_ms_ = wall_ms();
    }
    queue_.push_back(std::move(out));
    wake_.cancel();
}

// Encrypts when the message is queued, not when it is written, so messages already waiting keep
// the key that was in force at that moment. execute() relies on this when it changes keys.
void Session::send(const std::string& plain) {
    if (state.cipher) enqueue({Out::Message, state.cipher->encrypt(plain)});
    else enqueue({Out::Message, plain});
}

void Session::send_ping() { enqueue({Out::Ping, {}}); }

void Session::send_close(std::uint16_t code, std::string reason) { enqueue({Out::Close, std::move(reason), code}); }

void Session::hold_reads(bool held) { ws_.next_layer().pause_reads(held); }

// Cuts the connection without a close frame and without sending what is still queued. Errors are
// ignored because the peer may already have gone.
void Session::drop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    finish();
}

// The one place that writes frames after the handshake. The WebSocket stream allows one write at a
// time, so messages, pings and closes all pass through the queue.
asio::awaitable<void> Session::writer() {
    auto self = shared_from_this();
    // Frames queued together leave together: the stream holds them until
    // the queue is empty (see GatheringStream).
    struct Hold {
        GatheringStream& stream;
        // Makes on() and off() repeatable, so each hold is matched by one release, also through
        // the destructor when the loop ends on an error.
        bool held = false;
        void on() {
            if (!held) stream.hold();
            held = true;
        }
        void off() {
            if (held) stream.release();
            held = false;
        }
        ~Hold() { off(); }
    } hold{ws_.next_layer()};
    while (open_) {
        if (queue_.empty()) {
            // Must come before the sleep, or the gathered frames would stay held until something
            // else is queued. Nothing suspends between the empty test and the wait, so a wake-up
            // cannot slip in between and be lost.
            hold.off();
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(use_tuple);
            continue;
        }
        Out out = std::move(queue_.front());
        queue_.pop_front();
        beast::error_code ec;
        switch (out.kind) {
            case Out::Message:
                hold.on();
                std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(out.payload), use_tuple);
                last_written_ms_ = wall_ms();
                break;
            case Out::Ping:
                // Gathering ends first, so the ping and the frames before it are not held back for
                // later messages.
                hold.off();
                std::tie(ec) = co_await ws_.async_ping({}, use_tuple);
                break;
            case Out::Close:
                hold.off();
                std::tie(ec) = co_await ws_.async_close(
                    websocket::close_reason(static_cast<websocket::close_code>(out.code), out.payload), use_tuple);
                // A close is the last frame, so the writer ends here whatever the result.
                co_return;
        }
        // Ends the writer alone; the clean-up in finish() is left to run() and drop().
        if (ec) co_return;
    }
}

asio::awaitable<void> Session::pinger() {
    auto self = shared_from_this();
    while (open_) {
        ping_timer_.expires_after(sim_.options.ping_interval);
        auto [ec] = co_await ping_timer_.async_wait(use_tuple);
        if (ec || !open_) co_return;
        // The flag is looked at on each tick and the loop goes on either way, so pings can be
        // switched off and on while connected.
        if (sim_.cluster(state.cluster).pinging) send_ping();
    }
}

// ---- requests ----------------------------------------------------------------

SimCore::SimCore(World w, SimOptions o)
    : world(std::move(w)), options(o), commands(make_command_table()) {}

void SimCore::record(int cluster, std::uint64_t connection, json entry) {
    // The number goes on counting when old entries are discarded, so it still identifies an entry
    // after the list has been trimmed.
    entry["seq"] = ++received_seq;
    entry["cluster"] = cluster;
    entry["connection"] = connection;
    received.push_back(std::move(entry));
    // Bounded, so a long demo run does not grow without end.
    while (received.size() > 100000) received.pop_front();
}

void SimCore::on_frame(const std::shared_ptr<Session>& s, bool binary, std::string bytes) {
    int cluster_no = s->state.cluster;
    // Frames that are text, cannot be decrypted or are malformed are recorded and get no reply.
    if (!binary) {
        record(cluster_no, s->id(), {{"kind", "text"}, {"text", std::move(bytes)}});
        return;
    }
    if (s->state.cipher) {
        auto plain = s->state.cipher->decrypt(bytes);
        if (!plain) {
            record(cluster_no, s->id(), {{"kind", "undecryptable"}, {"error", plain.error()}, {"length", bytes.size()}});
            return;
        }
        bytes = std::move(*plain);
    }
    json msg = json::parse(bytes, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
        record(cluster_no, s->id(), {{"kind", "malformed"}, {"length", bytes.size()}});
        return;
    }
    // A missing id becomes null, which makes reply_text leave the field out.
    json id = msg.contains("id") ? msg["id"] : json();
    std::string cmd = msg["cmd"].get<std::string>();
    json data = msg.contains("data") ? msg["data"] : json();
    // Recorded before a reply rule is applied, so requests that are delayed or answered with a
    // forced error are listed too.
    record(cluster_no, s->id(), {{"kind", "request"}, {"id", id}, {"cmd", cmd}, {"data", masked(data)}});

    ReplyRule rule;
    // Rules are kept per cluster and command, and each request uses up one. With none queued, the
    // default rule leaves the request to execute().
    auto& queue = cluster(cluster_no).next_replies[cmd];
    if (!queue.empty()) {
        rule = queue.front();
        queue.pop_front();
    }
    if (rule.delay.count() <= 0) {
        execute(s, id, cmd, data, rule.error);
        return;
    }
    // The copies and the shared pointer keep the request usable during the wait. Reading goes on
    // meanwhile, so a later request without a delay can be answered before this one.
    asio::co_spawn(
        ioc,
        [this, s, id, cmd, data, rule]() -> asio::awaitable<void> {
            asio::steady_timer timer(ioc, rule.delay);
            co_await timer.async_wait(use_tuple);
            // The client may have left during the delay; then the command is not run at all.
            if (s->open()) execute(s, id, cmd, data, rule.error);
        },
        report_failure);
}

// A forced error, an unknown command or a failed session check answers at once and leaves the
// command unrun, so the world is changed only past these steps.
void SimCore::execute(const std::shared_ptr<Session>& s, const json& id, const std::string& cmd,
                              const json& data, const std::optional<std::string>& forced_error) {
    if (forced_error) {
        s->send(reply_text(id, cmd, make_error(*forced_error)));
        return;
    }
    auto it = commands.find(cmd);
    if (it == commands.end()) {
        s->send(reply_text(id, cmd, make_error("不支持的命令: " + cmd)));
        return;
    }
    if (it->second.needs_login) {
        if (auto ok = check_session(s->state, data); !ok) {
            s->send(reply_text(id, cmd, make_error(ok.error())));
            return;
        }
    }
    static const json empty = json::object();
    // Data that is not an object is replaced by an empty one, so the command can look up keys.
    CommandContext ctx{world, s->state, data.is_object() ? data : empty,
                       static_cast<std::int64_t>(std::time(nullptr)), {}, {}};
    auto outcome = it->second.run(ctx);
    day_changed = true;
    if (cmd == "03") {
        logins.push_back({{"cluster", s->state.cluster}, {"connection", s->id()}, {"time", ctx.now},
                          {"accepted", outcome.ok()}, {"data", masked(data)}});
        while (logins.size() > 1000) logins.pop_front();
    }
    // The order matters: the reply is queued under the old key, or in plain, then the new cipher
    // is installed, and the pushes after it already use the new key.
    s->send(reply_text(id, cmd, outcome));
    if (s->state.key_after_reply) {
        s->state.cipher = std::make_unique<Sm4Cipher>(*s->state.key_after_reply);
        s->state.key_after_reply.reset();
    }
    for (const auto& p : ctx.to_session) s->send(push_text(p.cmd, p.data));
    send_to_account(s->state.account, s->state.cluster, ctx.to_account);
}

void SimCore::send_to_account(const AccountSpec* account, int cluster, const std::vector<Push>& pushes) {
    // The null test is essential: sessions without an account hold a null pointer too and would
    // otherwise match. Accounts are compared by address, so sessions of one account must point to
    // the same AccountSpec.
    if (pushes.empty() || !account) return;
    for (const auto& [sid, other] : sessions) {
        if (other->state.cluster != cluster || other->state.account != account) continue;
        for (const auto& p : pushes) other->send(push_text(p.cmd, p.data));
    }
}

// Moves the algorithms on about ten times a second by the time really elapsed: a tick that comes
// after 130 ms passes on 0.13 seconds. The steady clock keeps changes of the system time out of
// this. A closed first acceptor is the sign to end.
asio::awaitable<void> SimCore::algo_loop() {
    asio::steady_timer timer(ioc);
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_after(std::chrono::milliseconds(100));
        auto [ec] = co_await timer.async_wait(use_tuple);
        if (ec || !cluster_acceptors[0].is_open()) co_return;
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        for (const auto& out : advance_algos(world, seconds, static_cast<std::int64_t>(std::time(nullptr)))) {
            day_changed = true;
            send_to_account(out.account, out.cluster, out.pushes);
        }
    }
}

// Takes a copy, so the command still sees the real values. Only top-level fields are masked, and
// absent ones are not added.
json masked(json data) {
    if (!data.is_object()) return data;
    for (const char* secret : {"password", "pubKey"})
        if (data.contains(secret)) data[secret] = "***";
    return data;
}

void SimCore::shutdown() {
    // Comes first, while the sessions and the context are still in place.
    save_day_now();
    beast::error_code ec;
    config_acceptor.close(ec);
    for (auto& a : cluster_acceptors) a.close(ec);
    control_acceptor.close(ec);
    // The copy keeps the loop and the sessions valid while drop() leads to forget().
    auto all = sessions;
    for (auto& [id, s] : all) s->drop();
    // Makes run() return without waiting for coroutines that are still suspended.
    ioc.stop();
}

// ---- HTTP --------------------------------------------------------------------

namespace {
asio::awaitable<void> http_connection(tcp::socket socket, HttpRoute route) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read may already take in bytes of the next request, whereas
    // the request object is new each time.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        // One limit of 60 seconds covers both reading a request and writing its answer, and it is
        // renewed for each request.
        stream.expires_after(std::chrono::seconds(60));
        auto [ec, n] = co_await http::async_read(stream, buffer, req, use_tuple);
        if (ec) break;
        HttpReply reply = route(std::string(req.method_string()), std::string(req.target()), req.body());
        http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
        res.set(http::field::content_type, "application/json; charset=utf-8");
        res.keep_alive(req.keep_alive());
        res.body() = std::move(reply.body);
        // Sets the length header from the body, so it must follow the assignment of the body.
        res.prepare_payload();
        auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
        if (wec || !res.keep_alive()) break;
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> accept_clusters(SimCore& sim, int cluster) {
    auto& acceptor = sim.cluster_acceptors[cluster - 1];
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) {
            // A failed accept is passed over unless the acceptor itself was closed, which is how
            // shutdown() ends this loop.
            if (!acceptor.is_open()) co_return;
            continue;
        }
        auto session = std::make_shared<Session>(sim, std::move(socket), cluster, sim.next_session_id++);
        // Entered in the table before run() is started, so even a session whose handshake fails
        // has an entry to forget.
        sim.sessions[session->id()] = session;
        asio::co_spawn(sim.ioc, session->run(), report_failure);
    }
}

// Each step runs only if those before it succeeded, so the message reports the first failure.
// Binding to the loopback address keeps other machines out.
Result<std::uint16_t> listen(tcp::acceptor& acceptor, std::uint16_t port, const char* what) {
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return make_error(std::string("cannot listen for ") + what + " on 127.0.0.1:" + std::to_string(port) +
                              ": " + ec.message());
    // Asked from the socket because port 0 lets the system choose: the caller then learns the real
    // number.
    return acceptor.local_endpoint().port();
}
}  // namespace

// The acceptor is held by reference and must outlive this task; the route is copied for each
// connection.
asio::awaitable<void> serve_http(tcp::acceptor& acceptor, HttpRoute route) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) {
            if (!acceptor.is_open()) co_return;
            continue;
        }
        asio::co_spawn(acceptor.get_executor(), http_connection(std::move(socket), route), report_failure);
    }
}

// ---- Simulator -----------------------------------------------------------------

Simulator::Simulator(World world, SimOptions options) : impl_(std::make_unique<SimCore>(std::move(world), options)) {}

Simulator::~Simulator() = default;

// Opens the day and binds all four ports before any task is queued, so a failure leaves no task
// behind. Once it returns, clients can already connect and wait in the backlog until run() is
// called.
Result<SimPorts> Simulator::start() {
    SimCore& s = *impl_;
    if (auto ok = s.open_day(); !ok) return make_error(ok.error());
    auto config = listen(s.config_acceptor, s.options.config_port, "the broker configuration");
    if (!config) return make_error(config.error());
    auto c1 = listen(s.cluster_acceptors[0], s.options.cluster1_port, "cluster 1");
    if (!c1) return make_error(c1.error());
    auto c2 = listen(s.cluster_acceptors[1], s.options.cluster2_port, "cluster 2");
    if (!c2) return make_error(c2.error());
    auto control = listen(s.control_acceptor, s.options.control_port, "the control interface");
    if (!control) return make_error(control.error());
    s.ports = {*config, *c1, *c2, *control};
    asio::co_spawn(s.ioc,
                   serve_http(s.config_acceptor,
                              [&s](const std::string& m, const std::string& t, const std::string&) {
                                  return s.route_config(m, t);
                              }),
                   report_failure);
    asio::co_spawn(s.ioc,
                   serve_http(s.control_acceptor,
                              [&s](const std::string& m, const std::string& t, const std::string& b) {
                                  return s.route_control(m, t, b);
                              }),
                   report_failure);
    asio::co_spawn(s.ioc, accept_clusters(s, 1), report_failure);
    asio::co_spawn(s.ioc, accept_clusters(s, 2), report_failure);
    asio::co_spawn(s.ioc, s.algo_loop(), report_failure);
    if (s.day) asio::co_spawn(s.ioc, s.day_saver(), report_failure);
    return s.ports;
}

void Simulator::run() {
    // The guard keeps the context running even with nothing to do, so run() returns only once the
    // context is stopped.
    auto guard = asio::make_work_guard(impl_->ioc);
    impl_->ioc.run();
}

void Simulator::stop() {
    // Posted so that the shutdown runs on the context's own thread. stop() returns before it is
    // done, so the Simulator must live until run() has returned.
    asio::post(impl_->ioc, [impl = impl_.get()] { impl->shutdown(); });
}

}  // namespace mabrint::sim
