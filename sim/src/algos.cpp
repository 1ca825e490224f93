/*
 * Works a parent order off as a series of child orders on an account's book. begin_parent settles
 * the window, the number of slices and the price limit once. After that advance_parent moves the
 * parent's clock, turns it into a count of due slices and lets place_due order the gap between the
 * cumulative target and what is already done. Fills are read from the child right after it is
 * placed, since the book matches only at that moment, and at most one child is left open. The json
 * record supplies quantity and times and is also what gets pushed, so totals must be written back
 * with refresh_record.
 */
#include "algos.hpp"

#include <algorithm>
#include <cmath>

namespace mabrint::sim {

using nlohmann::json;

namespace {

// Weights of the trading day's half hours (morning 09:30-11:30, afternoon
// 13:00-15:00): busy at the open and the close, quiet towards noon.
struct Bucket {
    int from;
    double weight;
};
// The weights add up to 100, which curve_volume divides by, so a full day gives 1. Starts are
// seconds since midnight: 34200 is 9 * 3600 + 30 * 60, or 09:30.
constexpr Bucket kVolumeCurve[] = {{34200, 20}, {36000, 12}, {37800, 9}, {39600, 8},
                                   {46800, 9},  {48600, 9},  {50400, 13}, {52200, 20}};
constexpr int kBucketSeconds = 1800;

int status_of(const ParentOrder& p) { return p.record.value("status", 0); }

// Takes a number or text that holds one, such as "12.5". Text that is not valid JSON yields none,
// because parse is told not to throw.
std::optional<double> number_param(const json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        json parsed = json::parse(it->get<std::string>(), nullptr, false);
        if (parsed.is_number()) return parsed.get<double>();
    }
    return std::nullopt;
}

std::int64_t quantity_of(const ParentOrder& p) { return p.record.value("quantity", std::int64_t{0}); }

// Shares are sliced in whole lots.
constexpr std::int64_t kLot = 100;

// A T0 parent trades its quantity twice, once each way, hence the doubled divisor: 600 sold and
// 400 bought of 1000 is 1000 / 2000 = 0.5.
void refresh_record(ParentOrder& p) {
    json& r = p.record;
    auto quantity = static_cast<double>(quantity_of(p));
    if (p.t0) {
        r["totalBuyDealQuantity"] = p.bought;
        r["totalSellDealQuantity"] = p.sold;
        r["totalBuyDealMoney"] = p.buy_money;
        r["totalSellDealMoney"] = p.sell_money;
        r["expoQuantity"] = p.sold - p.bought;
        r["progress"] = quantity > 0 ? static_cast<double>(p.bought + p.sold) / (2 * quantity) : 0.0;
        return;
    }
    std::int64_t done = p.side == 1 ? p.bought : p.sold;
    Units money = p.side == 1 ? p.buy_money : p.sell_money;
    r["totalDealMoney"] = money;
    r["avgPrice"] = done > 0 ? money / done : 0;
    r["progress"] = quantity > 0 ? static_cast<double>(done) / quantity : 0.0;
}

// Cancels what the open child has left, if anything.
void close_child(ParentOrder& p, Book& book, IdSource& ids, std::int64_t now, std::vector<Push>& out) {
    // The unfilled rest needs no bookkeeping here: targets are cumulative, so the next slice asks
    // for it again.
    if (!p.child) return;
    const Order* o = book.find_order(*p.child);
    // Cancelling a finished order would push a failure to the client, so only an open one is
    // cancelled.
    if (o && !o->finished()) book.cancel(json(*p.child), now, ids, out);
    p.child.reset();
}

// A child's price: the parent's limit, or the far end of the opposite side
// of the quote so that it takes all the quote offers.
Units child_price(const ParentOrder& p, const Security& s, int side) {
    if (p.limit > 0) return p.limit;
    const auto& levels = side == 1 ? s.asks : s.bids;
    // Book::match walks the levels up to the order's price, so the deepest level's price reaches
    // them all.
    return levels.empty() ? s.last : levels.back().price;
}

// Places one child order; false when the counter refused it, which aborts
// the parent with the counter's reason.
bool place_child(ParentOrder& p, const Security& s, int side, std::int64_t quantity, Book& book, IdSource& ids,
                 std::int64_t now, std::vector<Push>& out) {
    // Closing first frees the money or shares the old child holds, which the new one may need to
    // pass the book's checks.
    close_child(p, book, ids, now, out);
    OrderRequest req;
    req.code = s.code;
    req.name = s.name;
    req.market = s.market;
    req.side = side;
    req.price_type = 2;
    req.business_type = s.business_type;
    req.price = child_price(p, s, side);
    req.quantity = quantity;
    req.channel = p.t0 ? kT0Channel : kAlgoChannel;
    req.algo_order_id = p.record["algoOrderId"].get<std::int64_t>();
    std::int64_t id = book.place(req, now, ids, out);
    const Order* o = book.find_order(id);
    if (!o) return false;
    // The aborted status makes working() false, so no further slice is placed.
    if (o->status == kRejected) {
        p.record["status"] = kAlgoAborted;
        p.record["error"] = o->error;
        return false;
    }
    (side == 1 ? p.bought : p.sold) += o->filled;
    (side == 1 ? p.buy_money : p.sell_money) += o->filled_money;
    if (!o->finished()) p.child = id;
    return true;
}

// Share of the parent due once `due` of its slices are placed.
double due_share(const ParentOrder& p, int due) {
    // Exactly 1.0 makes due_quantity return the full quantity, odd shares included.
    if (due >= p.slices) return 1.0;
    double share = static_cast<double>(due) / p.slices;
    if (p.slicing != Slicing::Volume) return share;
    // The share is relative to the window's own volume. For 09:30 to 10:30 in four slices, two
    // slices give 0.20 / 0.32 = 0.625, where even slicing gives 0.5.
    double total = curve_volume(p.begin, p.end);
    if (total <= 0) return share;  // a window outside the trading hours: even slices
    double step = static_cast<double>(p.end - p.begin) / p.slices;
    return curve_volume(p.begin, p.begin + static_cast<int>(std::lround(step * due))) / total;
}

void place_due(ParentOrder& p, int due, const Security& s, Book& book, IdSource& ids, std::int64_t now,
               std::vector<Push>& out) {
    std::int64_t quantity = quantity_of(p);
    if (p.slicing == Slicing::T0) {
        // Slice 2k sells pair k from the position, slice 2k+1 buys back what it sold.
        int pairs = p.slices / 2;
        // With 1000 shares in two pairs, due counts 1 to 4 give sell targets 500, 500, 1000, 1000
        // and buy targets 0, 500, 500, 1000.
        std::int64_t sell_target = due_quantity(quantity, kLot, static_cast<double>((due + 1) / 2) / pairs);
        std::int64_t buy_target = std::min(due_quantity(quantity, kLot, static_cast<double>(due / 2) / pairs), sell_target);
        if (sell_target > p.sold && !place_child(p, s, 2, sell_target - p.sold, book, ids, now, out)) return;
        // Only shares really sold are bought back, so the exposure cannot turn negative when a
        // sale fills in part.
        buy_target = std::min(buy_target, p.sold);
        if (buy_target > p.bought) place_child(p, s, 1, buy_target - p.bought, book, ids, now, out);
        return;
    }
    std::int64_t target = due_quantity(quantity, kLot, due_share(p, due));
    std::int64_t done = p.side == 1 ? p.bought : p.sold;
    // Includes whatever earlier slices failed to fill: with a target of 500 and 100 done, 400 are
    // ordered.
    std::int64_t want = target - done;
    Units price = child_price(p, s, p.side);
    Units amount = p.record.value("amount", Units{0});
    // A buying parent spends at most its amount (0: no limit).
    if (p.side == 1 && amount > 0 && price > 0) want = std::min(want, (amount - p.buy_money) / price / kLot * kLot);
    if (want > 0) place_child(p, s, p.side, want, book, ids, now, out);
    else close_child(p, book, ids, now, out);
}

}  // namespace

bool ParentOrder::working() const {
    int status = status_of(*this);
    return status == kAlgoCreated || status == kAlgoRunning;
}

// Digits are checked before stoi, so bad text gives none and never throws; "9:30:00" and
// "24:00:00" are both refused.
std::optional<int> clock_seconds(const std::string& t) {
    if (t.size() != 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
    for (std::size_t i : {0, 1, 3, 4, 6, 7})
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    int h = std::stoi(t.substr(0, 2)), m = std::stoi(t.substr(3, 2)), s = std::stoi(t.substr(6, 2));
    if (h >= 24 || m >= 60 || s >= 60) return std::nullopt;
    return h * 3600 + m * 60 + s;
}

// From 10:15 to 10:45 covers half of two buckets: (12 / 2 + 9 / 2) / 100 = 0.105.
double curve_volume(int from, int to) {
    double sum = 0;
    for (const Bucket& b : kVolumeCurve) {
        int overlap = std::min(to, b.from + kBucketSeconds) - std::max(from, b.from);
        if (overlap > 0) sum += b.weight * overlap / kBucketSeconds;
    }
    return sum / 100;
}

std::int64_t due_quantity(std::int64_t quantity, std::int64_t lot, double share) {
    if (share >= 1.0) return quantity;
    if (share <= 0) return 0;
    // The small addend keeps a product such as 100 * 0.29, stored just below 29, from being
    // floored to 28.
    auto shares = static_cast<std::int64_t>(std::floor(static_cast<double>(quantity) * share + 1e-9));
    return std::min(quantity, shares / lot * lot);
}

void begin_parent(ParentOrder& p, const AlgoClockSpec& clock, Slicing slicing, const json& params) {
    p.slicing = slicing;
    p.clock = clock.time;
    int start = clock_seconds(p.record.value("startTime", "")).value_or(clock.time);
    // Without a valid end time the window is empty, and advance_parent then treats every slice as
    // due at once.
    p.end = clock_seconds(p.record.value("endTime", "")).value_or(start);
    p.begin = std::max(start, clock.time);
    std::int64_t lots = std::max<std::int64_t>(1, quantity_of(p) / kLot);
    if (slicing == Slicing::T0) {
        std::int64_t pairs = (clock.slices + 1) / 2;
        double cap = number_param(params, "maxExposure").value_or(0);
        // Enough pairs that one sale stays near the cap: 10000 shares with a cap of 2000 need at
        // least 5. The lot count below still limits them.
        if (cap > 0) pairs = std::max(pairs, static_cast<std::int64_t>(std::ceil(quantity_of(p) / cap)));
        p.slices = static_cast<int>(2 * std::min(pairs, lots));
    } else {
        p.side = static_cast<int>(number_param(params, "side").value_or(1)) == 2 ? 2 : 1;
        p.slices = static_cast<int>(std::min<std::int64_t>(clock.slices, lots));
        double price = number_param(params, "price").value_or(0);
        p.limit = price > 0 ? static_cast<Units>(std::llround(price * kUnitsPerYuan)) : 0;
    }
    p.record["status"] = clock.time >= start ? kAlgoRunning : kAlgoCreated;
    refresh_record(p);
}

void advance_parent(ParentOrder& p, double real_seconds, double speed, Book& book, const Scenario& scenario,
                    IdSource& ids, std::int64_t now, std::vector<Push>& out) {
    if (!p.working()) return;
    p.clock += real_seconds * speed;
    if (p.clock < p.begin) return;
    const json before = p.record;
    p.record["status"] = kAlgoRunning;
    const Security* s = scenario.find_security(p.record.value("code", ""), p.record.value("market", 0));
    int due = p.slices;
    if (p.clock < p.end && p.end > p.begin) {
        double step = static_cast<double>(p.end - p.begin) / p.slices;
        // The first slice is due at the start itself, hence the 1. With a step of 900 seconds, 950
        // seconds in gives 2; a long jump merges several slices into one child.
        due = std::min(p.slices, static_cast<int>((p.clock - p.begin) / step) + 1);
    }
    if (s && due > p.placed) {
        place_due(p, due, *s, book, ids, now, out);
        p.placed = due;
    }
    // An aborted parent is no longer working and keeps its status and error.
    if (p.working() && p.clock >= p.end) {
        close_child(p, book, ids, now, out);
        p.record["status"] = kAlgoFinished;
    }
    refresh_record(p);
    if (p.record != before) out.push_back({parent_push_code(p), {{"algoOrders", json::array({p.record})}}});
}

// Only the child's cancellation reaches out from here; the parent's own record is updated but not
// pushed.
void cancel_parent(ParentOrder& p, Book& book, IdSource& ids, std::int64_t now, std::vector<Push>& out) {
    close_child(p, book, ids, now, out);
    p.record["status"] = kAlgoCancelled;
    p.record["cancelTime"] = now;
    refresh_record(p);
}

const char* parent_push_code(const ParentOrder& p) { return p.t0 ? "206" : "203"; }

}  // namespace mabrint::sim
