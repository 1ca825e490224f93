/*
 * Turns one JSON document into a Scenario, or into an error text that names the first fault found.
 * load_scenario reads and parses the text, then parse_scenario goes through the lists in turn and
 * hands brokers, securities and accounts to a reader function per record. Those functions collect
 * faults in a Reader, which returns placeholder values so that reading can go on, and drop the
 * whole record at the end if a fault was noted. Securities are read before accounts, because
 * positions are checked against them. The money helpers at the top convert between yuan in JSON
 * and integer units.
 */
#include "scenario.hpp"

#include <cmath>

#include "algos.hpp"
#include "crypto.hpp"

namespace mabrint::sim {

using nlohmann::json;

// Code and market together are the key, so the same code may be listed on both markets. The
// pointer leads into the securities vector and is valid only until that vector grows or goes away.
const Security* Scenario::find_security(const std::string& code, int market) const {
    for (const auto& s : securities)
        if (s.code == code && s.market == market) return &s;
    return nullptr;
}

const AccountSpec* Scenario::find_account(const std::string& username) const {
    for (const auto& a : accounts)
        if (a.username == username) return &a;
    return nullptr;
}

// Ids compare as JSON values: the text "1" and the integer 1 are different ids. The lookup of
// algoId is unchecked, so it relies on parse_scenario admitting only entries that have one.
const json* Scenario::find_algorithm(const json& algo_id) const {
    for (const auto& a : algorithms)
        if (a["algoId"] == algo_id) return &a;
    return nullptr;
}

json yuan(Units units) {
    // Whole amounts stay JSON integers: 120000 units give 12, while 125000 units leave a remainder
    // of 5000 and give 12.5.
    if (units % kUnitsPerYuan == 0) return units / kUnitsPerYuan;
    return static_cast<double>(units) / static_cast<double>(kUnitsPerYuan);
}

std::optional<Units> units_from_yuan(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>() * kUnitsPerYuan;
    if (value.is_number_float()) {
        double v = value.get<double>();
        // The bound keeps the product in range: 9e14 yuan are 9e18 units, just below the 64-bit
        // limit of about 9.22e18.
        if (!std::isfinite(v) || std::fabs(v) > 9e14) return std::nullopt;
        // Rounds instead of truncating, since a decimal such as 0.0003 has no exact double and its
        // product may fall just under the whole number.
        return static_cast<Units>(std::llround(v * static_cast<double>(kUnitsPerYuan)));
    }
    return std::nullopt;
}

// Works in hundredths of a per cent. From 10000 to 10250 the difference 250 gives 250 hundredths,
// returned as 2.5; from 100000 to 110000 it gives 1000, returned as the integer 10. Without a
// positive base the answer is 0, which also avoids a division by zero.
json change_percent(Units now, Units before) {
    if (before <= 0) return 0;
    double exact = static_cast<double>(now - before) * 10000.0 / static_cast<double>(before);
    auto hundredths = static_cast<std::int64_t>(std::llround(exact));
    if (hundredths % 100 == 0) return hundredths / 100;
    return static_cast<double>(hundredths) / 100.0;
}

namespace {

// Field readers that name the place of a fault, so a broken scenario file
// says where it is broken.
struct Reader {
    // Held by reference, so a Reader must not outlive the JSON value it reads.
    const json& obj;
    std::string where;
    std::string error;

    bool ok() const { return error.empty(); }
    // Keeps the first fault only. Later checks may therefore run on placeholder values without
    // hiding the real cause.
    void fail(const std::string& key, const std::string& what) {
        if (error.empty()) error = where + "." + key + ": " + what;
    }
    // Takes over a nested reader's fault unchanged, as its text already carries the full path, for
    // example accounts[0].funds.1.buyingPower.
    void adopt(const Reader& inner) {
        if (error.empty()) error = inner.error;
    }
    std::string text(const std::string& key) {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) {
            fail(key, "a text is required");
            return {};
        }
        return it->get<std::string>();
    }
    // The fallback stands in for a missing key only. A key that is present with another type, null
    // included, is a fault even where a fallback is given.
    std::int64_t integer(const std::string& key, std::optional<std::int64_t> fallback = std::nullopt) {
        auto it = obj.find(key);
        if (it == obj.end() && fallback) return *fallback;
        if (it == obj.end() || !it->is_number_integer()) {
            fail(key, "an integer is required");
            return 0;
        }
        return it->get<std::int64_t>();
    }
    Units money(const std::string& key) {
        auto it = obj.find(key);
        std::optional<Units> v = it == obj.end() ? std::nullopt : units_from_yuan(*it);
        if (!v) {
            fail(key, "an amount in yuan is required");
            return 0;
        }
        return *v;
    }
    const json& array(const std::string& key) {
        // Static because the function returns a reference, which must stay valid after the call. A
        // missing list reads as empty and is no fault.
        static const json empty = json::array();
        auto it = obj.find(key);
        if (it == obj.end()) return empty;
        if (!it->is_array()) {
            fail(key, "a list is required");
            return empty;
        }
        return *it;
    }
};

// Reads one side of the book in the order given, without sorting, so the file must list the best
// level first. A missing side is empty. After a fault the levels read so far are returned, but the
// noted fault makes read_security reject the record.
std::vector<Level> read_levels(Reader& r, const json& quote, const std::string& key) {
    std::vector<Level> out;
    auto it = quote.find(key);
    if (it == quote.end()) return out;
    if (!it->is_array()) {
        r.fail("quote." + key, "a list of [price, lots] is required");
        return out;
    }
    for (const auto& lv : *it) {
        if (!lv.is_array() || lv.size() != 2 || !lv[0].is_number_integer() || !lv[1].is_number_integer()) {
            r.fail("quote." + key, "each level is [price in 1/10000 yuan, lots]");
            return out;
        }
        out.push_back({lv[0].get<Units>(), lv[1].get<std::int64_t>()});
    }
    return out;
}

Result<Security> read_security(const json& j, std::size_t i) {
    if (!j.is_object()) return make_error("securities[" + std::to_string(i) + "]: an object is required");
    Reader r{j, "securities[" + std::to_string(i) + "]", {}};
    Security s;
    s.code = r.text("code");
    s.name = r.text("name");
    s.market = static_cast<int>(r.integer("market"));
    s.business_type = static_cast<int>(r.integer("businessType", 1));
    s.price_tick = r.integer("priceTick", 100);
    // Prices here are already integers of 1/10000 yuan, so 123400 means 12.34 yuan. Account funds
    // differ: they are written in yuan and go through money().
    s.pre_close = r.integer("preClose");
    s.max_price = r.integer("maxPrice");
    s.min_price = r.integer("minPrice");
    s.status = static_cast<int>(r.integer("status", 0));
    s.security_type_index = static_cast<int>(r.integer("securityTypeIndex", 0));
    s.buy_unit = r.integer("buyQtyUnit", 100);
    s.sell_unit = r.integer("sellQtyUnit", 1);
    // The market-order values default to the limit-order values just read, so those must come
    // first: a buyQtyUnit of 200 alone gives 200 for both.
    s.market_buy_unit = r.integer("marketBuyQtyUnit", s.buy_unit);
    s.market_sell_unit = r.integer("marketSellQtyUnit", s.sell_unit);
    s.buy_upper = r.integer("buyQtyUpperLimit", 1000000);
    s.sell_upper = r.integer("sellQtyUpperLimit", 1000000);
    s.market_buy_upper = r.integer("marketBuyQtyUpperLimit", s.buy_upper);
    s.market_sell_upper = r.integer("marketSellQtyUpperLimit", s.sell_upper);
    // These range checks also run after a failed read. A missing market yields 0 and fails here
    // too, yet the message kept is the earlier one about a required integer.
    if (s.market != 1 && s.market != 2) r.fail("market", "1 or 2 is required");
    if (s.price_tick <= 0) r.fail("priceTick", "must be above 0");
    if (s.min_price > s.max_price) r.fail("minPrice", "must not exceed maxPrice");
    // A named object, because quote below is a reference and needs something that lives as long as
    // it does.
    const json empty = json::object();
    auto qit = j.find("quote");
    const json& quote = qit == j.end() ? empty : *qit;
    if (!quote.is_object()) r.fail("quote", "an object is required");
    // A last price that is absent or not an integer falls back to the previous close without a
    // fault.
    s.last = quote.is_object() && quote.contains("last") && quote["last"].is_number_integer()
                 ? quote["last"].get<Units>()
                 : s.pre_close;
    if (quote.is_object()) {
        s.bids = read_levels(r, quote, "bids");
        s.asks = read_levels(r, quote, "asks");
    }
    if (auto rit = j.find("repo"); rit != j.end()) {
        if (!rit->is_object()) r.fail("repo", "an object is required");
        else s.repo = *rit;
    }
    if (!r.ok()) return make_error(r.error);

    // Starts from the whole input record, so keys unknown to this function reach the look-up
    // answer as well. The book and the repo data are taken out, and the values in effect are
    // written back so that defaults show up in the answer.
    s.info = j;
    s.info.erase("quote");
    s.info.erase("repo");
    s.info["businessType"] = s.business_type;
    s.info["priceTick"] = s.price_tick;
    s.info["status"] = s.status;
    s.info["securityTypeIndex"] = s.security_type_index;
    if (!s.info.contains("starType")) s.info["starType"] = 0;
    s.info["buyQtyUnit"] = s.buy_unit;
    s.info["sellQtyUnit"] = s.sell_unit;
    s.info["marketBuyQtyUnit"] = s.market_buy_unit;
    s.info["marketSellQtyUnit"] = s.market_sell_unit;
    s.info["buyQtyUpperLimit"] = s.buy_upper;
    s.info["sellQtyUpperLimit"] = s.sell_upper;
    s.info["marketBuyQtyUpperLimit"] = s.market_buy_upper;
    s.info["marketSellQtyUpperLimit"] = s.market_sell_upper;
    // Without a lower limit of its own, the smallest order is one unit.
    if (!s.info.contains("buyQtyLowerLimit")) s.info["buyQtyLowerLimit"] = s.buy_unit;
    if (!s.info.contains("marketBuyQtyLowerLimit")) s.info["marketBuyQtyLowerLimit"] = s.market_buy_unit;
    return s;
}

Result<AccountSpec> read_account(const json& j, std::size_t i) {
    std::string where = "accounts[" + std::to_string(i) + "]";
    if (!j.is_object()) return make_error(where + ": an object is required");
    Reader r{j, where, {}};
    AccountSpec a;
    a.username = r.text("username");
    a.password = r.text("password");
    // Kept as whatever JSON type the file uses; the integer 1 stands in when it is absent.
    a.account_index = j.contains("accountIndex") ? j["accountIndex"] : json(1);
    for (const auto& c : r.array("clusters")) {
        // The integer test comes first because a JSON 1.0 compares equal to 1 and would otherwise
        // pass.
        if (!c.is_number_integer() || (c != 1 && c != 2)) r.fail("clusters", "clusters are 1 or 2");
        else a.clusters.push_back(c.get<int>());
    }
    // Needed on its own, since array() lets a missing list through as empty.
    if (a.clusters.empty()) r.fail("clusters", "at least one cluster is required");
    auto fit = j.find("funds");
    if (fit != j.end()) {
        if (!fit->is_object()) r.fail("funds", "an object keyed by cluster is required");
        else {
            for (auto it = fit->begin(); it != fit->end(); ++it) {
                // Only these two keys get past, which is what lets std::stoi below run without
                // throwing.
                if (it.key() != "1" && it.key() != "2") {
                    r.fail("funds." + it.key(), "keys are the clusters \"1\" and \"2\"");
                    continue;
                }
                if (!it->is_object()) {
                    r.fail("funds." + it.key(), "an object is required");
                    continue;
                }
                Reader fr{*it, where + ".funds." + it.key(), {}};
                FundsSpec f;
                f.buying_power = fr.money("buyingPower");
                // An absent withdrawable amount means that all buying power can be withdrawn.
                f.withdrawable = it->contains("withdrawableAmount") ? fr.money("withdrawableAmount")
                                                                    : f.buying_power;
                r.adopt(fr);
                a.funds[std::stoi(it.key())] = f;
            }
        }
    }
    const auto& positions = r.array("positions");
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const json& p = positions[k];
        if (!p.is_object()) {
            r.fail("positions[" + std::to_string(k) + "]", "an object is required");
            continue;
        }
        Reader pr{p, where + ".positions[" + std::to_string(k) + "]", {}};
        PositionSpec ps;
        ps.code = pr.text("code");
        ps.market = static_cast<int>(pr.integer("market"));
        ps.total = pr.integer("total");
        ps.sellable = pr.integer("sellable", ps.total);
        // This also rules out a negative total: -5 without a sellable value makes sellable -5,
        // which is below 0.
        if (ps.sellable > ps.total || ps.sellable < 0) pr.fail("sellable", "must lie between 0 and total");
        r.adopt(pr);
        a.positions.push_back(ps);
    }
    if (!r.ok()) return make_error(r.error);
    return a;
}

Result<BrokerSpec> read_broker(const json& j, std::size_t i) {
    std::string where = "brokers[" + std::to_string(i) + "]";
    if (!j.is_object() || !j.contains("id")) return make_error(where + ": an object with an id is required");
    Reader r{j, where, {}};
    BrokerSpec b;
    b.id = j["id"];
    b.name = r.text("name");
    const auto& sites = r.array("sites");
    for (std::size_t k = 0; k < sites.size(); ++k) {
        if (!sites[k].is_object()) {
            r.fail("sites", "each site is an object");
            continue;
        }
        Reader sr{sites[k], where + ".sites[" + std::to_string(k) + "]", {}};
        SiteSpec s;
        s.name = sr.text("name");
        s.cluster = static_cast<int>(sr.integer("cluster"));
        // Left unset when absent, so that no port can be told apart from a port given as a number.
        if (sites[k].contains("port")) s.port = static_cast<int>(sr.integer("port"));
        r.adopt(sr);
        b.sites.push_back(s);
    }
    if (!r.ok()) return make_error(r.error);
    return b;
}

}  // namespace

Status read_algo_clock(const json& doc, AlgoClockSpec& clock) {
    if (!doc.is_object()) return make_error("algoClock: an object is required");
    // Changes go to a copy that is stored only after each field has passed, so a fault leaves the
    // caller's clock untouched. Absent fields keep their current values.
    AlgoClockSpec out = clock;
    if (auto t = doc.find("time"); t != doc.end()) {
        auto seconds = t->is_string() ? clock_seconds(t->get<std::string>()) : std::nullopt;
        if (!seconds) return make_error("algoClock.time: \"HH:mm:ss\" is required");
        out.time = *seconds;
    }
    if (auto sp = doc.find("speed"); sp != doc.end()) {
        // Written as a negated comparison so that a NaN, which is above nothing, is refused as
        // well.
        if (!sp->is_number() || !(sp->get<double>() > 0) || sp->get<double>() > 1e6)
            return make_error("algoClock.speed: a number above 0 and at most 1000000 is required");
        out.speed = sp->get<double>();
    }
    if (auto n = doc.find("slices"); n != doc.end()) {
        if (!n->is_number_integer() || *n < 1 || *n > 1000) return make_error("algoClock.slices: 1 to 1000 is required");
        out.slices = n->get<int>();
    }
    clock = out;
    return {};
}

Result<Scenario> parse_scenario(const json& doc) {
    if (!doc.is_object()) return make_error("scenario: an object is required");
    Scenario sc;
    sc.trade_day = doc.contains("tradeDay") ? doc["tradeDay"] : json("19700101");
    if (auto clock = doc.find("algoClock"); clock != doc.end()) {
        // The inner text already begins with algoClock, so the result reads like
        // scenario.algoClock.speed followed by the fault.
        if (auto ok = read_algo_clock(*clock, sc.algo_clock); !ok) return make_error("scenario." + ok.error());
    }
    // Fetches a top-level list as a copy. A missing list counts as empty, so even an empty object
    // is a valid scenario.
    auto list = [&](const char* key) -> Result<json> {
        auto it = doc.find(key);
        if (it == doc.end()) return json::array();
        if (!it->is_array()) return make_error(std::string("scenario.") + key + ": a list is required");
        return *it;
    };
    auto brokers = list("brokers");
    if (!brokers) return make_error(brokers.error());
    for (std::size_t i = 0; i < brokers->size(); ++i) {
        auto b = read_broker((*brokers)[i], i);
        if (!b) return make_error(b.error());
        sc.brokers.push_back(std::move(*b));
    }
    auto securities = list("securities");
    if (!securities) return make_error(securities.error());
    for (std::size_t i = 0; i < securities->size(); ++i) {
        auto s = read_security((*securities)[i], i);
        if (!s) return make_error(s.error());
        // Checked before the record is added, otherwise it would find itself.
        if (sc.find_security(s->code, s->market))
            return make_error("securities[" + std::to_string(i) + "]: duplicate code and market");
        sc.securities.push_back(std::move(*s));
    }
    auto accounts = list("accounts");
    if (!accounts) return make_error(accounts.error());
    for (std::size_t i = 0; i < accounts->size(); ++i) {
        auto a = read_account((*accounts)[i], i);
        if (!a) return make_error(a.error());
        if (sc.find_account(a->username))
            return make_error("accounts[" + std::to_string(i) + "]: duplicate username");
        // Holds the rule that a position refers to a listed security by code and market, so
        // find_security succeeds for each position of a loaded account.
        for (const auto& p : a->positions) {
            if (!sc.find_security(p.code, p.market))
                return make_error("accounts[" + std::to_string(i) + "]: position " + p.code +
                                  " names no listed security");
        }
        sc.accounts.push_back(std::move(*a));
    }
    auto indexes = list("indexes");
    if (!indexes) return make_error(indexes.error());
    for (const auto& ix : *indexes) {
        if (!ix.is_object() || !ix.contains("code")) return make_error("indexes: each index is an object with a code");
        sc.indexes.push_back(ix);
    }
    auto algorithms = list("algorithms");
    if (!algorithms) return make_error(algorithms.error());
    for (std::size_t i = 0; i < algorithms->size(); ++i) {
        const json& a = (*algorithms)[i];
        std::string where = "algorithms[" + std::to_string(i) + "]";
        // find_algorithm depends on this check, so it has to come before the duplicate test and
        // before the entry is stored.
        if (!a.is_object() || !a.contains("algoId") || !(a["algoId"].is_string() || a["algoId"].is_number_integer()))
            return make_error(where + ".algoId: a text or an integer is required");
        if (!a.contains("algoName") || !a["algoName"].is_string())
            return make_error(where + ".algoName: a text is required");
        auto schema = a.find("algoParamsSchema");
        if (schema != a.end() && !schema->is_array()) return make_error(where + ".algoParamsSchema: a list is required");
        if (schema != a.end()) {
            for (const auto& p : *schema)
                if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || !p.contains("displayName"))
                    return make_error(where + ".algoParamsSchema: each entry has a name and a displayName");
        }
        // Absent is allowed and stored as absent; no default is written into the entry.
        if (auto sl = a.find("slicing"); sl != a.end() && *sl != "even" && *sl != "volume")
            return make_error(where + ".slicing: \"even\" or \"volume\" is required");
        if (sc.find_algorithm(a["algoId"])) return make_error(where + ": duplicate algoId");
        sc.algorithms.push_back(a);
    }
    return sc;
}

Result<Scenario> load_scenario(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) return make_error(text.error());
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // turns into an error naming the path.
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return make_error(path + ": not valid JSON");
    auto sc = parse_scenario(doc);
    if (!sc) return make_error(path + ": " + sc.error());
    return sc;
}

}  // namespace mabrint::sim
