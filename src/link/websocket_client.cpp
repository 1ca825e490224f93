/*
 * Keeps one WebSocket connection per cluster number and lets callers send requests over it and
 * await their replies. A connect opens the stream and then starts three coroutines: a writer
 * draining an outgoing channel, a reader that decrypts messages and queues them for handling on a
 * second strand, and a sweeper that expires old requests. A request registers itself in the
 * pending map before its frame is queued, and a response with the same id completes it; other
 * messages become events. Copies of a connection share their state through lockable slots. Abort
 * flags and a generation number keep an older connection from acting on its successor.
 */
#include "link/websocket_client.hpp"

#include <array>
#include <deque>
#include <limits>
#include <random>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/rand.h>
#include <sys/ioctl.h>

#include "base/utf8.hpp"
#include "link/link_marks.hpp"
#include "link/messages.hpp"
#include "link/text_decoding.hpp"
#include "link/ws_url.hpp"

namespace mabrint::link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;
// Awaited operations hand back their error code in a tuple instead of throwing, so the loops below
// can branch on it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The stream is not thread-safe, so reads, writes and closes all run on the strand given here. The
// reader, the writer and posted closes share ownership, which keeps the stream alive until the
// last of them is done.
struct LinkIo {
    explicit LinkIo(const Strand& strand) : ws(strand) {
        // Each message leaves as one frame: servers that read frame by frame
        // would otherwise see a long request cut at 4 KiB.
        ws.auto_fragment(false);
        // A message over this limit makes the read fail, which ends the reader and with it the
        // connection.
        ws.read_message_max(max_incoming_message_bytes);
    }
    websocket::stream<beast::tcp_stream> ws;
};

constexpr const char* connect_timeout_text = "连接超时：WebSocket 连接未在时限内建立";
// Used both for an attempt that was aborted and for one that a later connect of the same cluster
// has overtaken.
constexpr const char* connection_closed_text = "WebSocket connection closed";

Error cluster_not_connected(std::int64_t cluster) {
    return make_error("Cluster " + std::to_string(cluster) + " not connected");
}

// An empty emitter is allowed and simply drops the event.
void emit_event(const EventEmitter& emitter, const char* name, const json& payload) {
    if (!emitter) return;
    try {
        emitter(name, payload);
    } catch (...) {
        // An event that cannot be emitted is passed over; the reader goes on.
    }
}

// Only system errors get their number appended: a refused connection on Linux reads "IO error:
// Connection refused (os error 111)", while a failed name lookup has a category of its own and
// ends after the message.
std::string io_error_text(const boost::system::error_code& ec) {
    std::string text = "IO error: " + ec.message();
    if (ec.category() == boost::system::system_category() || ec.category() == asio::error::get_system_category()) {
        text += " (os error " + std::to_string(ec.value()) + ")";
    }
    return text;
}

// ---- writer ---------------------------------------------------------------

asio::awaitable<void> writer_loop(std::shared_ptr<LinkIo> io, ChannelReceiver receiver, TaskHandle control) {
    const auto& channel = receiver.channel();
    for (;;) {
        // Each pass finds one of three things: a frame to send, an empty queue that may still
        // fill, or an empty queue with no sender left.
        std::optional<OutgoingFrame> message;
        bool closed = false;
        {
            // The lock covers only the look at the queue. It must be released before the awaits
            // below, since a suspended coroutine would block the senders and might resume on
            // another thread.
            std::lock_guard lock(channel->mutex);
            if (!channel->queue.empty()) {
                message = std::move(channel->queue.front());
                channel->queue.pop_front();
            } else if (channel->senders == 0) {
                // Reached only with an empty queue, so frames queued before the last sender went
                // away still go out: with two left, the loop sends both and ends on the third
                // pass, unless it is aborted first.
                closed = true;
            }
        }
        // An abort also discards the frame just taken, before its ticket is claimed.
        if (closed || control->is_aborted()) break;
        if (!message) {
            // A wake-up says only that something changed, be it a new frame, a departed sender or
            // an interrupt, so the loop looks at the queue and the abort flag again.
            co_await channel->async_wait_for_work(asio::use_awaitable);
            continue;
        }
        // A request that has stopped waiting must not reach the server later.
        if (message->ticket && !message->ticket->claim()) continue;
        io->ws.binary(true);
        // The next frame is not taken until this write is complete: Beast allows one write at a
        // time, and the buffer points into the message held by this pass.
        auto [ec, written] = co_await io->ws.async_write(asio::buffer(message->body), use_tuple);
        // A failed write ends this loop without an event; the end of a connection is announced by
        // the reader alone.
        if (ec) break;
    }
}

// ---- reader ---------------------------------------------------------------

struct ReaderContext {
    EventEmitter emitter;
    // The slot is shared rather than the key copied, so a key set or cleared after the connect
    // applies from the next message read.
    std::shared_ptr<Slot<std::optional<CipherKey>>> cipher_key;
    std::shared_ptr<Slot<PendingMap>> pending;
    std::int64_t cluster = 0;
    // Sent along with the disconnect event, so that its receiver can tell which connection of the
    // cluster ended.
    std::uint64_t generation = 0;
    // The same handle that the connection stores for its reader. Once it is aborted, items still
    // in the intake queue produce neither events nor replies.
    TaskHandle control;
    std::shared_ptr<ReaderMarks> marks;  // none unless the marks are on
};

// What the reader took in, in the order it came: a binary message's plain
// text, a text message, a ping or pong, or the end of the connection.
struct Intake {
    enum class Kind { binary, text, heartbeat, ended } kind;
    std::string text;  // the message; for a heartbeat "ping" or "pong"; for the end its reason
    // Stamped only while the marks are on.
    ReaderMarks::Clock::time_point queued_at{};
};

// The second half of the reader: what it took in is parsed, matched with
// its request or handed on as an event on a strand of its own, so the
// socket is read again while the last message is still on its way. One
// drain at a time, in order; the reader posts a drain only when none is
// under way, so a burst goes over in few hand-overs.
class IntakeQueue {
public:
    // This strand is a different one from the socket's, so an item can be handled while the next
    // read is already running.
    IntakeQueue(ReaderContext ctx, asio::any_io_executor strand) : ctx_(std::move(ctx)), strand_(std::move(strand)) {}

    // The caller passes the shared pointer that owns this very queue. The posted drain holds on to
    // it, so the last items are still handled after the reader coroutine has returned.
    void push(std::shared_ptr<IntakeQueue> self, Intake item) {
        if (ctx_.marks) item.queued_at = ReaderMarks::Clock::now();
        {
            // Adding the item and testing the flag happen under one lock: either the running drain
            // will still see the item, or this call posts a new drain.
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            if (draining_) return;
            draining_ = true;
        }
        asio::post(strand_, [self = std::move(self)] { self->drain(); });
    }

private:
    void drain() {
        std::deque<Intake> taken;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // The flag falls under the same lock that found the queue empty. If the lock were
                // released in between, an item pushed at that moment would see a drain under way
                // and be left lying.
                if (items_.empty()) {
                    draining_ = false;
                    return;
                }
                // Takes everything that is waiting in one go, so items are handled without the
                // lock and the reader can keep pushing.
                taken.swap(items_);
            }
            for (auto& item : taken) {
                try {
                    handle(item);
                } catch (...) {
                    // Passed over like an event that cannot be emitted: a
                    // drain that stopped here would leave the queue stuck.
                }
            }
            // The emptied deque goes back into the queue at the next swap; without this, handled
            // items would return and be handled twice.
            taken.clear();
        }
    }

    // Whether the connection was aborted is tested here, at delivery, and not only when the item
    // was queued, so a disconnect also silences what was already waiting. Binary messages make
    // that test in handle_plain.
    void handle(Intake& item) {
        if (ctx_.marks) ctx_.marks->add(ReaderMarks::queued, item.queued_at);
        switch (item.kind) {
            case Intake::Kind::binary:
                handle_plain(std::move(item.text));
                break;
            case Intake::Kind::text:
                if (!ctx_.control->is_aborted()) {
                    emit_event(ctx_.emitter, "ws_message", ws_message_event(ctx_.cluster, item.text));
                }
                break;
            case Intake::Kind::heartbeat:
                if (!ctx_.control->is_aborted()) {
                    emit_event(ctx_.emitter, "ws_heartbeat", ws_heartbeat_event(ctx_.cluster, item.text));
                }
                break;
            case Intake::Kind::ended:
                // A disconnect made on this side aborts the reader first and so causes no event;
                // what gets reported is a connection that ended by itself.
                if (!ctx_.control->is_aborted()) {
                    emit_event(ctx_.emitter, "ws_disconnected",
                               ws_disconnected_event(ctx_.cluster, item.text, ctx_.generation));
                }
                break;
        }
    }

    // Routes one decrypted message: first to the request waiting under its id, then to an error
    // event, then to a push event. A response with id 7 completes request 7 while that is pending;
    // once the request has timed out, the same response finds no entry and goes out as a push. A
    // payload that is not valid UTF-8 is dropped.
    void handle_plain(std::string payload) {
        const ReaderContext& ctx = ctx_;
        auto t = ctx.marks ? ReaderMarks::Clock::now() : ReaderMarks::Clock::time_point{};
        if (!utf8::is_valid(payload)) return;

        auto parsed = parse_ws_response(payload);
        if (ctx.marks) t = ctx.marks->add(ReaderMarks::parse, t);
        if (!parsed) {
            // Not a response, yet a server error still deserves to be seen.
            auto value = parse_json_document(payload);
            if (!value || !value->is_object()) return;
            const auto msg = value->find("errorMsg");
            if (msg == value->end() || !msg->is_string() || msg->get_ref<const std::string&>().empty()) return;
            const auto cmd = value->find("cmd");
            // A missing or non-string command becomes an empty text, so the error is still passed
            // on.
            const std::string cmd_text = cmd != value->end() && cmd->is_string() ? cmd->get<std::string>() : "";
            if (ctx.control->is_aborted()) return;
            emit_event(ctx.emitter, "ws_push_error", ws_push_error_event(ctx.cluster, cmd_text, msg->get<std::string>()));
            return;
        }
        WsResponse& response = parsed.value();
        // An empty error message counts as no error, so such a response still delivers its data.
        const bool has_error = response.error_msg && !response.error_msg->empty();

        if (response.id) {
            // The abort flag has to be read with this lock held. A disconnect aborts the reader
            // before it empties the map, so whoever finds a successor's entries here also sees the
            // flag. If the lock cannot be had, the message goes on as an event.
            if (auto pending = ctx.pending->lock()) {
                // A replaced connection shares this map with its successor, whose
                // ids start at 1 again: its late replies must complete nothing.
                if (ctx.control->is_aborted()) return;
                const auto it = (*pending)->find(*response.id);
                if (it != (*pending)->end()) {
                    // The sender is moved out first because erasing the entry destroys it.
                    ReplySender reply = std::move(it->second.reply);
                    (*pending)->erase(it);
                    if (has_error) {
                        reply.send(make_error(*response.error_msg));
                    } else {
                        // A response without data still completes its request, with a JSON null.
                        reply.send(response.data ? std::move(*response.data) : json(nullptr));
                    }
                    return;
                }
            }
        }
        if (ctx.control->is_aborted()) return;
        if (has_error) {
            emit_event(ctx.emitter, "ws_push_error", ws_push_error_event(ctx.cluster, response.cmd, *response.error_msg));
        } else if (response.data) {
            // A message with neither an error nor data is dropped without an event.
            emit_event(ctx.emitter, "ws_push", ws_push_event(ctx.cluster, response.cmd, *response.data));
            if (ctx.marks) {
                ctx.marks->add(ReaderMarks::hand_off, t);
                ctx.marks->push_handed_off(response.cmd);
            }
        }
    }

    ReaderContext ctx_;
    asio::any_io_executor strand_;
    std::mutex mutex_;
    std::deque<Intake> items_;
    // True from the push that posts a drain until that drain finds the queue empty. Like the
    // items, it is guarded by the mutex.
    bool draining_ = false;
};

// A binary message's plain text with the key set when it was read; none
// when it cannot be decrypted.
std::optional<std::string> plain_text(Slot<std::optional<CipherKey>>& cipher_key, std::string payload) {
    // The key is copied out so that decryption runs without the slot's lock. With no key set, the
    // payload is returned unchanged as plain text.
    std::optional<CipherKey> key;
    if (auto slot = cipher_key.lock()) key = **slot;
    if (!key) return payload;
    auto plain = decrypt_message(payload, *key);
    // The caller skips such a message and goes on reading; one undecryptable message does not end
    // the connection.
    if (!plain) return std::nullopt;
    return std::move(plain.value());
}

// Code 1000 with the reason "bye" gives "连接断开，请重新登录（bye (1000)）".
std::string close_reason_text(const websocket::close_reason& reason) {
    std::string inner;
    if (reason.code == websocket::close_code::none) {
        inner = "no close frame";
    } else {
        inner = std::string(reason.reason.data(), reason.reason.size()) + " (" +
                std::to_string(static_cast<unsigned>(reason.code)) + ")";
    }
    return "连接断开，请重新登录（" + inner + "）";
}

// What the socket holds unread, for the reader's marks.
int unread_bytes(tcp::socket& socket) {
    // A failed query counts as nothing unread, so measuring cannot disturb the reader.
    int unread = 0;
    return ::ioctl(socket.native_handle(), FIONREAD, &unread) == 0 ? unread : 0;
}

asio::awaitable<void> reader_loop(std::shared_ptr<LinkIo> io, ReaderContext ctx, asio::any_io_executor intake_strand) {
    // Stays as it is when the stream ends without a close handshake; the branches below replace it
    // for a proper close and for other errors.
    std::string reason = "连接断开，请重新登录";
    ctx.marks = ReaderMarks::open(ctx.cluster, ctx.generation);
    // The marks, the control and the key slot are copied here because the context is moved into
    // the intake queue just below.
    const auto marks = ctx.marks;
    const TaskHandle control = ctx.control;
    const auto cipher_key = ctx.cipher_key;
    auto intake = std::make_shared<IntakeQueue>(std::move(ctx), std::move(intake_strand));
    // Beast calls this from within a read. It refers to locals of this coroutine, so each way out
    // of the loop below removes it again. Beast answers pings itself, so they are only reported
    // here; a close frame is left out because the read then fails with an error that carries the
    // end.
    io->ws.control_callback([&control, &intake](websocket::frame_type kind, beast::string_view) {
        if (control->is_aborted() || kind == websocket::frame_type::close) return;
        intake->push(intake, {Intake::Kind::heartbeat, kind == websocket::frame_type::ping ? "ping" : "pong"});
    });
    beast::flat_buffer buffer;
    for (;;) {
        // A read appends to the buffer, so without this the previous message would sit in front of
        // the next one.
        buffer.clear();
        auto t = marks ? marks->read_starts(unread_bytes(beast::get_lowest_layer(io->ws).socket()))
                       : ReaderMarks::Clock::time_point{};
        auto [ec, size] = co_await io->ws.async_read(buffer, use_tuple);
        if (marks) t = marks->read_done(t);
        // Tested before the error, because an abort closes the socket and thereby makes the read
        // fail. An intended end then leaves without queueing an ended item.
        if (control->is_aborted()) {
            io->ws.control_callback();
            co_return;
        }
        if (ec) {
            if (ec == websocket::error::closed) {
                reason = close_reason_text(io->ws.reason());
            } else if (ec != asio::error::eof && ec != beast::http::error::end_of_stream) {
                reason = "请检查网络连接";
            }
            break;
        }
        const auto data = buffer.cdata();
        // Copied out because the buffer is reused by the next read while the message may still be
        // waiting in the queue.
        std::string payload(static_cast<const char*>(data.data()), data.size());
        // Text messages go on as they came; only binary ones pass through decryption.
        if (io->ws.got_text()) {
            intake->push(intake, {Intake::Kind::text, std::move(payload)});
        } else if (auto plain = plain_text(*cipher_key, std::move(payload))) {
            if (marks) marks->add(ReaderMarks::decrypt, t);
            intake->push(intake, {Intake::Kind::binary, std::move(*plain)});
        }
    }
    io->ws.control_callback();
    // Queued behind the messages already read, so the disconnect event comes after theirs.
    intake->push(intake, {Intake::Kind::ended, std::move(reason)});
}

// ---- sweeper --------------------------------------------------------------

asio::awaitable<void> request_timeout_loop(std::shared_ptr<Slot<PendingMap>> pending,
                                           std::shared_ptr<asio::steady_timer> timer, LinkTimings timings,
                                           TaskHandle control) {
    // Fixed rate from an immediate first tick; missed ticks come at once.
    auto next = Clock::now();
    // An entry expires at the first sweep that finds it older than the limit, not at the exact
    // moment. With sweeps every 5 s and a limit of 30 s, a request sent at second 1 is 29 s old at
    // second 30 and is kept, then expired at second 35.
    for (;;) {
        timer->expires_at(next);
        co_await timer->async_wait(use_tuple);
        // Cancelling the timer ends the wait early with an error that is not looked at; this flag
        // tells the two cases apart.
        if (control->is_aborted()) co_return;
        if (auto map = pending->lock()) {
            // Repeated under the lock, because a disconnect may have come while this loop waited
            // for it. The abort precedes the emptying of the map, so an old sweeper does not
            // expire the requests of a new connection.
            if (control->is_aborted()) co_return;
            const auto now = Clock::now();
            // The ids are collected first, since erasing inside the range loop would invalidate
            // its iterator. The lock is held throughout, so each id is still found below.
            std::vector<std::uint32_t> expired;
            for (const auto& [id, request] : **map) {
                if (now - request.sent_at > timings.request_timeout) expired.push_back(id);
            }
            for (const auto id : expired) {
                const auto it = (*map)->find(id);
                ReplySender reply = std::move(it->second.reply);
                (*map)->erase(it);
                reply.send(make_error("请求超时"));
            }
        }
        next += timings.sweep_interval;
    }
}

void start_request_timeout_loop(const ClusterConnection& conn, const asio::any_io_executor& executor,
                                const LinkTimings& timings) {
    auto strand = asio::make_strand(executor);
    auto timer = std::make_shared<asio::steady_timer>(strand);
    // An abort can come from any thread while the timer belongs to its strand, so the cancel is
    // posted there.
    auto control = std::make_shared<TaskControl>([strand, timer] { asio::post(strand, [timer] { timer->cancel(); }); });
    asio::co_spawn(strand, request_timeout_loop(conn.pending, timer, timings, control), asio::detached);
    if (auto slot = conn.timeout_handle->lock()) {
        **slot = std::move(control);  // an earlier handle is released, its task left alone
    }
}

// ---- connecting -----------------------------------------------------------

// What a time-out or an abandon must be able to stop while a connect runs.
// Everything in it is touched on its strand only.
struct ConnectAttempt {
    explicit ConnectAttempt(const Strand& strand) : io(std::make_shared<LinkIo>(strand)), resolver(strand), deadline(strand) {}
    // Cancels the lookup and closes the socket, since the caller does not know which step is
    // pending; that step then fails and open_stream returns.
    void stop() {
        resolver.cancel();
        beast::get_lowest_layer(io->ws).close();
    }

    std::shared_ptr<LinkIo> io;
    tcp::resolver resolver;
    asio::steady_timer deadline;
    // Set once open_stream has returned. From then on neither the deadline nor an abandon may
    // close the stream through this attempt.
    bool finished = false;
    // To the pending step a time-out and an abandon look the same; this flag decides which error
    // text is given.
    bool timed_out = false;
};

asio::awaitable<Result<std::shared_ptr<LinkIo>>> open_stream(ConnectAttempt& attempt, const WsUrl& url) {
    const bool ws = url.scheme == "ws";
    const bool wss = url.scheme == "wss";
    // Another scheme without a port is refused before any network use. The rest go on to the
    // lookup and the TCP connect.
    if (!ws && !wss && !url.has_port) co_return make_error("URL error: URL scheme not supported");
    if (url.host.empty()) co_return make_error("URL error: URL scheme not supported");

    auto [resolve_ec, endpoints] = co_await attempt.resolver.async_resolve(url.resolve_host, std::to_string(url.port), use_tuple);
    if (resolve_ec) co_return make_error(io_error_text(resolve_ec));
    if (endpoints.empty()) co_return make_error("IO error: could not resolve to any address");

    const auto& io = attempt.io;
    // Tries the resolved addresses in turn until one accepts.
    auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(io->ws).async_connect(endpoints, use_tuple);
    if (connect_ec) co_return make_error(io_error_text(connect_ec));
    // The scheme is judged only after the TCP connect, so with wss an unreachable host reports its
    // IO error rather than the lack of TLS.
    if (!ws) {
        beast::get_lowest_layer(io->ws).close();
        co_return make_error(wss ? "URL error: TLS support not compiled in" : "URL error: URL scheme not supported");
    }

    // The handshake carries the standard headers only.
    io->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    websocket::response_type response;
    auto [handshake_ec] = co_await io->ws.async_handshake(response, url.host_header(), url.target, use_tuple);
    if (handshake_ec) {
        beast::get_lowest_layer(io->ws).close();
        // The server answered with plain HTTP instead of upgrading, for example "HTTP error: 403
        // Forbidden". A declined upgrade that nevertheless has status 101 falls through to the
        // protocol error.
        if (handshake_ec == websocket::error::upgrade_declined && response.result_int() != 101) {
            co_return make_error("HTTP error: " + std::to_string(response.result_int()) + " " +
                                 std::string(response.reason()));
        }
        // The two named codes serve only to obtain their categories: any error of Beast's
        // WebSocket or HTTP layer counts as a protocol error, and what remains is a socket failure
        // such as a reset.
        if (handshake_ec.category() == make_error_code(websocket::error::upgrade_declined).category() ||
            handshake_ec.category() == make_error_code(beast::http::error::bad_version).category()) {
            co_return make_error("WebSocket protocol error: " + handshake_ec.message());
        }
        co_return make_error(io_error_text(handshake_ec));
    }
    co_return io;
}

// Runs on the attempt's strand; gives up when the deadline passes or the
// attempt is abandoned, whichever step it is in.
asio::awaitable<std::optional<Result<std::shared_ptr<LinkIo>>>> open_stream_in_time(
    std::shared_ptr<ConnectAttempt> attempt, WsUrl url, TaskHandle control, Clock::duration limit) {
    attempt->deadline.expires_after(limit);
    // The handler shares ownership of the attempt, so the attempt outlives the wait. Cancelling
    // delivers an error here; the finished flag covers a timer that had already expired while its
    // handler was still queued.
    attempt->deadline.async_wait([attempt](const boost::system::error_code& ec) {
        if (ec || attempt->finished) return;
        attempt->timed_out = true;
        attempt->stop();
    });
    if (control->is_aborted()) attempt->stop();
    auto opened = co_await open_stream(*attempt, url);
    attempt->finished = true;
    attempt->deadline.cancel();
    // Tested even when opening succeeded, since the abort or the deadline may have struck during
    // the last step; the stream is then closed and not handed out.
    if (control->is_aborted() || attempt->timed_out) {
        attempt->stop();
        co_return make_error(attempt->timed_out ? connect_timeout_text : connection_closed_text);
    }
    co_return opened;
}

}  // namespace

// ---- ClusterConnection ----------------------------------------------------

ClusterConnection ClusterConnection::make() {
    ClusterConnection c;
    c.connected = std::make_shared<Slot<bool>>(false);
    c.sender = std::make_shared<Slot<std::optional<ChannelSender>>>();
    c.next_request_id = std::make_shared<Slot<std::uint32_t>>(1u);
    c.generation = std::make_shared<Slot<std::uint64_t>>(0u);
    c.pending = std::make_shared<Slot<PendingMap>>();
    c.cipher_key = std::make_shared<Slot<std::optional<CipherKey>>>();
    c.session = std::make_shared<Slot<std::optional<std::string>>>();
    c.writer_handle = std::make_shared<Slot<std::optional<TaskHandle>>>();
    c.reader_handle = std::make_shared<Slot<std::optional<TaskHandle>>>();
    c.timeout_handle = std::make_shared<Slot<std::optional<TaskHandle>>>();
    c.attempt_handle = std::make_shared<Slot<std::optional<TaskHandle>>>();
    c.connect_phase = std::make_shared<std::mutex>();
    return c;
}

// Waits for a connect that is resetting the entry or installing its tasks, so a disconnect sees
// either none of its tasks or all of them.
bool ClusterConnection::disconnect() const {
    std::lock_guard phase(*connect_phase);
    return disconnect_in_phase();
}

// The caller must hold connect_phase; the mutex is not recursive, which is why connect calls this
// and not disconnect. New requests are shut out first, then the tasks are aborted, and only then
// are the waiting requests answered, as the reader and the sweeper rely on that order. A second
// call finds the slots empty and returns false.
bool ClusterConnection::disconnect_in_phase() const {
    bool was_connected = false;
    if (auto slot = connected->lock()) {
        was_connected = **slot;
        **slot = false;
    }
    if (auto slot = sender->lock()) (*slot)->reset();
    for (const auto* handle_slot : {&attempt_handle, &writer_handle, &reader_handle, &timeout_handle}) {
        // The handle is taken out under its lock and aborted after the lock is released.
        std::optional<TaskHandle> handle;
        if (auto slot = (*handle_slot)->lock()) handle = std::exchange(**slot, std::nullopt);
        if (handle && *handle) (*handle)->abort();
    }
    // Requests still waiting get their error now instead of running into the time-out.
    if (auto slot = pending->lock()) {
        PendingMap taken = std::exchange(**slot, PendingMap{});
        for (auto& [id, request] : taken) request.reply.send(make_error("WebSocket connection closed"));
    }
    return was_connected;
}

// ---- WebSocketClient ------------------------------------------------------

WebSocketClient::WebSocketClient(asio::any_io_executor executor, LinkTimings timings)
    : executor_(std::move(executor)), timings_(timings) {}

WebSocketClient::~WebSocketClient() {
    // The product keeps the client for the whole process; elsewhere its tasks
    // must not outlive it.
    if (auto all = all_connections()) {
        for (const auto& conn : all.value()) conn.disconnect();
    }
}

// Returns a copy, which stays usable after the map's lock is released because its slots are
// shared.
Result<ClusterConnection> WebSocketClient::find(std::int64_t cluster) const {
    auto map = connections_.lock();
    if (!map) return make_error(poisoned_lock_text);
    const auto it = (*map)->find(cluster);
    if (it == (*map)->end()) return cluster_not_connected(cluster);
    return it->second;
}

// Copied out so that callers can disconnect each one without holding the map's lock.
Result<std::vector<ClusterConnection>> WebSocketClient::all_connections() const {
    auto map = connections_.lock();
    if (!map) return make_error(poisoned_lock_text);
    std::vector<ClusterConnection> all;
    for (const auto& [cluster, conn] : **map) all.push_back(conn);
    return all;
}

// An empty session text counts as none, and so does a session whose lock cannot be had.
bool WebSocketClient::has_any_session() const {
    auto map = connections_.lock();
    if (!map) return false;
    for (const auto& [cluster, conn] : **map) {
        if (auto session = conn.session->lock(); session && **session && !(**session)->empty()) return true;
    }
    return false;
}

// Works in three stages: it claims the entry under the phase lock, opens the stream without any
// lock, then takes the phase lock again and installs the tasks only if the entry is still its own.
asio::awaitable<Result<std::uint64_t>> WebSocketClient::connect(EventEmitter emitter, std::string url,
                                                                std::int64_t cluster) {
    ClusterConnection conn;
    {
        auto map = connections_.lock();
        if (!map) co_return make_error(poisoned_lock_text);
        // An existing entry is kept, so a reconnect reuses the cluster's slots and earlier copies
        // of the connection see the new state.
        conn = (*map)->try_emplace(cluster, ClusterConnection::make()).first->second;
    }

    const auto strand = asio::make_strand(executor_);
    auto channel = std::make_shared<OutgoingChannel>();
    ChannelReceiver receiver(channel);
    std::uint64_t generation = 0;
    auto attempt = std::make_shared<ConnectAttempt>(strand);
    // The control holds only a weak pointer, so a stored handle does not keep a finished attempt
    // alive. An abort arriving after the stream is open leaves the stream alone here; the check
    // after the handshake drops it.
    auto attempt_control = std::make_shared<TaskControl>([strand, weak = std::weak_ptr<ConnectAttempt>(attempt)] {
        asio::post(strand, [weak] {
            if (auto held = weak.lock(); held && !held->finished) held->stop();
        });
    });
    {
        // Makes the reset a single step towards disconnects and other connects of this cluster.
        std::lock_guard phase(*conn.connect_phase);
        conn.disconnect_in_phase();
        const Error poisoned = make_error(poisoned_lock_text);
        if (auto slot = conn.connected->lock()) **slot = false; else co_return poisoned;
        if (auto slot = conn.next_request_id->lock()) **slot = 1; else co_return poisoned;
        // Requests registered since the disconnect are dropped unanswered.
        if (auto slot = conn.pending->lock()) (*slot)->clear(); else co_return poisoned;
        // The key and the session last for one connection; they have to be set again after a
        // reconnect.
        if (auto slot = conn.cipher_key->lock()) (*slot)->reset(); else co_return poisoned;
        if (auto slot = conn.session->lock()) (*slot)->reset(); else co_return poisoned;
        // Counts from 0, so the first connect gets 1. If a second begins while the first is still
        // opening, the slot holds 2, and the first finds that its 1 no longer matches and gives
        // up.
        if (auto slot = conn.generation->lock()) generation = ++**slot; else co_return poisoned;
        if (auto slot = conn.sender->lock()) **slot = ChannelSender(channel); else co_return poisoned;
        // Lets a disconnect reach an attempt that is still under way.
        if (auto slot = conn.attempt_handle->lock()) **slot = attempt_control; else co_return poisoned;
    }

    // Parsed after the reset, so even a malformed URL ends the previous connection.
    auto parsed = parse_ws_url(url);
    if (!parsed) co_return make_error(parsed.error());
    // Runs on the strand while this coroutine waits. Each return of open_stream_in_time holds a
    // value, so the optional can be dereferenced.
    auto opened = std::move(*co_await asio::co_spawn(
        strand, open_stream_in_time(attempt, std::move(parsed.value()), attempt_control, timings_.connect_timeout),
        asio::use_awaitable));
    if (!opened) co_return make_error(opened.error());
    std::shared_ptr<LinkIo> io = std::move(opened.value());

    // Held until the function returns. Nothing is awaited from here on, so the mutex is released
    // on the thread that locked it.
    std::lock_guard phase(*conn.connect_phase);
    // This coroutine does not run on the stream's strand, so the close has to be posted there.
    const auto drop_stream = [strand, io] { asio::post(strand, [io] { beast::get_lowest_layer(io->ws).close(); }); };
    // Clears only its own handle; a later connect may have stored another one meanwhile.
    if (auto slot = conn.attempt_handle->lock(); slot && **slot == attempt_control) (*slot)->reset();
    if (attempt_control->is_aborted()) {
        // Abandoned by a disconnect or a later connect after the handshake.
        drop_stream();
        co_return make_error(connection_closed_text);
    }
    if (auto slot = conn.generation->lock(); !slot || **slot != generation) {
        // A later connect of this cluster began meanwhile and owns the entry now.
        drop_stream();
        co_return make_error(slot ? connection_closed_text : poisoned_lock_text);
    }
    // The flag rises before the handles are stored, but a disconnect has to wait for the phase
    // lock and so finds both handles in place.
    if (auto slot = conn.connected->lock()) {
        **slot = true;
    } else {
        drop_stream();
        co_return make_error(poisoned_lock_text);
    }

    // The interrupt wakes a writer that is waiting on an empty queue; the reader's abort below
    // closes the socket, which makes a pending read fail.
    auto writer = std::make_shared<TaskControl>([channel] { channel->interrupt(); });
    auto reader = std::make_shared<TaskControl>(
        [strand, io] { asio::post(strand, [io] { beast::get_lowest_layer(io->ws).close(); }); });
    // The reader gets its own control, so it and its queue can tell when they were aborted. The
    // marks are filled in by reader_loop.
    ReaderContext context{std::move(emitter), conn.cipher_key, conn.pending, cluster, generation, reader, nullptr};
    asio::co_spawn(strand, writer_loop(io, std::move(receiver), writer), asio::detached);
    asio::co_spawn(strand, reader_loop(io, std::move(context), asio::make_strand(executor_)), asio::detached);

    const auto store = [](const std::shared_ptr<Slot<std::optional<TaskHandle>>>& slot, const TaskHandle& handle) {
        auto held = slot->lock();
        if (held) **held = handle;  // a handle still there belongs to no running connection
        return held.has_value();
    };
    if (!store(conn.writer_handle, writer) || !store(conn.reader_handle, reader)) {
        // Tasks nobody could stop later are stopped now.
        writer->abort();
        reader->abort();
        if (auto slot = conn.connected->lock()) **slot = false;
        co_return make_error(poisoned_lock_text);
    }
    start_request_timeout_loop(conn, executor_, timings_);
    // The disconnect event carries this same number, so the caller can match the two.
    co_return generation;
}

// ---- commands -------------------------------------------------------------

asio::awaitable<Result<std::uint64_t>> ws_connect(WebSocketClient& client, EventEmitter emitter, std::string url,
                                                  std::int64_t cluster) {
    co_return co_await client.connect(std::move(emitter), std::move(url), cluster);
}

// Takes an id, registers the request, queues its frame and waits for whichever comes first: an
// answer, a drop or the time-out. All checks that can refuse the request without a trace come
// before the registration.
asio::awaitable<Result<json>> ws_request(WebSocketClient& client, std::string cmd, json data, std::int64_t cluster) {
    auto found = client.find(cluster);
    if (!found) co_return make_error(found.error());
    const ClusterConnection& conn = found.value();

    if (auto slot = conn.connected->lock()) {
        if (!**slot) co_return make_error("WebSocket not connected");
    } else {
        co_return make_error(poisoned_lock_text);
    }
    std::uint32_t id = 0;
    if (auto slot = conn.next_request_id->lock()) {
        // Read and advanced under one lock, so two concurrent requests do not get the same id.
        id = **slot;
        **slot = id + 1;  // wraps to 0 after 4294967295
    } else {
        co_return make_error(poisoned_lock_text);
    }
    // Only an object can take the session, and a member of that name is overwritten. Arrays,
    // numbers and null are sent as they are.
    if (auto slot = conn.session->lock(); slot && **slot && data.is_object()) data["session"] = ***slot;

    std::string body = write_ws_request(WsRequest{id, std::move(cmd), std::move(data)});
    std::optional<CipherKey> key;
    if (auto slot = conn.cipher_key->lock()) key = **slot;
    if (key) {
        auto encrypted = encrypt_message(body, *key);
        if (!encrypted) co_return make_error(encrypted.error());
        body = std::move(encrypted.value());
    }

    auto state = std::make_shared<ReplyState>();
    auto ticket = std::make_shared<FrameTicket>();
    // Registered before the frame is queued, because the reply could otherwise arrive before there
    // is an entry to match it.
    if (auto slot = conn.pending->lock()) {
        // An entry still under this id is dropped unsent.
        (**slot).insert_or_assign(id, PendingRequest{ReplySender(state), Clock::now()});
    } else {
        co_return make_error(poisoned_lock_text);
    }
    if (auto slot = conn.sender->lock()) {
        if (!**slot) co_return make_error("WebSocket send channel not initialized");
        // The ticket travels with the frame: the writer sends it only if it can claim the ticket,
        // which a withdrawal prevents.
        if (auto sent = (**slot)->send(std::move(body), ticket); !sent) co_return make_error(sent.error());
    } else {
        co_return make_error(poisoned_lock_text);
    }

    // Only this coroutine touches the timer; its callback just marks the state.
    asio::steady_timer deadline(co_await asio::this_coro::executor, client.timings().request_timeout);
    deadline.async_wait([state](const boost::system::error_code& ec) {
        if (!ec) state->expire();
    });
    co_await state->async_wait(asio::use_awaitable);
    deadline.cancel();
    // However the wait ended, a message still queued stays unsent: only one
    // the writer already took can reach the server, and then the outcome
    // is unknown, which the page reads from these same texts.
    ticket->withdraw();
    {
        std::lock_guard lock(state->mutex);
        // An answer can itself be an error, from the server, from the sweeper or from a
        // disconnect.
        if (state->end == ReplyState::End::answered) co_return std::move(*state->outcome);
        // The entry was destroyed without a reply, as happens when a new connect clears the map.
        if (state->end == ReplyState::End::dropped) co_return make_error("请求失败");
    }
    if (auto slot = conn.pending->lock()) {
        const auto it = (*slot)->find(id);
        // Only our own entry: after a reconnect the id may belong to another request.
        if (it != (*slot)->end() && it->second.reply.belongs_to(state.get())) {
            PendingRequest expired = std::move(it->second);
            (*slot)->erase(it);
        }
    }
    co_return make_error("请求超时");
}

// Reports an error when the cluster was not connected. The call still aborts a connect under way,
// as the flag it reports on rises only after the handshake.
Result<json> ws_disconnect(WebSocketClient& client, std::int64_t cluster) {
    auto found = client.find(cluster);
    if (!found) return make_error(found.error());
    if (!found.value().disconnect()) {
        return make_error("No active WebSocket connection for cluster " + std::to_string(cluster));
    }
    return json(nullptr);
}

// Clusters that were not connected are passed over without an error.
Result<json> ws_disconnect_all(WebSocketClient& client) {
    auto all = client.all_connections();
    if (!all) return make_error(all.error());
    for (const auto& conn : all.value()) conn.disconnect();
    return json(nullptr);
}

// A cluster without an entry is reported as not connected, not as an error.
Result<bool> ws_is_connected(const WebSocketClient& client, std::int64_t cluster) {
    return client.read_entry(cluster, [](const ClusterConnection* conn) -> Result<bool> {
        if (!conn) return false;
        auto slot = conn->connected->lock();
        if (!slot) return make_error(poisoned_lock_text);
        return **slot;
    });
}

Result<std::uint64_t> ws_get_pending_requests_count(const WebSocketClient& client, std::int64_t cluster) {
    return client.read_entry(cluster, [](const ClusterConnection* conn) -> Result<std::uint64_t> {
        if (!conn) return std::uint64_t{0};
        auto slot = conn->pending->lock();
        if (!slot) return make_error(poisoned_lock_text);
        return static_cast<std::uint64_t>((*slot)->size());
    });
}

namespace {

// The member pointer selects the slot, and the write runs with that slot locked. A cluster that
// has no entry yet is an error, so keys and sessions cannot be set before the first connect.
template <class T, class Write>
Result<json> write_slot(WebSocketClient& client, std::int64_t cluster,
                        std::shared_ptr<Slot<T>> ClusterConnection::*member, Write&& write) {
    auto found = client.find(cluster);
    if (!found) return make_error(found.error());
    auto slot = (found.value().*member)->lock();
    if (!slot) return make_error(poisoned_lock_text);
    write(**slot);
    return json(nullptr);
}

}  // namespace

// Applies to requests written and messages read from now on; frames already queued keep the form
// they were written in.
Result<json> ws_set_cipher_key(WebSocketClient& client, const std::vector<std::uint8_t>& key_bytes,
                               std::int64_t cluster) {
    if (key_bytes.size() != 16) return make_error("Key length must be 16 bytes");
    CipherKey key{};
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    return write_slot(client, cluster, &ClusterConnection::cipher_key,
                      [&](std::optional<CipherKey>& slot) { slot = key; });
}

// From here on requests leave unencrypted and binary messages are taken as plain text.
Result<json> ws_clear_cipher_key(WebSocketClient& client, std::int64_t cluster) {
    return write_slot(client, cluster, &ClusterConnection::cipher_key,
                      [](std::optional<CipherKey>& slot) { slot.reset(); });
}

// Added to the object data of later requests until it is cleared or the cluster connects again.
Result<json> ws_set_session(WebSocketClient& client, std::string session, std::int64_t cluster) {
    return write_slot(client, cluster, &ClusterConnection::session,
                      [&](std::optional<std::string>& slot) { slot = std::move(session); });
}

Result<json> ws_clear_session(WebSocketClient& client, std::int64_t cluster) {
    return write_slot(client, cluster, &ClusterConnection::session,
                      [](std::optional<std::string>& slot) { slot.reset(); });
}

// Gives 16 lowercase hex digits made from 8 random bytes.
std::string ws_generate_random() {
    std::array<unsigned char, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // OpenSSL's generator is seeded from the OS at first use; a failure
        // here means no entropy source, which std::random_device reports too.
        std::random_device device;
        // Keeps the low 8 bits of each number drawn.
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        // High half first, so the byte 0x3f becomes "3f" and 0x05 keeps its leading zero.
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

}  // namespace mabrint::link
