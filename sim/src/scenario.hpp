#pragma once
// What the simulated counter holds at start: brokers for the configuration
// document, accounts with their funds and positions per cluster, securities
// with a static level-1 book, and index quotes. Read from one JSON file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace mabrint::sim {

// Money and prices are held as integers of 1/10,000 yuan, the wire unit.
using Units = std::int64_t;
inline constexpr Units kUnitsPerYuan = 10000;

struct Level {
    Units price = 0;
    std::int64_t lots = 0;  // quantity in lots of 100, as the snapshot shows it
};

struct Security {
    std::string code;
    std::string name;
    int market = 0;
    int business_type = 1;
    Units price_tick = 100;
    Units pre_close = 0;
    Units max_price = 0;
    Units min_price = 0;
    int status = 0;
    int security_type_index = 0;
    std::int64_t buy_unit = 100, sell_unit = 1, market_buy_unit = 100, market_sell_unit = 1;
    std::int64_t buy_upper = 1000000, sell_upper = 1000000;
    std::int64_t market_buy_upper = 1000000, market_sell_upper = 1000000;
    Units last = 0;
    std::vector<Level> bids;  // best first
    std::vector<Level> asks;  // best first
    nlohmann::json info;      // the security-info record as the look-up answers it
    // Reverse-repo products only: `term`, `day`, `useable`, `desirable` of
    // their list row; null for other securities.
    nlohmann::json repo;
};

struct PositionSpec {
    std::string code;
    int market = 0;
    std::int64_t total = 0;
    std::int64_t sellable = 0;
};

struct FundsSpec {
    Units buying_power = 0;
    Units withdrawable = 0;
};

struct AccountSpec {
    std::string username;
    std::string password;
    nlohmann::json account_index;
    std::vector<int> clusters;
    std::map<int, FundsSpec> funds;  // by cluster
    std::vector<PositionSpec> positions;
};

struct SiteSpec {
    std::string name;
    int cluster = 0;
    std::optional<int> port;  // none: the simulator's own port of that cluster
};

struct BrokerSpec {
    nlohmann::json id;
    std::string name;
    std::vector<SiteSpec> sites;
};

// The trading clock of parent orders (see algos.hpp): the time of day a
// parent order is created at, how much faster than real time its clock runs,
// and how many slices an order is cut into at most.
struct AlgoClockSpec {
    int time = 9 * 3600 + 30 * 60;
    double speed = 325;  // 09:30 to 14:55 in a minute
    int slices = 10;
};

struct Scenario {
    nlohmann::json trade_day;
    AlgoClockSpec algo_clock;
    std::vector<BrokerSpec> brokers;
    std::vector<AccountSpec> accounts;
    std::vector<Security> securities;
    std::vector<nlohmann::json> indexes;  // PUSH_INDEX bodies, sent as they stand
    // The algorithms the counter offers, as ALGO_LIST_QUERY lists them
    // ({algoId, algoName, algoParamsSchema}); `t0` marks the T0 algorithms and
    // `slicing` ("even" or "volume") how the others cut their orders; neither
    // is listed.
    std::vector<nlohmann::json> algorithms;

    const Security* find_security(const std::string& code, int market) const;
    const AccountSpec* find_account(const std::string& username) const;
    const nlohmann::json* find_algorithm(const nlohmann::json& algo_id) const;
};

// Reads {time: "HH:mm:ss", speed, slices}, each optional, over `clock`.
Status read_algo_clock(const nlohmann::json& doc, AlgoClockSpec& clock);

Result<Scenario> parse_scenario(const nlohmann::json& doc);
Result<Scenario> load_scenario(const std::string& path);

// Yuan as the wire shows them: a JSON number with at most four decimals.
nlohmann::json yuan(Units units);
// A JSON number of yuan to units, exactly for up to four decimals; none when
// it is not a number.
std::optional<Units> units_from_yuan(const nlohmann::json& value);
// Change from `before` to `now` in per cent, rounded to two decimals.
nlohmann::json change_percent(Units now, Units before);

}  // namespace mabrint::sim
