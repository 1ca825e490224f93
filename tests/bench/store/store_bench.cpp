// The trade cache against plain SQLite doing the same statements and JSON
// work: merging 500-record batches, querying one filtered and sorted page and
// one page of 10,000 as the page reads its lists (again, and right after a
// write), and merges waiting behind long queries; and a list's page of 12,500
// written in rows from held text against walking each record. Prints ours/raw
// ratios of the medians, and the memory that the held sections take.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "store/database.hpp"
#include "store/trade_cache.hpp"
#include "store/trade_id_migration.hpp"
#include "store/trade_tables.hpp"

namespace {

using nlohmann::json;
namespace st = mabrint::store;

constexpr const char* kSecurity = "broker";
constexpr const char* kAccount = "10086";
constexpr const char* kDate = "20240102";
constexpr int kBatch = 500;

json order_data(int i) {
    char code[8];
    std::snprintf(code, sizeof code, "%06d", 600000 + i % 3000);
    return json{{"id", i},          {"stockCode", code},       {"stockName", "股票" + std::to_string(i % 3000)},
                {"status", i % 6},  {"businessType", i % 3},   {"channel", 1},
                {"time", 93000000 + i}, {"entrustTime", 93000000 + i}, {"price", 10.5 + (i % 100) / 100.0},
                {"qty", 100 * (i % 50 + 1)}, {"filled", 0},     {"remark", "order"}};
}

json patch_for(int i, int round) {
    return json{{"status", (round + i) % 6}, {"filled", 100 * (round % 5)}, {"time", 94000000 + round}};
}

void exec_or_die(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, message);
        std::abort();
    }
}

// ?1..?3: the one account and day that every benchmark works on.
void bind_day(sqlite3_stmt* stmt) {
    sqlite3_bind_text(stmt, 1, kSecurity, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, kAccount, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, kDate, -1, SQLITE_STATIC);
}

void bind_record_key(sqlite3_stmt* stmt, const std::string& id) {
    bind_day(stmt);
    sqlite3_bind_text(stmt, 4, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
}

void fill_orders(sqlite3* db, int count) {
    exec_or_die(db, "BEGIN");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES (?1, ?2, ?3, ?4, ?5)",
                       -1, &stmt, nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        const std::string data = order_data(i).dump();
        bind_day(stmt);
        sqlite3_bind_text(stmt, 4, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 5, data.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec_or_die(db, "COMMIT");
}

// ---- the raw baseline: one connection, one mutex, the same statements ----

struct RawStore {
    sqlite3* db = nullptr;
    std::mutex mutex;
    ~RawStore() { sqlite3_close_v2(db); }
};

std::string column_string(sqlite3_stmt* stmt, int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)), sqlite3_column_bytes(stmt, i));
}

void raw_merge(RawStore& raw, const std::vector<std::pair<std::string, json>>& records) {
    std::lock_guard lock(raw.mutex);
    exec_or_die(raw.db, "BEGIN DEFERRED");
    for (const auto& [id, patch] : records) {
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(raw.db,
                           "SELECT data FROM trade_orders WHERE security = ?1 AND account = ?2 AND trade_date = ?3 AND "
                           "id = ?4",
                           -1, &read, nullptr);
        bind_record_key(read, id);
        json base = json::object();
        if (sqlite3_step(read) == SQLITE_ROW) base = json::parse(column_string(read, 0));
        sqlite3_finalize(read);
        for (const auto& [name, value] : patch.items()) base[name] = value;
        const std::string text = base.dump();
        sqlite3_stmt* write = nullptr;
        sqlite3_prepare_v2(raw.db,
                           "INSERT INTO trade_orders (security, account, trade_date, id, data, updated_at) VALUES (?1, "
                           "?2, ?3, ?4, ?5, strftime('%s', 'now')) ON CONFLICT(security, account, trade_date, id) DO "
                           "UPDATE SET data = excluded.data, updated_at = excluded.updated_at",
                           -1, &write, nullptr);
        bind_record_key(write, id);
        sqlite3_bind_text(write, 5, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_step(write);
        sqlite3_finalize(write);
    }
    exec_or_die(raw.db, "COMMIT");
}

struct RawRecord {
    std::string security, account, trade_date, id;
    json data;
    std::int64_t created_at, updated_at;
};

// The whole section in id order, parsed, as plain SQLite hands it over.
std::vector<RawRecord> raw_section(RawStore& raw) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw.db,
                       "SELECT security, account, trade_date, id, data, created_at, updated_at FROM trade_orders WHERE "
                       "security = ?1 AND account = ?2 AND trade_date = ?3 ORDER BY id ASC",
                       -1, &stmt, nullptr);
    bind_day(stmt);
    std::vector<RawRecord> all;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        all.push_back(RawRecord{column_string(stmt, 0), column_string(stmt, 1), column_string(stmt, 2),
                                column_string(stmt, 3), json::parse(column_string(stmt, 4)),
                                sqlite3_column_int64(stmt, 5), sqlite3_column_int64(stmt, 6)});
    sqlite3_finalize(stmt);
    return all;
}

// The first `limit` records by "time" descending; ties keep their id order.
std::vector<RawRecord> raw_first_by_time(std::vector<RawRecord> records, std::size_t limit) {
    std::vector<std::pair<double, std::size_t>> keys;
    for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(records[i].data["time"].get<double>(), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<RawRecord> page;
    for (std::size_t i = 0; i < keys.size() && i < limit; ++i) page.push_back(std::move(records[keys[i].second]));
    return page;
}

// status in {1, 2}, sorted by "time" descending, first 100.
std::vector<RawRecord> raw_query(RawStore& raw) {
    std::lock_guard lock(raw.mutex);
    const json accepted[] = {json(1), json(2)};
    std::vector<RawRecord> kept;
    for (auto& r : raw_section(raw)) {
        auto status = r.data.find("status");
        if (status != r.data.end() && std::any_of(std::begin(accepted), std::end(accepted),
                                                  [&](const json& a) { return *status == a; }))
            kept.push_back(std::move(r));
    }
    return raw_first_by_time(std::move(kept), 100);
}

// The page's own read: sorted by "time" descending, the first 10,000.
std::vector<RawRecord> raw_list_page(RawStore& raw) {
    std::lock_guard lock(raw.mutex);
    return raw_first_by_time(raw_section(raw), 10000);
}

// ---- fixtures: one pair of databases per record count ----

struct Stores {
    std::filesystem::path root;
    double held_megabytes = 0;  // heap taken by holding the section
    std::unique_ptr<st::Database> ours;
    std::unique_ptr<RawStore> raw;
    int round = 0;
};

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mabrint-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

std::map<int, Stores>& all_stores() {
    static std::map<int, Stores> all;
    return all;
}

Stores& stores_for(int count) {
    auto [it, fresh] = all_stores().try_emplace(count);
    Stores& s = it->second;
    if (!fresh) return s;
    s.root = make_temp_dir();
    for (const char* side : {"ours", "raw"}) {
        auto db = st::Database::init(s.root / side, {});
        if (!db) std::abort();
        auto locked = db->lock();
        if (!st::create_trade_tables(locked.value(), {}) || !st::migrate_trade_id_to_text(locked.value(), {}))
            std::abort();
        fill_orders(locked->connection(), count);
    }
    s.ours = std::make_unique<st::Database>(st::Database::init(s.root / "ours", {}).value());
    // Hold the section from the start, so that merges keep it current.
    const auto before = mallinfo2().uordblks;
    if (!st::trade_query_records_body(*s.ours, st::TradeQuery{kSecurity, kAccount, kDate}, "orders")) std::abort();
    s.held_megabytes = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    s.raw = std::make_unique<RawStore>();
    sqlite3_open_v2((s.root / "raw" / "app.db").c_str(), &s.raw->db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(s.raw->db, 5000);
    exec_or_die(s.raw->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    return s;
}

std::vector<std::pair<std::string, json>> next_batch(Stores& s, int count) {
    const int round = s.round++;
    std::vector<std::pair<std::string, json>> batch;
    for (int k = 0; k < kBatch; ++k) {
        const int i = (round * kBatch + k * 7) % count;
        batch.emplace_back(std::to_string(i), patch_for(i, round));
    }
    return batch;
}

st::TradeQuery page_query() {
    st::TradeQuery q;
    q.security = kSecurity;
    q.account = kAccount;
    q.trade_date = kDate;
    q.page = 1;
    q.page_size = 100;
    q.status = std::vector<json>{1, 2};
    q.sort_field = "time";
    return q;
}

// Each iteration merges the next batch; making the batch is not timed.
template <class Merge>
void merge_batches(benchmark::State& state, Stores& s, Merge merge) {
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = next_batch(s, static_cast<int>(state.range(0)));
        state.ResumeTiming();
        merge(s, std::move(batch));
    }
}

void merge_ours(benchmark::State& state, Stores& s, st::RecordPairs batch) {
    auto merged = st::trade_merge_records_body(*s.ours, kSecurity, kAccount, kDate, "orders", std::move(batch));
    if (!merged) state.SkipWithError(merged.error().c_str());
}

void BM_Merge500_Ours(benchmark::State& state) {
    merge_batches(state, stores_for(static_cast<int>(state.range(0))),
                  [&](Stores& s, st::RecordPairs batch) { merge_ours(state, s, std::move(batch)); });
}

void BM_Merge500_Raw(benchmark::State& state) {
    merge_batches(state, stores_for(static_cast<int>(state.range(0))),
                  [](Stores& s, st::RecordPairs batch) { raw_merge(*s.raw, batch); });
}

void run_queries(benchmark::State& state, const st::TradeQuery& query) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto page = st::trade_query_records_body(*s.ours, query, "orders");
        if (!page) state.SkipWithError(page.error().c_str());
        benchmark::DoNotOptimize(page);
    }
}

void BM_QueryPage_Ours(benchmark::State& state) { run_queries(state, page_query()); }

void BM_QueryPage_Raw(benchmark::State& state) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(raw_query(*s.raw));
}

void BM_ListPage_Ours(benchmark::State& state) {
    st::TradeQuery query{kSecurity, kAccount, kDate};
    query.page_size = 10000;
    query.sort_field = "time";
    run_queries(state, query);
}

void BM_ListPage_Raw(benchmark::State& state) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(raw_list_page(*s.raw));
}

// A list's page of 12,500 as the page reads it: cut from the held section and
// written in rows. Held records write the text kept since their last write;
// the raw side writes the same page by walking each record's members.
st::TradeRecordPage rows_page(Stores& s) {
    st::TradeQuery query{kSecurity, kAccount, kDate};
    query.page_size = 12500;
    query.sort_field = "time";
    auto page = st::trade_query_records_body(*s.ours, query, "orders");
    if (!page) std::abort();
    return std::move(page).value();
}

void BM_ListRows_Ours(benchmark::State& state) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(st::serialize_trade_rows(rows_page(s)));
}

void BM_ListRows_Raw(benchmark::State& state) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto page = rows_page(s);
        for (auto& record : page.records) record.held_row = nullptr;
        benchmark::DoNotOptimize(st::serialize_trade_rows(page));
    }
}

// The same page after a write (not timed) to the section: a list's order is
// kept only until the next write, so this read works it out anew.
void BM_ListPageAfterWrite_Ours(benchmark::State& state) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    st::TradeQuery query{kSecurity, kAccount, kDate};
    query.page_size = 10000;
    query.sort_field = "time";
    for (auto _ : state) {
        state.PauseTiming();
        merge_ours(state, s, {{"0", patch_for(0, s.round++)}});
        state.ResumeTiming();
        auto page = st::trade_query_records_body(*s.ours, query, "orders");
        if (!page) state.SkipWithError(page.error().c_str());
        benchmark::DoNotOptimize(page);
    }
}

void BM_ListPageAfterWrite_Raw(benchmark::State& state) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        raw_merge(*s.raw, {{"0", patch_for(0, s.round++)}});
        state.ResumeTiming();
        benchmark::DoNotOptimize(raw_list_page(*s.raw));
    }
}

// Merges while another thread keeps running page queries on the same store.
template <class Query, class Merge>
void merges_behind_queries(benchmark::State& state, Query query, Merge merge) {
    auto& s = stores_for(static_cast<int>(state.range(0)));
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    std::thread reader([&] {
        while (!stop.load()) {
            query(s);
            ++queries;
        }
    });
    while (queries.load() == 0) std::this_thread::yield();  // a query is under way
    const int queries_before = queries.load();
    merge_batches(state, s, merge);
    // How many queries finished while the merges ran: one per merge means a
    // merge waited for at most the query ahead of it.
    state.counters["queries_per_merge"] =
        static_cast<double>(queries.load() - queries_before) / static_cast<double>(state.iterations());
    stop = true;
    reader.join();
}

void BM_MergeBehindQuery_Ours(benchmark::State& state) {
    merges_behind_queries(
        state, [](Stores& s) { (void)st::trade_query_records_body(*s.ours, page_query(), "orders"); },
        [&](Stores& s, st::RecordPairs batch) { merge_ours(state, s, std::move(batch)); });
}

void BM_MergeBehindQuery_Raw(benchmark::State& state) {
    merges_behind_queries(
        state, [](Stores& s) { benchmark::DoNotOptimize(raw_query(*s.raw)); },
        [](Stores& s, st::RecordPairs batch) { raw_merge(*s.raw, batch); });
}

void configure(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
}

// Ours and raw side by side for each size, so both see the same machine state.
BENCHMARK(BM_Merge500_Ours)->Apply(configure);
BENCHMARK(BM_Merge500_Raw)->Apply(configure);
BENCHMARK(BM_QueryPage_Ours)->Apply(configure);
BENCHMARK(BM_QueryPage_Raw)->Apply(configure);
BENCHMARK(BM_ListPage_Ours)->Apply(configure);
BENCHMARK(BM_ListPage_Raw)->Apply(configure);
BENCHMARK(BM_ListRows_Ours)->Apply(configure);
BENCHMARK(BM_ListRows_Raw)->Apply(configure);
BENCHMARK(BM_ListPageAfterWrite_Ours)->Apply(configure);
BENCHMARK(BM_ListPageAfterWrite_Raw)->Apply(configure);
// Each merge waits for a whole query: give every repetition a few merges.
BENCHMARK(BM_MergeBehindQuery_Ours)->Apply(configure)->MinTime(3.0);
BENCHMARK(BM_MergeBehindQuery_Raw)->Apply(configure)->MinTime(3.0);

// Keeps the medians and prints ours/raw once every run is done.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }

    void print_ratios() const {
        const struct {
            const char* name;
            double goal;
        } pairs[] = {{"Merge500", 1.3}, {"QueryPage", 0.1}, {"ListPage", 0.1}, {"ListRows", 0.5},
                       {"ListPageAfterWrite", 0.1},
                       {"MergeBehindQuery", 1.3}};
        std::printf("\n%-34s %12s %12s %8s %6s\n", "median (ms)", "ours", "raw", "ratio", "goal");
        for (const auto& pair : pairs)
            for (const char* size : {"10000", "100000"}) {
                auto ours = medians_.find(std::string("BM_") + pair.name + "_Ours/" + size);
                auto raw = medians_.find(std::string("BM_") + pair.name + "_Raw/" + size);
                if (ours == medians_.end() || raw == medians_.end()) continue;
                std::printf("%-34s %12.3f %12.3f %8.3f %6.1f\n", (std::string(pair.name) + "/" + size).c_str(),
                            ours->second, raw->second, ours->second / raw->second, pair.goal);
            }
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of ours and raw interleaved, so that a change in machine
    // load does not fall on one side only.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    for (const auto& [count, stores] : all_stores())
        std::printf("held section of %d records: %.1f MB\n", count, stores.held_megabytes);
    benchmark::Shutdown();
    for (auto& [count, stores] : all_stores()) {
        stores.ours.reset();
        stores.raw.reset();
        std::error_code ec;
        std::filesystem::remove_all(stores.root, ec);
    }
    return 0;
}
