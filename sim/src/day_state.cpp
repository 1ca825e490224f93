/*
 * Turns the state of a running trading day into one JSON document and back, and keeps that
 * document in day.json in the state folder. DayStateFile::open runs first: it either restores the
 * saved day into the world or leaves the world as built and writes it out at once. After that,
 * save serialises the whole world each time and writes when the text differs from the last one
 * written. DayCodec does the conversion with the small pairs of helpers above it, whose keys must
 * match. The reading helpers throw on bad data, and restore_day turns that into an error text.
 */
#include "day_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mabrint::sim {

using nlohmann::json;

namespace {

// Written into each saved day, and restore refuses any other number. Raise it when a key changes
// its meaning, as an old file would otherwise be read wrongly without an error.
constexpr int kFormat = 1;

// An empty optional is written as null rather than left out, because optional_of insists on the
// key.
json optional_json(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

// Tells a missing key from an empty value: at() throws when the key is absent, while null gives
// nullopt. A value of the wrong type throws in get.
template <typename T>
std::optional<T> optional_of(const json& j, const char* key) {
    const json& v = j.at(key);
    if (v.is_null()) return std::nullopt;
    return v.get<T>();
}

// Pairs with request_of: a field added to the request needs a line in both, or it is lost when the
// simulator restarts.
json request_json(const OrderRequest& r) {
    return {{"code", r.code},         {"name", r.name},
            {"market", r.market},     {"side", r.side},
            {"priceType", r.price_type}, {"businessType", r.business_type},
            {"price", r.price},       {"quantity", r.quantity},
            {"channel", r.channel},   {"algoOrderId", optional_json(r.algo_order_id)}};
}

// No field has a fallback: a missing key throws and ends the restore, so a damaged order is not
// continued with default values.
OrderRequest request_of(const json& j) {
    OrderRequest r;
    r.code = j.at("code").get<std::string>();
    r.name = j.at("name").get<std::string>();
    r.market = j.at("market").get<int>();
    r.side = j.at("side").get<int>();
    r.price_type = j.at("priceType").get<int>();
    r.business_type = j.at("businessType").get<int>();
    r.price = j.at("price").get<Units>();
    r.quantity = j.at("quantity").get<std::int64_t>();
    r.channel = j.at("channel").get<int>();
    r.algo_order_id = optional_of<std::int64_t>(j, "algoOrderId");
    return r;
}

// The request is nested under req, so its keys cannot clash with those of the order. The id is
// part of the object, which lets the orders be saved as a plain array and be keyed again by
// restore.
json order_json(const Order& o) {
    return {{"id", o.id},
            {"xid", o.xid},
            {"req", request_json(o.req)},
            {"status", o.status},
            {"filled", o.filled},
            {"filledMoney", o.filled_money},
            {"cancelled", o.cancelled},
            {"entrustTime", o.entrust_time},
            {"cancelTime", o.cancel_time},
            {"cancelXid", optional_json(o.cancel_xid)},
            {"error", o.error},
            {"errorId", o.error_id ? json(*o.error_id) : json(nullptr)},
            {"orderSeq", o.order_seq},
            {"freezePrice", o.freeze_price}};
}

// Reads the keys order_json writes. Status, fills and frozen price are taken as saved, with no
// check that they agree with each other.
Order order_of(const json& j) {
    Order o;
    o.id = j.at("id").get<std::int64_t>();
    o.xid = j.at("xid").get<std::int64_t>();
    o.req = request_of(j.at("req"));
    o.status = j.at("status").get<int>();
    o.filled = j.at("filled").get<std::int64_t>();
    o.filled_money = j.at("filledMoney").get<Units>();
    o.cancelled = j.at("cancelled").get<std::int64_t>();
    o.entrust_time = j.at("entrustTime").get<std::int64_t>();
    o.cancel_time = j.at("cancelTime").get<std::int64_t>();
    o.cancel_xid = optional_of<std::int64_t>(j, "cancelXid");
    o.error = j.at("error").get<std::string>();
    o.error_id = optional_of<int>(j, "errorId");
    o.order_seq = j.at("orderSeq").get<std::int64_t>();
    o.freeze_price = j.at("freezePrice").get<Units>();
    return o;
}

// A deal names its order by id; restore does not look that order up.
json deal_json(const Deal& d) {
    return {{"id", d.id},     {"orderId", d.order_id},         {"price", d.price},       {"quantity", d.quantity},
            {"time", d.time}, {"orderStatus", d.order_status}, {"dealSeq", d.deal_seq}, {"money", d.money}};
}

Deal deal_of(const json& j) {
    Deal d;
    d.id = j.at("id").get<std::int64_t>();
    d.order_id = j.at("orderId").get<std::int64_t>();
    d.price = j.at("price").get<Units>();
    d.quantity = j.at("quantity").get<std::int64_t>();
    d.time = j.at("time").get<std::int64_t>();
    d.order_status = j.at("orderStatus").get<int>();
    d.deal_seq = j.at("dealSeq").get<std::int64_t>();
    d.money = j.at("money").get<Units>();
    return d;
}

// Pairs with transfer_of. The error number may be null, while the error text is a string in any
// case.
json transfer_json(const TransferRecord& r) {
    return {{"id", r.id},
            {"bizNo", r.biz_no},
            {"side", r.side},
            {"amount", r.amount},
            {"status", r.status},
            {"source", r.source},
            {"requestTime", r.request_time},
            {"resultTime", r.result_time},
            {"errorId", r.error_id ? json(*r.error_id) : json(nullptr)},
            {"error", r.error}};
}

TransferRecord transfer_of(const json& j) {
    TransferRecord r;
    r.id = j.at("id").get<std::int64_t>();
    r.biz_no = j.at("bizNo").get<std::string>();
    r.side = j.at("side").get<int>();
    r.amount = j.at("amount").get<Units>();
    r.status = j.at("status").get<int>();
    r.source = j.at("source").get<int>();
    r.request_time = j.at("requestTime").get<std::int64_t>();
    r.result_time = j.at("resultTime").get<std::int64_t>();
    r.error_id = optional_of<int>(j, "errorId");
    r.error = j.at("error").get<std::string>();
    return r;
}

// Saved as a word, so reordering the enum does not change the meaning of old files. A new Slicing
// value needs a case here and a branch in parent_of, or it would be saved as even.
const char* slicing_name(Slicing s) {
    switch (s) {
        case Slicing::Volume: return "volume";
        case Slicing::T0: return "t0";
        default: return "even";
    }
}

// Holds the progress of the parent order along with its settings: the clock, the slices placed,
// the current child's id and the running totals, so that it goes on from where it stood.
json parent_json(const ParentOrder& p) {
    return {{"t0", p.t0},         {"record", p.record},   {"slicing", slicing_name(p.slicing)},
            {"side", p.side},     {"limit", p.limit},     {"clock", p.clock},
            {"begin", p.begin},   {"end", p.end},         {"slices", p.slices},
            {"placed", p.placed}, {"child", optional_json(p.child)},
            {"bought", p.bought}, {"sold", p.sold},       {"buyMoney", p.buy_money},
            {"sellMoney", p.sell_money}};
}

ParentOrder parent_of(const json& j) {
    ParentOrder p;
    p.t0 = j.at("t0").get<bool>();
    // The record is kept as JSON and copied whole; being an object is the one thing checked here.
    p.record = j.at("record");
    if (!p.record.is_object()) throw std::runtime_error("a parent order's record is not an object");
    auto slicing = j.at("slicing").get<std::string>();
    if (slicing == "even") p.slicing = Slicing::Even;
    else if (slicing == "volume") p.slicing = Slicing::Volume;
    else if (slicing == "t0") p.slicing = Slicing::T0;
    else throw std::runtime_error("unknown slicing " + slicing);
    p.side = j.at("side").get<int>();
    p.limit = j.at("limit").get<Units>();
    p.clock = j.at("clock").get<double>();
    p.begin = j.at("begin").get<int>();
    p.end = j.at("end").get<int>();
    p.slices = j.at("slices").get<int>();
    p.placed = j.at("placed").get<int>();
    p.child = optional_of<std::int64_t>(j, "child");
    p.bought = j.at("bought").get<std::int64_t>();
    p.sold = j.at("sold").get<std::int64_t>();
    p.buy_money = j.at("buyMoney").get<Units>();
    p.sell_money = j.at("sellMoney").get<Units>();
    return p;
}

// The reference points into the world's scenario, so it is valid as long as that is. An account
// since removed from the scenario makes the whole restore fail; its book is not silently dropped.
const AccountSpec& account_of(const World& world, const json& j) {
    auto username = j.at("username").get<std::string>();
    const AccountSpec* account = world.scenario().find_account(username);
    if (!account) throw std::runtime_error("account " + username + " is not in the scenario");
    return *account;
}

// Clusters are numbered from 1, and 1 and 2 are accepted. Checking here keeps a bad number from
// reaching the lookups by cluster.
int cluster_of(const json& j) {
    int cluster = j.at("cluster").get<int>();
    if (cluster != 1 && cluster != 2) throw std::runtime_error("cluster " + std::to_string(cluster));
    return cluster;
}

// Writes a temporary file beside the target and renames it over the target. Until the rename, a
// failure or a kill leaves the previous file whole, and a reader sees either the old text or the
// new one.
Status write_atomically(const std::string& dir, const std::string& path, const std::string& text) {
    auto fail = [&](const std::string& what) { return make_error("cannot write " + path + ": " + what + ": " +
                                                                 std::strerror(errno)); };
    std::string tmp = path + ".tmp";
    // O_TRUNC clears a temporary file left by a run that was killed half-way. Being in the same
    // folder, it is on the same file system, which rename requires.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("open " + tmp);
    std::size_t done = 0;
    // One write may take less than asked: if 4096 of 10000 bytes go out, the next round starts at
    // byte 4096. A call interrupted by a signal is simply repeated.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a power cut could leave the final name
    // on an empty or partial file.
    if (::fsync(fd) != 0) {
        ::close(fd);
        return fail("fsync");
    }
    if (::close(fd) != 0) return fail("close");
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename");
    // The rename itself lasts only once the folder is synced.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened does not turn the
    // save into a failure.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

// Reads and writes the private parts of the day's holders.
struct DayCodec {
    // Builds the full document from the live world without changing it. What restore reads must be
    // written here under the same key.
    static json save(World& w) {
        json books = json::array();
        for (const auto& [key, b] : w.books_) {
            json positions = json::array();
            // The security is a pointer into the scenario and means nothing in a later run, so
            // code and market are saved and looked up again on restore.
            for (const auto& p : b.positions_)
                positions.push_back({{"code", p.sec->code},
                                     {"market", p.sec->market},
                                     {"total", p.total},
                                     {"sellable", p.sellable},
                                     {"yesterdayTotal", p.yesterday_total},
                                     {"buyMoney", p.buy_money},
                                     {"sellMoney", p.sell_money}});
            json orders = json::array();
            for (const auto& [id, o] : b.orders_) orders.push_back(order_json(o));
            json deals = json::array();
            for (const auto& d : b.deals_) deals.push_back(deal_json(d));
            books.push_back({{"username", key.first},
                             {"cluster", key.second},
                             {"buyingPower", b.buying_power_},
                             {"withdrawableCap", b.withdrawable_cap_},
                             {"soldToday", b.sold_today_},
                             {"frozen", b.frozen_},
                             {"positions", std::move(positions)},
                             {"orders", std::move(orders)},
                             {"deals", std::move(deals)},
                             {"orderSeq", b.order_seq_},
                             {"dealSeq", b.deal_seq_}});
        }
        json ids = json::array();
        // The counters carry no cluster number; their place in the array identifies them, so the
        // order of ids_ must stay the same.
        for (const auto& s : w.ids_) ids.push_back({{"orders", s.orders_}, {"deals", s.deals_}});
        json main = json::object();
        for (const auto& [user, m] : w.transfers_.main_)
            main[user] = {{"available", m.available}, {"withdrawable", m.withdrawable}};
        json logs = json::array();
        for (const auto& [key, records] : w.transfers_.logs_) {
            json list = json::array();
            for (const auto& r : records) list.push_back(transfer_json(r));
            logs.push_back({{"username", key.first}, {"cluster", key.second}, {"records", std::move(list)}});
        }
        json next = json::object();
        // JSON object keys are strings, so cluster 1 is stored under "1" and turned back into a
        // number by restore.
        for (const auto& [cluster, n] : w.transfers_.next_) next[std::to_string(cluster)] = n;
        json desks = json::array();
        for (const auto& [key, desk] : w.algo_desks_) {
            json list = json::array();
            for (const auto& p : desk.orders) list.push_back(parent_json(p));
            desks.push_back({{"username", key.first}, {"cluster", key.second}, {"orders", std::move(list)}});
        }
        return {{"format", kFormat},
                {"tradeDay", w.scenario_.trade_day},
                {"ids", std::move(ids)},
                {"books", std::move(books)},
                {"transfers", {{"main", std::move(main)}, {"logs", std::move(logs)}, {"next", std::move(next)}}},
                {"parentOrders", std::move(desks)}};
    }

    // Expects a freshly built world: books are replaced, but transfer logs and parent orders are
    // appended, so a second run would double them. It throws at the first bad value and leaves
    // what it has already set, so after a failure the world must not be used.
    static void restore(World& w, const json& doc) {
        // Tested before anything in the world is touched.
        if (doc.at("format").get<int>() != kFormat) throw std::runtime_error("a format this simulator does not read");
        const json& ids = doc.at("ids");
        // Entries are matched by position, so a different count could not be assigned to clusters.
        if (!ids.is_array() || ids.size() != w.ids_.size()) throw std::runtime_error("ids: one entry per cluster");
        for (std::size_t i = 0; i < w.ids_.size(); ++i) {
            w.ids_[i].orders_ = ids[i].at("orders").get<std::int64_t>();
            w.ids_[i].deals_ = ids[i].at("deals").get<std::int64_t>();
        }
        for (const json& jb : doc.at("books")) {
            int cluster = cluster_of(jb);
            Book& b = w.book(account_of(w, jb), cluster);
            b.buying_power_ = jb.at("buyingPower").get<Units>();
            b.withdrawable_cap_ = jb.at("withdrawableCap").get<Units>();
            b.sold_today_ = jb.at("soldToday").get<Units>();
            b.frozen_ = jb.at("frozen").get<Units>();
            // The book may already hold positions. Clearing them makes the saved list replace
            // them, so a position sold off during the day does not come back.
            b.positions_.clear();
            for (const json& jp : jb.at("positions")) {
                auto code = jp.at("code").get<std::string>();
                int market = jp.at("market").get<int>();
                const Security* s = w.scenario_.find_security(code, market);
                // A position cannot do without its security, so a scenario that no longer lists it
                // stops the restore.
                if (!s) throw std::runtime_error("security " + code + " is not in the scenario");
                // The values fill the position's fields in declaration order. Total, sellable and
                // yesterday's total have the same type, so a swapped pair would still compile.
                b.positions_.push_back({s, jp.at("total").get<std::int64_t>(), jp.at("sellable").get<std::int64_t>(),
                                        jp.at("yesterdayTotal").get<std::int64_t>(), jp.at("buyMoney").get<Units>(),
                                        jp.at("sellMoney").get<Units>()});
            }
            b.orders_.clear();
            for (const json& jo : jb.at("orders")) {
                Order o = order_of(jo);
                // The order is filed under its own id; if an id appears twice, the later entry
                // wins.
                b.orders_[o.id] = std::move(o);
            }
            b.deals_.clear();
            for (const json& jd : jb.at("deals")) b.deals_.push_back(deal_of(jd));
            // The sequence numbers go on from the saved values, so what happens after a restart
            // does not reuse numbers already given out.
            b.order_seq_ = jb.at("orderSeq").get<std::int64_t>();
            b.deal_seq_ = jb.at("dealSeq").get<std::int64_t>();
        }
        const json& transfers = doc.at("transfers");
        for (const auto& [user, m] : transfers.at("main").items())
            w.transfers_.main_[user] = {m.at("available").get<Units>(), m.at("withdrawable").get<Units>()};
        for (const json& jl : transfers.at("logs")) {
            // The key is built from the scenario's account and a checked cluster, so an unknown
            // user or cluster throws before a log entry is made.
            auto& log = w.transfers_.logs_[{account_of(w, jl).username, cluster_of(jl)}];
            for (const json& r : jl.at("records")) log.push_back(transfer_of(r));
        }
        for (const auto& [cluster, n] : transfers.at("next").items()) {
            // Comparing the text first means std::stoi sees nothing else; on its own it would read
            // "1x" as 1.
            if (cluster != "1" && cluster != "2") throw std::runtime_error("transfer ids of cluster " + cluster);
            w.transfers_.next_[std::stoi(cluster)] = n.get<std::int64_t>();
        }
        for (const json& jd : doc.at("parentOrders")) {
            AlgoDesk& desk = w.algo_desk(account_of(w, jd), cluster_of(jd));
            // Parents are appended in saved order, which keeps their order within the desk.
            for (const json& p : jd.at("orders")) desk.orders.push_back(parent_of(p));
        }
    }
};

json save_day(World& world) { return DayCodec::save(world); }

// Catches both the runtime_errors of the helpers and the exceptions of the JSON library for
// missing keys and wrong types. An error means the world may be partly filled.
Status restore_day(World& world, const json& doc) {
    try {
        DayCodec::restore(world, doc);
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
    return {};
}

// path_ is built from the member dir_, not from the moved-from parameter, so dir_ must be declared
// before path_.
DayStateFile::DayStateFile(std::string dir) : dir_(std::move(dir)), path_(dir_ + "/day.json") {}

// Chooses between continuing and starting afresh, and answers a line for the log saying which. A
// reset, a missing file or a file of another day leaves the world as built; a file that cannot be
// read or restored is an error.
Result<std::string> DayStateFile::open(World& world, bool reset) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(dir_, ec);
    if (ec) return make_error("cannot make the state folder " + dir_ + ": " + ec.message());
    const json& today = world.scenario().trade_day;
    // A string is shown without its JSON quotes; a day of any other type is shown as JSON.
    std::string what = "trading day " + (today.is_string() ? today.get<std::string>() : today.dump()) + ": ";
    // A reset does not even read the old file, so it also gets past a damaged one. The save at the
    // end overwrites it.
    if (reset) {
        what += "started afresh (reset)";
    } else if (!std::filesystem::exists(path_, ec)) {
        what += "started afresh";
    } else {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in && !in.eof()) return make_error("cannot read " + path_);
        const char* hint = " (--reset-state starts a new day)";
        // With exceptions switched off, bad JSON gives a discarded value, which is tested next.
        json doc = json::parse(text.str(), nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            return make_error(path_ + ": not a saved trading day" + std::string(hint));
        auto saved = doc.find("tradeDay");
        if (saved == doc.end()) return make_error(path_ + ": no tradeDay" + std::string(hint));
        // The JSON values are compared whole, so the number 5 and the string "5" are different
        // days. Another day's file is not a fault: it is replaced by the save below.
        if (*saved != today) {
            what += "started afresh (the saved day was " + saved->dump() + ")";
        } else {
            // Returning here leaves the file untouched, so the saved day is not lost because the
            // scenario changed.
            if (auto ok = restore_day(world, doc); !ok)
                return make_error(path_ + ": cannot continue the saved day: " + ok.error() + hint);
            // Remembers how this run would write the restored world, not the text of the file, so
            // the next save writes once something has really changed.
            written_ = save_day(world).dump();
            return what + "continued from " + path_;
        }
    }
    // Writing at once shows at start-up that the folder cannot be written, not at the first
    // change.
    if (auto ok = save(world); !ok) return make_error(ok.error());
    return what;
}

// Serialises the whole world even when nothing changed; the comparison spares the disk, not that
// work.
Status DayStateFile::save(World& world) {
    std::string text = save_day(world).dump();
    if (text == written_) return {};
    if (auto ok = write_atomically(dir_, path_, text); !ok) return ok;
    // Set after the write has succeeded, so a failed write is not taken for done and the next call
    // tries again.
    written_ = std::move(text);
    return {};
}

}  // namespace mabrint::sim
