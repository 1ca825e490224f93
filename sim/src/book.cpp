/*
 * Keeps one account's money, positions and orders at the counter of one market, and reports each
 * change as a push. place runs check, sets aside cash or sellable shares, then lets match plan the
 * trades against the quote and fill book them. Cash held for an order moves from buying_power_ to
 * frozen_; fill settles it and release hands back what a cancelled order did not use. Matching
 * happens only inside place, so an order left open can change later only through cancel. Order
 * changes end in touch, which numbers them, and deals carry a number of their own; replay uses
 * both to resend what came after a given point.
 */
#include "book.hpp"

#include <algorithm>
#include <cmath>

namespace mabrint::sim {

using nlohmann::json;

namespace {

// Error ids of the simulated counter, shown in the order lists' "错误ID".
enum ErrorId {
    kUnknownSecurity = 1001,
    kTradingBarred = 1002,
    kWrongMarket = 1003,
    kPriceTypeRefused = 1004,
    kPriceOutOfLimits = 1005,
    kPriceNotOnTick = 1006,
    kQuantityRefused = 1007,
    kNoFunds = 1008,
    kNoPosition = 1009,
};

// Price types that cancel what they cannot fill at once.
bool cancels_remainder(int price_type) { return price_type == 1 || price_type == 6 || price_type == 7; }

// Children of parent orders bring their own channel; 0 means none was set, and the business type
// decides.
int channel_of(const OrderRequest& r) {
    if (r.channel != 0) return r.channel;
    return r.business_type == kReverseRepoBusiness ? kRepoChannel : 1;
}

// A parent order's child carries its parent's id.
json with_parent(json record, const OrderRequest& r) {
    if (r.algo_order_id) record["algoOrderId"] = *r.algo_order_id;
    return record;
}

// Type 3 is accepted only for market 1, types 6 and 7 only for the other market.
bool price_type_offered(int market, int price_type) {
    static const std::vector<int> sh = {2, 4, 5, 1, 3};
    static const std::vector<int> sz = {2, 4, 5, 7, 6, 1};
    const auto& list = market == 1 ? sh : sz;
    return std::find(list.begin(), list.end(), price_type) != list.end();
}

// Refuses fractions and numbers sent as text, so 3.0 and "3" both give none.
std::optional<std::int64_t> as_int(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

// Checks only the shape of the request. A fault here returns an error and no order exists, while a
// fault found by Book::check leaves a stored, rejected order. Zero or negative prices and
// quantities pass here and are left to that check.
Result<OrderRequest> parse_order_request(const json& data, const std::string& where) {
    auto bad = [&](const std::string& key) { return make_error("委托参数错误: " + where + key); };
    if (!data.is_object()) return bad("data");
    OrderRequest r;
    auto code = data.find("code");
    if (code == data.end() || !code->is_string() || code->get<std::string>().empty())
        return bad("code");
    r.code = code->get<std::string>();
    if (auto name = data.find("name"); name != data.end() && name->is_string()) r.name = name->get<std::string>();
    struct Field {
        const char* key;
        std::int64_t* target;
        bool required;
    };
    std::int64_t market = 0, side = 0, price_type = 0, business_type = 1, price = 0, quantity = 0;
    for (const Field& f : {Field{"market", &market, true}, Field{"side", &side, true},
                           Field{"priceType", &price_type, true}, Field{"businessType", &business_type, false},
                           Field{"price", &price, true}, Field{"quantity", &quantity, true}}) {
        auto it = data.find(f.key);
        // An optional field may be absent, but one that is present with the wrong type still fails
        // below.
        if (it == data.end() && !f.required) continue;
        auto v = it == data.end() ? std::nullopt : as_int(*it);
        if (!v) return bad(f.key);
        *f.target = *v;
    }
    // The range is tested on the 64-bit value, before the casts below narrow it.
    if (side != 1 && side != 2) return bad("side");
    if (price_type < 1 || price_type > 7) return bad("priceType");
    r.market = static_cast<int>(market);
    r.side = static_cast<int>(side);
    r.price_type = static_cast<int>(price_type);
    r.business_type = static_cast<int>(business_type);
    r.price = price;
    r.quantity = quantity;
    return r;
}

Book::Book(const Scenario& scenario, const AccountSpec& account, int cluster)
    : scenario_(scenario), cluster_(cluster) {
    if (auto f = account.funds.find(cluster); f != account.funds.end()) {
        buying_power_ = f->second.buying_power;
        // The cap never starts above the buying power, even if the account's figures say
        // otherwise.
        withdrawable_cap_ = std::min(f->second.withdrawable, f->second.buying_power);
    }
    // A cluster's counter holds the positions of its own market.
    for (const auto& p : account.positions) {
        if (p.market != cluster) continue;
        const Security* s = scenario.find_security(p.code, p.market);
        // The total goes in twice: the first follows today's trades, the second stays as the
        // opening holding from which position_json works out the day's profit. The position points
        // at the scenario's Security, which must stay in place as long as the book is used.
        positions_.push_back({s, p.total, p.sellable, p.total, 0, 0});
    }
}

// The first fault found wins, and none means the order may go on to the funds or position test in
// place. The missing security comes first because the later tests read its fields.
std::optional<std::pair<std::string, int>> Book::check(const OrderRequest& r, const Security* s) const {
    if (!s) return std::pair{std::string("证券代码不存在"), kUnknownSecurity};
    if (s->status != 0) return std::pair{std::string("该证券禁止交易"), kTradingBarred};
    if (r.market != cluster_) return std::pair{std::string("本中心不支持该市场"), kWrongMarket};
    if (!price_type_offered(r.market, r.price_type)) return std::pair{std::string("价格条件不支持"), kPriceTypeRefused};
    bool limit = r.price_type == 2;
    if (limit || r.market == 1) {
        // Limit price, or the protection price of a Shanghai market order.
        if (r.price <= 0) return std::pair{std::string("委托价格必须大于0"), kPriceOutOfLimits};
        // A protection price is not held to the day's price range, but it must be positive and on
        // the tick like a limit price.
        if (limit && (r.price < s->min_price || r.price > s->max_price))
            return std::pair{std::string("委托价格超出涨跌停范围"), kPriceOutOfLimits};
        // With a tick of 10, a price of 1005 leaves 5 and is refused.
        if (r.price % s->price_tick != 0)
            return std::pair{std::string("委托价格不是最小变动价位的整数倍"), kPriceNotOnTick};
    }
    if (r.quantity <= 0) return std::pair{std::string("委托数量必须大于0"), kQuantityRefused};
    if (r.side == 1) {
        // Limit and market orders have separate lot sizes and upper bounds.
        std::int64_t unit = limit ? s->buy_unit : s->market_buy_unit;
        std::int64_t upper = limit ? s->buy_upper : s->market_buy_upper;
        if (unit <= 0 || r.quantity % unit != 0)
            return std::pair{"委托数量不是" + std::to_string(unit) + "的整数倍", kQuantityRefused};
        if (r.quantity > upper) return std::pair{std::string("委托数量超过上限"), kQuantityRefused};
    } else {
        std::int64_t upper = limit ? s->sell_upper : s->market_sell_upper;
        if (r.quantity > upper) return std::pair{std::string("委托数量超过上限"), kQuantityRefused};
        // Ordinary sales have no lot rule, so odd shares left in a position can be sold; reverse
        // repos must keep to the unit.
        if (s->business_type == kReverseRepoBusiness && (s->buy_unit <= 0 || r.quantity % s->buy_unit != 0))
            return std::pair{"委托数量不是" + std::to_string(s->buy_unit) + "的整数倍", kQuantityRefused};
    }
    return std::nullopt;
}

// Returns the order's xid even when the order was refused, so the caller has to look at the stored
// status. What the order could cost is held before matching, so that fill and release can count on
// it.
std::int64_t Book::place(const OrderRequest& req, std::int64_t now, IdSource& ids, std::vector<Push>& out) {
    const Security* s = scenario_.find_security(req.code, req.market);
    Order o;
    o.id = ids.next_order();
    o.xid = ids.next_order();
    o.req = req;
    if (s && o.req.name.empty()) o.req.name = s->name;
    // The security's own type replaces the one in the request, and channel_of and the pushed
    // records go by it.
    if (s) o.req.business_type = s->business_type;
    o.entrust_time = now;

    // Refused orders are stored and numbered too, so find_order and replay can see them. Every
    // refusal comes before anything is held, so there is nothing to give back.
    auto refuse = [&](std::string text, int id) {
        o.status = kRejected;
        o.error = std::move(text);
        o.error_id = id;
        auto& stored = orders_[o.id] = o;
        touch(stored, out);
        return stored.xid;
    };
    if (auto fault = check(req, s)) return refuse(fault->first, fault->second);

    bool limit = req.price_type == 2;
    if (lends(o.req)) {
        // A loan holds its cash back at face value, whatever yield it asks.
        o.freeze_price = kRepoFaceValue;
        Units need = o.freeze_price * req.quantity;
        if (need > buying_power_) return refuse("可用资金不足", kNoFunds);
        buying_power_ -= need;
        frozen_ += need;
    } else if (req.side == 1) {
        // Holds the worst price the order can pay: its own price where that bounds it, otherwise
        // the day's highest. A better fill returns the difference.
        o.freeze_price = (limit || req.market == 1) ? req.price : s->max_price;
        Units need = o.freeze_price * req.quantity;
        if (need > buying_power_) return refuse("可用资金不足", kNoFunds);
        buying_power_ -= need;
        frozen_ += need;
    } else {
        const Position* p = find_position(req.code, req.market);
        if (!p || p->sellable < req.quantity) return refuse("可卖持仓不足", kNoPosition);
        // Only the sellable count drops now, so the same shares cannot be offered twice; the total
        // drops when they are sold.
        position_of(*s).sellable -= req.quantity;
    }
    o.status = kUnfilled;
    // The rest of the work must use the stored order, not the local copy, or its fills would be
    // lost; deal_json also looks it up in orders_.
    auto& stored = orders_[o.id] = o;
    // The unfilled state is pushed before matching, so clients learn of the order before its first
    // deal.
    touch(stored, out);
    match(stored, *s, now, ids, out);
    // One push after matching covers the hold and all the fills together.
    push_funds_and_position(*s, out);
    return stored.xid;
}

// Trades are planned first and booked afterwards, because an all-or-nothing order must know
// whether the whole quantity is there before any of it is filled.
void Book::match(Order& o, const Security& s, std::int64_t now, IdSource& ids, std::vector<Push>& out) {
    bool buy = o.req.side == 1;
    const auto& levels = buy ? s.asks : s.bids;
    // Limit orders and Shanghai market orders (protection price) stop at their price.
    std::optional<Units> bound;
    if (o.req.price_type == 2 || o.req.market == 1) bound = o.req.price;
    auto acceptable = [&](const Level& lv) {
        if (!bound) return true;
        return buy ? lv.price <= *bound : lv.price >= *bound;
    };
    // The static book is not consumed: each order sees the same quote.
    std::vector<std::pair<Units, std::int64_t>> plan;
    std::int64_t remaining = o.req.quantity;
    // Levels must run from best to worst, as the first unacceptable price ends the walk. A
    // purchase of 500 up to 1002 against 2 lots at 1001, 1 lot at 1002 and 5 lots at 1003 takes
    // 200 and 100 and has 200 left.
    for (const auto& lv : levels) {
        if (remaining == 0 || !acceptable(lv)) break;
        std::int64_t q = std::min(remaining, lv.lots * 100);
        // An empty level is passed over, and better depth behind it still counts.
        if (q <= 0) continue;
        plan.emplace_back(lv.price, q);
        remaining -= q;
    }
    // All or nothing: a partial fill is no fill.
    if (o.req.price_type == 7 && remaining > 0) plan.clear();
    for (auto [price, q] : plan) fill(o, s, q, price, now, ids, out);
    // Other price types leave their remainder open, with its hold, until cancel is called. This
    // automatic cancellation sets no cancel_xid, so the order shows an empty one.
    if (o.left() > 0 && cancels_remainder(o.req.price_type)) {
        std::int64_t left = o.left();
        release(o, left);
        o.cancelled = left;
        o.cancel_time = now;
        o.status = o.filled > 0 ? kPartCancelled : kCancelled;
        touch(o, out);
    }
}

void Book::fill(Order& o, const Security& s, std::int64_t qty, Units price, std::int64_t now, IdSource& ids,
                std::vector<Push>& out) {
    Units money = price * qty;
    if (lends(o.req)) {
        // The cash is lent out and stays held until the loan is repaid; no position.
        money = o.freeze_price * qty;
    } else if (o.req.side == 1) {
        Position& p = position_of(s);
        Units held = o.freeze_price * qty;
        // The hold for these shares ends and only the real cost is kept: 300 shares held at 1000
        // and bought at 990 take 300000 out of frozen_ and return 3000 to the buying power.
        frozen_ -= held;
        buying_power_ += held - money;
        p.total += qty;  // bought shares become sellable the next day
        p.buy_money += money;
    } else {
        // The sellable count is left alone because place has already reduced it.
        Position& p = position_of(s);
        p.total -= qty;
        p.sell_money += money;
        buying_power_ += money;
        sold_today_ += money;
    }
    o.filled += qty;
    o.filled_money += money;
    o.status = o.filled == o.req.quantity ? kFilled : kPartFilled;
    // The deal keeps the order's status of this moment, so a replayed early deal still reads as a
    // partial fill after the order is complete.
    Deal d{ids.next_deal(), o.id, price, qty, now, o.status, ++deal_seq_, money};
    deals_.push_back(d);
    out.push_back({kPushOrderDeal, deal_json(d)});
    touch(o, out);
}

// Reverses the hold made in place for qty shares. It must use the same freeze_price, or frozen_
// would not come back to its earlier value once the order ends.
void Book::release(Order& o, std::int64_t qty) {
    if (o.req.side == 1 || lends(o.req)) {
        Units held = o.freeze_price * qty;
        frozen_ -= held;
        buying_power_ += held;
    } else if (const Security* s = scenario_.find_security(o.req.code, o.req.market)) {
        position_of(*s).sellable += qty;
    }
}

// The id may be an order's id or its xid, as a number or as digits in text. Anything else finds no
// order, and the failure push echoes the id as it was received.
void Book::cancel(const json& id, std::int64_t now, IdSource& ids, std::vector<Push>& out) {
    std::optional<std::int64_t> key;
    if (id.is_number_integer()) key = id.get<std::int64_t>();
    else if (id.is_string()) {
        const std::string& t = id.get_ref<const std::string&>();
        std::int64_t v = 0;
        // Eighteen digits always fit into 64 signed bits, so the loop below cannot overflow.
        bool digits = !t.empty() && t.size() <= 18 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            for (char c : t) v = v * 10 + (c - '0');
            key = v;
        }
    }
    // find_order is const for its other callers; the order belongs to this book, which is not
    // const here, so changing it is allowed.
    Order* found = key ? const_cast<Order*>(find_order(*key)) : nullptr;
    if (!found) {
        out.push_back({kPushCancelFail, {{"origXid", id}, {"error", "委托不存在"}}});
        return;
    }
    Order& o = *found;
    // A second cancel stops here, which keeps the same hold from being released twice.
    if (o.finished()) {
        out.push_back({kPushCancelFail, {{"origXid", o.xid}, {"error", "委托已结束，不能撤单"}}});
        return;
    }
    std::int64_t left = o.left();
    release(o, left);
    o.cancelled = left;
    o.cancel_time = now;
    // The cancellation takes a number from the same sequence as the orders.
    o.cancel_xid = ids.next_order();
    o.status = o.filled > 0 ? kPartCancelled : kCancelled;
    out.push_back({kPushCancelSuccess,
                   {{"origXid", o.xid}, {"cancelXid", *o.cancel_xid}, {"code", o.req.code},
                    {"market", o.req.market}, {"cancelQuantity", left}}});
    touch(o, out);
    if (const Security* s = scenario_.find_security(o.req.code, o.req.market)) push_funds_and_position(*s, out);
}

void Book::touch(Order& o, std::vector<Push>& out) {
    // The order gets a new number with each change and keeps only the latest, so replay sends its
    // current state once rather than its history.
    o.order_seq = ++order_seq_;
    out.push_back({kPushOrderUpdate, order_json(o)});
}

// Compares addresses, so s must be the scenario's own object and not a copy. A security not yet
// held gets an empty position; use find_position to look without adding one.
Book::Position& Book::position_of(const Security& s) {
    for (auto& p : positions_)
        if (p.sec == &s) return p;
    positions_.push_back({&s, 0, 0, 0, 0, 0});
    return positions_.back();
}

const Book::Position* Book::find_position(const std::string& code, int market) const {
    for (const auto& p : positions_)
        if (p.sec->code == code && p.sec->market == market) return &p;
    return nullptr;
}

const Order* Book::find_order(std::int64_t id) const {
    auto it = orders_.find(id);
    // The direct lookup covers ids; an xid, which is what place returns, needs the walk through
    // all the orders.
    if (it != orders_.end()) return &it->second;
    // Ids and xids come from one sequence, so a number is never both.
    for (const auto& [key, o] : orders_)
        if (o.xid == id) return &o;
    return nullptr;
}

json Book::order_json(const Order& o) const {
    // Prices and money stay in Units here, unlike in the funds and position pushes. The average
    // price is a whole number of Units, rounded down.
    const auto& r = o.req;
    return with_parent({{"id", o.id},
            {"xid", o.xid},
            {"code", r.code},
            {"name", r.name},
            {"side", r.side},
            {"market", r.market},
            {"priceType", r.price_type},
            {"price", r.price},
            {"quantity", r.quantity},
            {"status", o.status},
            {"briefStatus", o.finished() ? 3 : 1},
            {"businessType", r.business_type},
            {"channel", channel_of(r)},
            {"entrustTime", o.entrust_time},
            {"totalDealQuantity", o.filled},
            {"totalDealMoney", o.filled_money},
            {"avgPrice", o.filled > 0 ? o.filled_money / o.filled : 0},
            {"leftQuantity", o.left()},
            {"cancelQuantity", o.cancelled},
            {"cancelTime", o.cancel_time},
            {"cancelXid", o.cancel_xid ? json(*o.cancel_xid) : json("")},
            {"error", o.error},
            {"errorId", o.error_id ? json(*o.error_id) : json("")},
            {"orderSeq", o.order_seq}}, r);
}

json Book::deal_json(const Deal& d) const {
    // Throws for an unknown order, so an order must be in orders_ before its first deal is
    // reported.
    const Order& o = orders_.at(d.order_id);
    return with_parent({{"id", d.id},
            {"xid", o.xid},
            {"code", o.req.code},
            {"name", o.req.name},
            {"side", o.req.side},
            {"market", o.req.market},
            {"priceType", o.req.price_type},
            {"businessType", o.req.business_type},
            {"channel", channel_of(o.req)},
            {"status", d.order_status},
            {"dealPrice", d.price},
            {"dealQuantity", d.quantity},
            {"dealMoney", d.money},
            {"dealTime", d.time},
            {"dealSeq", d.deal_seq}}, o.req);
}

json Book::position_json(const Position& p) {
    const Security& s = *p.sec;
    Units value = p.total * s.last;
    // Counts held and sold shares alike. With 1000 shares from yesterday at a close of 10, 200
    // sold at 11 and a last price of 10.5: 8400 - 10000 + 2200 = 600.
    Units pnl = value - p.yesterday_total * s.pre_close + p.sell_money - p.buy_money;
    // Positions are shown as they come, in yuan.
    return {{"code", s.code},
            {"name", s.name},
            {"market", s.market},
            {"businessType", s.business_type},
            {"total", p.total},
            {"sellable", p.sellable},
            {"referenceMarketValue", yuan(value)},
            {"presentPrice", yuan(s.last)},
            {"markup", change_percent(s.last, s.pre_close)},
            {"todayProfitAndLoss", yuan(pnl)}};
}

// A negative delta takes cash out and is refused, with nothing changed, when it exceeds what may
// be withdrawn. The cap moves along with the buying power.
bool Book::move_cash(Units delta) {
    if (delta < 0 && -delta > withdrawable()) return false;
    buying_power_ += delta;
    withdrawable_cap_ += delta;
    return true;
}

// Frozen cash counts towards the total, so placing an order or lending money out does not make the
// account look poorer.
json Book::asset_push() const {
    Units market_value = 0;
    for (const auto& p : positions_) market_value += p.total * p.sec->last;
    return {{"asset", json::array({{{"buyingPower", yuan(buying_power_)},
                                    {"withdrawableAmount", yuan(withdrawable())},
                                    {"frozenAmount", yuan(frozen_)},
                                    {"totalMarketValue", yuan(market_value)},
                                    {"totalAsset", yuan(buying_power_ + frozen_ + market_value)}}})}};
}

// An empty code and no market select every position; no match gives an empty list.
json Book::position_push(const std::string& code, std::optional<int> market) const {
    json list = json::array();
    for (const auto& p : positions_) {
        if (!code.empty() && p.sec->code != code) continue;
        if (market && p.sec->market != *market) continue;
        list.push_back(position_json(p));
    }
    return {{"positions", std::move(list)}};
}

void Book::push_funds_and_position(const Security& s, std::vector<Push>& out) {
    out.push_back({kPushAsset, asset_push()});
    // A purchase that has not filled may have no position yet, and then only the funds are sent.
    if (const Position* p = find_position(s.code, s.market))
        out.push_back({kPushPosition, {{"positions", json::array({position_json(*p)})}}});
}

void Book::replay(std::int64_t order_seq, std::int64_t deal_seq, std::vector<Push>& out) const {
    std::vector<const Order*> orders;
    for (const auto& [id, o] : orders_)
        if (o.order_seq > order_seq) orders.push_back(&o);
    // Clients must see the changes in the order they happened, which is not the order of the ids.
    // Deals need no sorting, since fill appends them with rising numbers.
    std::sort(orders.begin(), orders.end(), [](auto* a, auto* b) { return a->order_seq < b->order_seq; });
    for (const Order* o : orders) out.push_back({kPushOrderUpdate, order_json(*o)});
    for (const auto& d : deals_)
        if (d.deal_seq > deal_seq) out.push_back({kPushOrderDeal, deal_json(d)});
}

std::int64_t Book::buy_quantity(const Security& s, Units price, int price_type, double percent) const {
    bool limit = price_type == 2;
    if (!limit && s.market == 2) price = s.max_price;  // no price entered: priced at the upper limit
    std::int64_t unit = limit ? s.buy_unit : s.market_buy_unit;
    std::int64_t upper = limit ? s.buy_upper : s.market_buy_upper;
    // Written as a negated comparison so that a percent that is not a number is refused as well.
    if (price <= 0 || unit <= 0 || !(percent > 0) || percent > 1) return 0;
    auto budget = static_cast<Units>(std::floor(static_cast<double>(buying_power_) * percent));
    // Rounds down to whole units: half of 1000000 at a price of 3000 buys 166 shares, which a unit
    // of 100 cuts to 100. The upper bound is rounded the same way, so the result passes the lot
    // rule in check.
    std::int64_t q = budget / price / unit * unit;
    return std::min(q, upper / unit * unit);
}

}  // namespace mabrint::sim
