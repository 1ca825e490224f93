// Push lag (a server push until its "ws_push" event) while page queries over
// 100,000 cached orders loop, with the store work run as before (inline on the
// runtime's workers, beside the link's tasks) and as now (on the store's own
// threads). Each is measured in the same run beside an idle baseline; prints
// the medians, tails and their ratios.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "host/blocking_task.hpp"
#include "link/websocket_client.hpp"
#include "store/database.hpp"
#include "store/trade_cache.hpp"
#include "store/trade_tables.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace st = mabrint::store;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// With kPushEvery and kWindow this bounds a run: 4 s at one push per 2 ms is at most about 2,000
// pushes, slightly fewer in practice because the gap is timed from the end of the previous write.
constexpr int kRecords = 100000;
constexpr auto kPushEvery = std::chrono::milliseconds(2);
constexpr auto kWindow = std::chrono::seconds(4);

// Steady time has no meaning outside this process, but the server and the receiver both run in it,
// so their readings can be subtracted.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Sends a push carrying its send time every kPushEvery to each client.
class PushServer {
public:
    // Port 0 lets the system pick a free port, which url() reads back. The accept loop is spawned
    // before the thread starts, so run() finds work and doesn't return at once.
    PushServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // The push loop has no end of its own, so stop() is what makes run() return. The join must
    // come before the members go, since destroying a joinable thread ends the process.
    ~PushServer() {
        io_.stop();
        thread_.join();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

private:
    // Accepts one connection and pushes to it until a write fails; after that the coroutine ends
    // and run() returns.
    asio::awaitable<void> accept_loop() {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        websocket::stream<beast::tcp_stream> ws(std::move(socket));
        ws.binary(true);
        auto [accept_ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (accept_ec) co_return;
        asio::steady_timer timer(io_);
        for (;;) {
            timer.expires_after(kPushEvery);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            // The buffer only points at this string, so it has to stay alive in the coroutine
            // until the write completes.
            const std::string push = "{\"cmd\":\"101\",\"data\":{\"sent\":" + std::to_string(now_ns()) + "}}";
            auto [wec, n] = co_await ws.async_write(asio::buffer(push), asio::as_tuple(asio::use_awaitable));
            if (wec) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

class LagLog {
public:
    // The gate goes by arrival, not send time: a push sent before start() but received after it is
    // logged with its full lag. Nanoseconds divided by 1e6 give milliseconds.
    void record(std::int64_t sent) {
        std::lock_guard lock(mutex_);
        if (on_) lags_.push_back(static_cast<double>(now_ns() - sent) / 1e6);
    }
    void start() {
        std::lock_guard lock(mutex_);
        lags_.clear();
        on_ = true;
    }
    // Sorts ascending, which at() and the maximum taken from the last element both rely on.
    std::vector<double> stop() {
        std::lock_guard lock(mutex_);
        on_ = false;
        std::sort(lags_.begin(), lags_.end());
        return lags_;
    }

private:
    std::mutex mutex_;
    bool on_ = false;
    std::vector<double> lags_;
};

double at(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

std::string temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mabrint-lag-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void fill_orders(const st::Database& db) {
    auto locked = db.lock();
    sqlite3* c = locked->connection();
    // One transaction around all inserts spares a commit for each of the 100,000 rows.
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(c, "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('b','a','d',?1,?2)",
                       -1, &stmt, nullptr);
    for (int i = 0; i < kRecords; ++i) {
        const std::string id = std::to_string(i);
        const std::string data = json{{"id", i}, {"status", i % 6}, {"time", 93000000 + i}, {"stockCode", "600000"},
                                      {"price", 10.5 + (i % 100) / 100.0}, {"qty", 100 * (i % 50 + 1)}}
                                     .dump();
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, data.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        // A stepped statement must be reset before the next round can bind new values to it.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
}

// What a list's load asks: one filtered, sorted page of the day's orders.
st::TradeQuery page_query() {
    st::TradeQuery q;
    q.security = "b";
    q.account = "a";
    q.trade_date = "d";
    q.page = 1;
    q.page_size = 100;
    // The fill sets status to i % 6, so 1 and 2 keep 33,334 of the 100,000 orders to sort, of
    // which the page takes 100. Their times are all distinct, so the sort meets no ties.
    q.status = std::vector<json>{1, 2};
    q.sort_field = "time";
    return q;
}

enum class Mode { idle, inline_on_workers, store_threads };

struct Measured {
    std::vector<double> lags;
    int queries = 0;
};

}  // namespace

int main() {
    const std::string dir = temp_dir();
    auto db = std::make_shared<st::Database>(st::Database::init(dir, {}).value());
    {
        // The lock ends with this block because fill_orders takes its own.
        auto locked = db->lock();
        (void)st::create_trade_tables(locked.value(), {});
    }
    fill_orders(*db);

    // The product's runtime: its worker count and its store pool.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    asio::io_context io;
    // Without the guard, run() would return in each worker as soon as there was nothing to do.
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&] { io.run(); });
    asio::thread_pool store_pool(2);

    PushServer server;
    LagLog log;
    mabrint::link::WebSocketClient client(io.get_executor());
    auto emitter = [&](const std::string& name, const json& payload) {
        if (name == "ws_push") log.record(mabrint::parsed_json(payload)["data"]["sent"].get<std::int64_t>());
    };
    auto connect = [&]() -> asio::awaitable<std::optional<mabrint::Result<std::uint64_t>>> {
        co_return co_await mabrint::link::ws_connect(client, emitter, server.url(), 1);
    };
    if (!asio::co_spawn(io, connect(), asio::use_future).get()->ok()) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }

    // One run: start the loops, let them settle, log for the window, stop them, drain, and return
    // the sorted lags. The query count covers the whole life of the loops, including the settling
    // time, not just the window.
    const auto measure = [&](Mode mode, int loops) {
        std::atomic<bool> stop{false};
        std::atomic<int> queries{0};
        std::vector<std::future<void>> running;
        for (int i = 0; i < loops && mode != Mode::idle; ++i) {
            auto loop = [&, mode]() -> asio::awaitable<void> {
                const auto query = page_query();
                while (!stop.load()) {
                    // The inline branch never suspends, so each such loop keeps its worker until
                    // stop is set. With as many loops as workers, none is left to read pushes
                    // until then. The other branch suspends while the pool runs the query, which
                    // frees the worker.
                    if (mode == Mode::inline_on_workers) {
                        (void)st::trade_query_records_body(*db, query, "orders");
                    } else {
                        (void)co_await mabrint::host::run_blocking<bool>(store_pool, [&]() -> mabrint::Result<bool> {
                            // Only the success flag goes back to the coroutine; the page itself is
                            // built and freed on the store thread.
                            return st::trade_query_records_body(*db, query, "orders").ok();
                        });
                    }
                    ++queries;
                }
            };
            running.push_back(asio::co_spawn(io, loop(), asio::use_future));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loops are under way
        log.start();
        std::this_thread::sleep_for(kWindow);
        // Pushes held up behind the queries count too: stop the loops, let
        // what was sent during the window arrive, then read the lags.
        stop = true;
        // The loops use stop and queries, which are locals of this call, so they must have
        // finished before it returns.
        for (auto& f : running) f.wait();
        // The log is still on here, so pushes sent during this drain are recorded as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return Measured{log.stop(), queries.load()};
    };

    std::printf("push lag (ms), pushes every %lld ms for %lld s, %u runtime workers, %d cached orders\n",
                static_cast<long long>(kPushEvery.count()), static_cast<long long>(kWindow.count()), workers,
                kRecords);
    std::printf("%-34s %8s %8s %8s %8s %8s\n", "load", "median", "p99", "max", "pushes", "queries");
    const auto row = [](const char* name, const Measured& m) {
        std::printf("%-34s %8.3f %8.3f %8.3f %8zu %8d\n", name, at(m.lags, 0.5), at(m.lags, 0.99),
                    m.lags.empty() ? 0.0 : m.lags.back(), m.lags.size(), m.queries);
    };
    const auto idle = measure(Mode::idle, 0);
    row("idle", idle);
    // The worker count is at least 2, so the two load levels always differ: with 4 workers, 1 loop
    // and then 4.
    for (const int loops : {1, static_cast<int>(workers)}) {
        const auto before = measure(Mode::inline_on_workers, loops);
        const auto after = measure(Mode::store_threads, loops);
        const std::string label = std::to_string(loops) + " query loop" + (loops > 1 ? "s" : "");
        row((label + ", inline (before)").c_str(), before);
        row((label + ", store threads (after)").c_str(), after);
        // A before/after figure above 1 means the store threads gave the shorter lag; after/idle
        // near 1 means the queries barely delayed the pushes.
        std::printf("%-34s median %.2fx  p99 %.2fx  (before/after); after/idle median %.2fx p99 %.2fx\n", "  ratio",
                    at(before.lags, 0.5) / at(after.lags, 0.5), at(before.lags, 0.99) / at(after.lags, 0.99),
                    at(after.lags, 0.5) / at(idle.lags, 0.5), at(after.lags, 0.99) / at(idle.lags, 0.99));
    }

    (void)mabrint::link::ws_disconnect_all(client);
    guard.reset();
    // stop() makes run() return even with operations pending. Once the workers are joined, nothing
    // on them can reach the client, the log or the pool as these are torn down.
    io.stop();
    for (auto& t : threads) t.join();
    store_pool.join();
    std::filesystem::remove_all(dir);
    return 0;
}
