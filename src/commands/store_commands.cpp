/*
 * Registers the commands over the managed Database: key-value entries, trade sequences and cached
 * trade records. A body reads its arguments, takes the Database, packs both into a work lambda and
 * awaits that lambda on the store's threads. Entries added with add_async_in_order also send their
 * work through the store's write queue, so the start order set by the dispatcher carries over to
 * the database; the others use the store pool. Work lambdas own what they use, with the Database
 * held by shared_ptr, and return a finished reply.
 */
#include "commands/store_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "host/blocking_task.hpp"
#include "store/database.hpp"
#include "store/kv_store.hpp"
#include "store/trade_cache.hpp"

namespace mabrint::commands {

namespace {

using boost::asio::awaitable;
using nlohmann::json;
using store::Database;

// Arguments are read in table order first, then the managed Database.
std::shared_ptr<Database> database(CallContext& call) { return call.state<Database>("db"); }

// The work runs on the store's own threads: a command that waits for or holds
// the database lock never holds up the link's reads, writes and timers on the
// runtime's workers. Callers name the work before awaiting: GCC 12 destroys a
// lambda temporary that is passed into a coroutine inside co_await twice.
template <class Work>
awaitable<Result<json>> on_store_threads(CallContext& call, Work work) {
    // Not a coroutine itself: it hands back the awaitable from run_blocking, so call is used only
    // before this returns. The work is moved in and must own its data.
    return host::run_blocking<json>(call.store_pool(), std::move(work));
}

// Writes are registered in order (the dispatcher starts them in the page's
// order) and run one after another, so two saves of one key or one section
// land as the page sent them. Reads still run beside them.
template <class Work>
awaitable<Result<json>> as_store_write(CallContext& call, Work work) {
    // Must be reached before the body's first wait. The strand keeps page order only up to that
    // point, so an earlier co_await in a command would let a later save enter the queue first.
    return host::run_blocking_on<json>(call.store_writes(), std::move(work));
}

// For writes with nothing to report: success answers JSON null, and failure rejects with the
// store's error text.
Result<json> null_reply(const Status& status) {
    if (!status) return make_error(status.error());
    return json(nullptr);
}

// For writes that report a number; a count of 0 is still a success.
Result<json> count_reply(const Result<std::uint64_t>& count) {
    if (!count) return make_error(count.error());
    return json(count.value());
}

}  // namespace

namespace {

// The record target every section command reads first, in this order.
struct SectionKey {
    // Plain strings as the page sent them; the date and section are not checked here.
    std::string security, account, trade_date, section;
};

// One statement for each field fixes the reading order. If account and section are both missing,
// the rejection is about account.
SectionKey read_section_key(const Args& args) {
    SectionKey key;
    key.security = args.text("security");
    key.account = args.text("account");
    key.trade_date = args.text("tradeDate");
    key.section = args.text("section");
    return key;
}

// Merge, upsert and delete: a section key, the items, a count back. Read and
// Write are captureless lambdas, built where they run, so the stored command
// holds no state the coroutine could outlive.
template <class Read, class Write>
void add_section_write(CommandTable& table, const char* name, Read, Write) {
    // Read and Write serve only as types: the lambda captures neither and creates each on use.
    // This needs closures without captures, and a plain function pointer would not do, since its
    // default value is null.
    table.add_async_in_order(name, [](CallContext& call) -> awaitable<Result<json>> {
        auto key = read_section_key(call.args());
        auto items = Read{}(call.args());
        auto db = database(call);
        // Mutable because the items are moved out when the work runs, so one work object can run
        // only once.
        auto work = [db, key = std::move(key), items = std::move(items)]() mutable {
            return count_reply(Write{}(*db, key.security, key.account, key.trade_date, key.section, std::move(items)));
        };
        co_return co_await as_store_write(call, std::move(work));
    });
}

}  // namespace

void register_store_commands(CommandTable& table) {
    // Answers the stored value, or null when the store has none, so the page cannot tell a missing
    // key from a stored null by the reply.
    table.add_async("db_get", [](CallContext& call) -> awaitable<Result<json>> {
        const auto key = call.args().text("key");
        auto db = database(call);
        auto work = [db, key]() -> Result<json> {
            auto value = store::kv_get(*db, key);
            if (!value) return make_error(value.error());
            return value.value() ? std::move(*value.value()) : json(nullptr);
        };
        co_return co_await on_store_threads(call, std::move(work));
    });
    // The skipEvent argument defaults to false. The emitter is captured by value because the store
    // calls run on another thread, where the call context should not be touched.
    table.add_async_in_order("db_set", [](CallContext& call) -> awaitable<Result<json>> {
        const auto key = call.args().text("key");
        const auto value = call.args().json("value");
        const bool skip_event = call.args().optional_bool("skipEvent").value_or(false);
        auto db = database(call);
        auto work = [db, key, value, skip_event, emit = call.emitter()] {
            return null_reply(store::db_set(*db, key, value, skip_event, emit));
        };
        co_return co_await as_store_write(call, std::move(work));
    });
    table.add_async_in_order("db_delete", [](CallContext& call) -> awaitable<Result<json>> {
        const auto key = call.args().text("key");
        const bool skip_event = call.args().optional_bool("skipEvent").value_or(false);
        auto db = database(call);
        auto work = [db, key, skip_event, emit = call.emitter()] {
            return null_reply(store::db_delete(*db, key, skip_event, emit));
        };
        co_return co_await as_store_write(call, std::move(work));
    });
    // Takes no key. It shares the write queue with db_set, so a set sent before the clear runs
    // before it and one sent after it survives.
    table.add_async_in_order("db_clear", [](CallContext& call) -> awaitable<Result<json>> {
        const bool skip_event = call.args().optional_bool("skipEvent").value_or(false);
        auto db = database(call);
        auto work = [db, skip_event, emit = call.emitter()] {
            return null_reply(store::db_clear(*db, skip_event, emit));
        };
        co_return co_await as_store_write(call, std::move(work));
    });

    // A read: it runs beside the queued writes, so it may see the cache before or after a save
    // that is still waiting.
    table.add_async("trade_get_dates", [](CallContext& call) -> awaitable<Result<json>> {
        const auto security = call.args().text("security");
        const auto account = call.args().text("account");
        auto db = database(call);
        auto work = [db, security, account]() -> Result<json> {
            auto dates = store::trade_get_dates_body(*db, security, account);
            if (!dates) return make_error(dates.error());
            return json(std::move(dates).value());
        };
        co_return co_await on_store_threads(call, std::move(work));
    });
    table.add_async("trade_get_sequence", [](CallContext& call) -> awaitable<Result<json>> {
        const auto security = call.args().text("security");
        const auto account = call.args().text("account");
        const auto trade_date = call.args().text("tradeDate");
        // A call without a cluster uses the store's kNoCentre marker, the same default as in
        // trade_update_sequence, so both address the same sequence when the argument is left out.
        const auto cluster = call.args().optional_integer("cluster").value_or(store::kNoCentre);
        auto db = database(call);
        auto work = [db, security, account, trade_date, cluster]() -> Result<json> {
            auto sequence = store::trade_get_sequence_body(*db, security, account, trade_date, cluster);
            if (!sequence) return make_error(sequence.error());
            // The serializer already yields JSON text, so raw_json passes it on without building a
            // json tree first.
            return raw_json(store::serialize_trade_sequence(sequence.value()));
        };
        co_return co_await on_store_threads(call, std::move(work));
    });
    table.add_async("trade_update_sequence", [](CallContext& call) -> awaitable<Result<json>> {
        const auto security = call.args().text("security");
        const auto account = call.args().text("account");
        const auto trade_date = call.args().text("tradeDate");
        const auto order_seq = call.args().integer("orderSeq");
        const auto deal_seq = call.args().integer("dealSeq");
        const auto cluster = call.args().optional_integer("cluster").value_or(store::kNoCentre);
        auto db = database(call);
        // The default capture copies the locals used inside, including the shared_ptr to the
        // Database.
        auto work = [=] {
            // The store function takes cluster before the two sequence numbers, although the
            // page's arguments are read with cluster last. All three are integers, so a swap would
            // still compile.
            return null_reply(
                store::trade_update_sequence_body(*db, security, account, trade_date, cluster, order_seq, deal_seq));
        };
        co_return co_await on_store_threads(call, std::move(work));
    });

    table.add_async("trade_find_record", [](CallContext& call) -> awaitable<Result<json>> {
        const auto security = call.args().text("security");
        const auto account = call.args().text("account");
        const auto trade_date = call.args().text("tradeDate");
        const auto section = call.args().text("section");
        const auto id = call.args().text("id");
        auto db = database(call);
        auto work = [=]() -> Result<json> {
            auto record = store::trade_find_record_body(*db, security, account, trade_date, section, id);
            if (!record) return make_error(record.error());
            // No match is a success with a null reply, kept apart from a store error, which
            // rejects.
            if (!record.value()) return json(nullptr);
            std::string text;
            // The serializer writes into the given string, which therefore starts empty.
            store::serialize_trade_record(text, *record.value());
            return raw_json(text);
        };
        co_return co_await on_store_threads(call, std::move(work));
    });
    // Gathers the filters into one TradeQuery. Optional arguments the page leaves out stay unset,
    // so their defaults are up to the store; only rows gets its default here. The section travels
    // beside the query because the store function takes it as a separate parameter.
    table.add_async("trade_query_records", [](CallContext& call) -> awaitable<Result<json>> {
        const auto& args = call.args();
        store::TradeQuery query;
        query.security = args.text("security");
        query.account = args.text("account");
        query.trade_date = args.text("tradeDate");
        const auto section = args.text("section");
        query.page = args.optional_integer("page");
        query.page_size = args.optional_integer("pageSize");
        query.keyword = args.optional_text("keyword");
        query.channel = args.optional_json("channel");
        query.status = args.optional_json_list("status");
        query.business_type = args.optional_json_list("businessType");
        query.options = args.optional_json("options");
        query.sort_field = args.optional_text("sortField");
        query.sort_direction = args.optional_text("sortDirection");
        // Long lists ask for rows: the same data at a fifth of the text.
        const bool rows = args.optional_bool("rows").value_or(false);
        auto db = database(call);
        auto work = [db, query = std::move(query), section, rows]() -> Result<json> {
            auto page = store::trade_query_records_body(*db, query, section);
            if (!page) return make_error(page.error());
            // Both forms come from the same page result, so rows changes only the shape of the
            // reply and not which records are selected.
            return raw_json(rows ? store::serialize_trade_rows(page.value()) : store::serialize_trade_page(page.value()));
        };
        co_return co_await on_store_threads(call, std::move(work));
    });
    // The store function is wrapped in a generic lambda to give add_section_write a type it can
    // create. Forwarding keeps the moved items an rvalue, so the list need not be copied on its
    // way to the store.
    add_section_write(table, "trade_merge_records", [](const Args& args) { return args.pair_list("records"); },
                      [](auto&&... a) { return store::trade_merge_records_body(std::forward<decltype(a)>(a)...); });
    add_section_write(table, "trade_upsert_records", [](const Args& args) { return args.pair_list("records"); },
                      [](auto&&... a) { return store::trade_upsert_records_body(std::forward<decltype(a)>(a)...); });
    // Differs from the two above in its items: plain id strings under "ids" instead of pairs under
    // "records".
    add_section_write(table, "trade_delete_records", [](const Args& args) { return args.text_list("ids"); },
                      [](auto&&... a) { return store::trade_delete_records_body(std::forward<decltype(a)>(a)...); });
    // The day limit is passed on as received, without a range check here; the reply is the store's
    // count.
    table.add_async_in_order("trade_cleanup_expired", [](CallContext& call) -> awaitable<Result<json>> {
        const auto max_days = call.args().integer("maxDays");
        auto db = database(call);
        auto work = [db, max_days] { return count_reply(store::trade_cleanup_expired_body(*db, max_days)); };
        co_return co_await as_store_write(call, std::move(work));
    });
    // Has no arguments, so a missing Database is the only thing that can reject it before the work
    // is queued.
    table.add_async_in_order("trade_clear_cache", [](CallContext& call) -> awaitable<Result<json>> {
        auto db = database(call);
        auto work = [db] { return count_reply(store::trade_clear_cache_body(*db)); };
        co_return co_await as_store_write(call, std::move(work));
    });
}

}  // namespace mabrint::commands
