#pragma once
// Internals of the simulator shared by the connection code (server.cpp) and
// the HTTP routes (routes.cpp). Everything here runs on the one I/O thread.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "commands.hpp"
#include "day_state.hpp"
#include "gathering_stream.hpp"
#include "server.hpp"

namespace mabrint::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct HttpReply {
    unsigned status = 200;
    std::string body;
};

HttpReply json_reply(unsigned status, const nlohmann::json& body);

// Envelope texts as the server writes them: members in the order id, cmd,
// then data or errorMsg.
std::string reply_text(const nlohmann::json& id, const std::string& cmd, const Result<nlohmann::json>& outcome);
std::string push_text(const std::string& cmd, const nlohmann::json& data);
std::string push_error_text(const std::string& cmd, const std::string& error_msg);



class Session : public std::enable_shared_from_this<Session> {
public:
    Session(SimCore& sim, tcp::socket socket, int cluster, std::uint64_t id);

    asio::awaitable<void> run();
    // Queues one binary message, encrypted when the connection has its key.
    void send(const std::string& plain);
    void send_ping();
    void send_close(std::uint16_t code, std::string reason);
    // Ends the TCP connection without a close frame.
    void drop();
    // Stops reading the connection (what the terminal sends piles up in the
    // sockets and its own queue) or reads again.
    void hold_reads(bool held);

    std::uint64_t id() const { return id_; }
    bool open() const { return open_; }
    // What the connection was sent and how its sends went.
    nlohmann::json send_figures() const;
    SessionState state;

private:
    struct Out {
        enum Kind { Message, Ping, Close } kind;
        std::string payload;
        std::uint16_t code = 0;
    };
    asio::awaitable<void> writer();
    asio::awaitable<void> pinger();
    void enqueue(Out out);
    void finish();

    SimCore& sim_;
    websocket::stream<GatheringStream> ws_;
    std::uint64_t id_;
    bool open_ = true;
    bool close_queued_ = false;
    std::deque<Out> queue_;
    std::uint64_t messages_queued_ = 0;
    double last_queued_ms_ = 0;   // wall clock
    double last_written_ms_ = 0;  // into the stream's gathering buffer
    asio::steady_timer wake_;
    asio::steady_timer ping_timer_;
};

struct ReplyRule {
    std::optional<std::string> error;
    std::chrono::milliseconds delay{0};
};

struct ClusterRuntime {
    bool pinging = true;
    std::map<std::string, std::deque<ReplyRule>> next_replies;  // by command code
    std::deque<std::chrono::milliseconds> handshake_delays;     // for the next WebSocket upgrades
};

struct SimCore {
    SimCore(World w, SimOptions o);

    asio::io_context ioc{1};
    World world;
    SimOptions options;
    CommandTable commands;
    tcp::acceptor config_acceptor{ioc};
    tcp::acceptor cluster_acceptors[2]{tcp::acceptor{ioc}, tcp::acceptor{ioc}};
    tcp::acceptor control_acceptor{ioc};
    SimPorts ports;
    ClusterRuntime clusters[2];
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    std::uint64_t next_session_id = 1;
    std::deque<nlohmann::json> received;  // what the terminal sent, decrypted
    std::uint64_t received_seq = 0;
    std::deque<nlohmann::json> logins;  // each LOGIN with what it said about the terminal

    ClusterRuntime& cluster(int c) { return clusters[c == 2 ? 1 : 0]; }

    // The kept trading day (day_keeper.cpp); none without a state folder.
    std::unique_ptr<DayStateFile> day;
    bool day_changed = false;
    Status open_day();
    // Writes the day shortly after it changes, so a kill loses at most that moment.
    asio::awaitable<void> day_saver();
    void save_day_now();

    // Connection side (server.cpp).
    void on_frame(const std::shared_ptr<Session>& s, bool binary, std::string bytes);
    void execute(const std::shared_ptr<Session>& s, const nlohmann::json& id, const std::string& cmd,
                 const nlohmann::json& data, const std::optional<std::string>& forced_error);
    void record(int cluster, std::uint64_t connection, nlohmann::json entry);
    void forget(std::uint64_t id) { sessions.erase(id); }
    void send_to_account(const AccountSpec* account, int cluster, const std::vector<Push>& pushes);
    // Works the parent orders on a short real-time tick.
    asio::awaitable<void> algo_loop();
    void shutdown();

    // HTTP side (routes.cpp).
    HttpReply route_config(const std::string& method, const std::string& target) const;
    HttpReply route_control(const std::string& method, const std::string& target, const std::string& body);
};

// A request's data as the logs keep it: the password and the key text hidden.
nlohmann::json masked(nlohmann::json data);

// Serves HTTP/1.1 on an acceptor until it is closed; each request goes to `route`.
using HttpRoute = std::function<HttpReply(const std::string& method, const std::string& target,
                                          const std::string& body)>;
asio::awaitable<void> serve_http(tcp::acceptor& acceptor, HttpRoute route);

}  // namespace mabrint::sim
