#pragma once
// One account's book on one cluster: funds, positions, orders and deals, and
// the matching rule that fills orders against the security's static level-1
// quote. Every change is reported as the pushes a counter would send.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "scenario.hpp"

namespace mabrint::sim {

struct Push {
    std::string cmd;
    nlohmann::json data;
};

// Command codes the book pushes.
inline constexpr const char* kPushAsset = "151";
inline constexpr const char* kPushPosition = "161";
inline constexpr const char* kPushOrderUpdate = "101";
inline constexpr const char* kPushOrderDeal = "102";
inline constexpr const char* kPushCancelSuccess = "121";
inline constexpr const char* kPushCancelFail = "122";

struct DayCodec;

// Order and deal ids are unique per cluster across all accounts.
class IdSource {
public:
    explicit IdSource(int cluster) : base_(static_cast<std::int64_t>(cluster) * 100000000) {}
    std::int64_t next_order() { return base_ + ++orders_; }
    std::int64_t next_deal() { return base_ + ++deals_; }

private:
    friend struct DayCodec;
    std::int64_t base_;
    std::int64_t orders_ = 0;
    std::int64_t deals_ = 0;
};

struct OrderRequest {
    std::string code;
    std::string name;  // as sent; the security's own name is used when empty
    int market = 0;
    int side = 0;
    int price_type = 0;
    int business_type = 1;
    Units price = 0;
    std::int64_t quantity = 0;
    int channel = 0;  // 0: by business type
    std::optional<std::int64_t> algo_order_id;  // a parent order's child
};

// Reads one order as ADD_ORDER and the entries of BATCH_ADD_ORDER carry it;
// a malformed field is an error naming it (after `where`), and nothing is placed.
Result<OrderRequest> parse_order_request(const nlohmann::json& data, const std::string& where = "");

// A reverse repo lends 100 yuan per unit at the annual yield given as its price.
inline constexpr int kReverseRepoBusiness = 7;
inline constexpr Units kRepoFaceValue = 100 * kUnitsPerYuan;
inline constexpr int kRepoChannel = 7;

inline bool lends(const OrderRequest& r) { return r.business_type == kReverseRepoBusiness && r.side == 2; }

enum OrderStatus { kInitial = 0, kFilled = 1, kPartFilled = 2, kPartCancelled = 3, kUnfilled = 4,
                   kCancelled = 5, kRejected = 6 };

struct Order {
    std::int64_t id = 0;   // the record's key
    std::int64_t xid = 0;  // what ADD_ORDER answers; a different number, as on a real counter
    OrderRequest req;
    int status = kInitial;
    std::int64_t filled = 0;
    Units filled_money = 0;
    std::int64_t cancelled = 0;
    std::int64_t entrust_time = 0;
    std::int64_t cancel_time = 0;
    std::optional<std::int64_t> cancel_xid;
    std::string error;
    std::optional<int> error_id;
    std::int64_t order_seq = 0;
    Units freeze_price = 0;  // what a buy order holds back per share

    bool finished() const { return status == kFilled || status == kPartCancelled || status == kCancelled ||
                                   status == kRejected; }
    std::int64_t left() const { return finished() ? 0 : req.quantity - filled - cancelled; }
};

struct Deal {
    std::int64_t id = 0;
    std::int64_t order_id = 0;
    Units price = 0;
    std::int64_t quantity = 0;
    std::int64_t time = 0;
    int order_status = 0;
    std::int64_t deal_seq = 0;
    Units money = 0;  // price × quantity; a loan's face value lent
};

class Book {
public:
    Book(const Scenario& scenario, const AccountSpec& account, int cluster);

    // Places an order and answers its xid; the order's life so far (accepted
    // or rejected, then deals) is appended to `out`.
    std::int64_t place(const OrderRequest& req, std::int64_t now, IdSource& ids, std::vector<Push>& out);
    // Cancels the order with this id or xid (a number or its decimal text).
    void cancel(const nlohmann::json& id, std::int64_t now, IdSource& ids, std::vector<Push>& out);

    nlohmann::json asset_push() const;
    // Positions matching the filters (an empty filter matches all).
    nlohmann::json position_push(const std::string& code, std::optional<int> market) const;
    // Orders and deals above the given sequence numbers, oldest first.
    void replay(std::int64_t order_seq, std::int64_t deal_seq, std::vector<Push>& out) const;
    std::int64_t order_seq() const { return order_seq_; }
    std::int64_t deal_seq() const { return deal_seq_; }

    std::int64_t buy_quantity(const Security& s, Units price, int price_type, double percent) const;
    // The order whose id or xid this is.
    const Order* find_order(std::int64_t id) const;
    Units buying_power() const { return buying_power_; }
    Units withdrawable() const { return std::max<Units>(0, std::min(withdrawable_cap_, buying_power_ - sold_today_)); }
    // Cash moved in (positive) or out (negative) by a transfer with the main
    // counter; moved cash is withdrawable at once. False, with nothing moved,
    // when more would go out than is withdrawable.
    bool move_cash(Units delta);

private:
    friend struct DayCodec;
    struct Position {
        const Security* sec = nullptr;
        std::int64_t total = 0;
        std::int64_t sellable = 0;
        std::int64_t yesterday_total = 0;
        Units buy_money = 0;
        Units sell_money = 0;
    };

    std::optional<std::pair<std::string, int>> check(const OrderRequest& req, const Security* s) const;
    void match(Order& o, const Security& s, std::int64_t now, IdSource& ids, std::vector<Push>& out);
    void fill(Order& o, const Security& s, std::int64_t qty, Units price, std::int64_t now, IdSource& ids,
              std::vector<Push>& out);
    void release(Order& o, std::int64_t qty);
    void touch(Order& o, std::vector<Push>& out);
    Position& position_of(const Security& s);
    const Position* find_position(const std::string& code, int market) const;
    nlohmann::json order_json(const Order& o) const;
    nlohmann::json deal_json(const Deal& d) const;
    static nlohmann::json position_json(const Position& p);
    void push_funds_and_position(const Security& s, std::vector<Push>& out);

    const Scenario& scenario_;
    int cluster_;
    Units buying_power_ = 0;
    Units withdrawable_cap_ = 0;
    Units sold_today_ = 0;  // sale proceeds: spendable today, withdrawable tomorrow
    Units frozen_ = 0;
    std::vector<Position> positions_;
    std::map<std::int64_t, Order> orders_;
    std::vector<Deal> deals_;
    std::int64_t order_seq_ = 0;
    std::int64_t deal_seq_ = 0;
};

}  // namespace mabrint::sim
