#include "commands.hpp"

#include <charconv>
#include <cmath>

namespace mabrint::sim {

using nlohmann::json;

namespace {

// ---- reading request fields ------------------------------------------------

std::optional<std::string> text_of(const json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An integer, also when the page passes it on as decimal text (file imports do).
std::optional<std::int64_t> int_of(const json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const auto& t = it->get_ref<const std::string&>();
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return v;
    }
    return std::nullopt;
}

// Yuan as entered: a number or its decimal text.
std::optional<Units> yuan_of(const json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    if (it->is_string()) {
        json parsed = json::parse(it->get<std::string>(), nullptr, false);
        return parsed.is_discarded() ? std::nullopt : units_from_yuan(parsed);
    }
    return units_from_yuan(*it);
}

std::optional<double> number_of(const json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

Result<const Security*> security_of(const World& world, const json& data) {
    auto code = text_of(data, "code");
    auto market = int_of(data, "market");
    if (!code || !market) return make_error("请求参数错误: code, market");
    const Security* s = world.scenario().find_security(*code, static_cast<int>(*market));
    if (!s) return make_error("证券代码不存在");
    return s;
}

json l1_snapshot(const Security& s) {
    json buys = json::array(), sells = json::array();
    for (const auto& lv : s.bids) buys.push_back({{"buy", yuan(lv.price)}, {"buyQty", lv.lots}});
    for (const auto& lv : s.asks) sells.push_back({{"sell", yuan(lv.price)}, {"sellQty", lv.lots}});
    return {{"code", s.code},
            {"market", s.market},
            {"name", s.name},
            {"last", yuan(s.last)},
            {"preClose", yuan(s.pre_close)},
            {"riseFallRange", yuan(s.last - s.pre_close)},
            {"riseFallPer", change_percent(s.last, s.pre_close)},
            {"upper", yuan(s.max_price)},
            {"lower", yuan(s.min_price)},
            {"buyData", std::move(buys)},
            {"sellData", std::move(sells)}};
}

// ---- session ---------------------------------------------------------------

Result<json> hand_shake1(CommandContext& c) {
    auto text = text_of(c.data, "clientRandom");
    if (!text) return make_error("握手失败: 缺少 clientRandom");
    auto cipher = base64_decode(*text);
    if (!cipher) return make_error("握手失败: clientRandom 不是 Base64");
    auto client_random = c.world.rsa().oaep_decrypt(*cipher);
    if (!client_random || client_random->empty()) return make_error("握手失败: 无法解密 clientRandom");
    Bytes server_random = random_bytes(8);
    // A new handshake starts over: the old key stays until this one completes.
    c.session.client_random = *client_random;
    c.session.expected_key_text = derive_key_text(server_random, c.world.shared_text(), *client_random);
    return json{{"serverRandom", base64_encode(*client_random)}, {"cipherRandom", base64_encode(server_random)}};
}

Result<json> hand_shake2(CommandContext& c) {
    if (!c.session.client_random) return make_error("握手失败: 请先完成第一次握手");
    auto text = text_of(c.data, "clientDecode");
    auto cipher = text ? base64_decode(*text) : Result<Bytes>(make_error("missing"));
    auto plain = cipher ? c.world.rsa().oaep_decrypt(*cipher) : Result<Bytes>(make_error("missing"));
    std::string key_text = plain ? std::string(plain->begin(), plain->end()) : std::string();
    bool match = plain && key_text == c.session.expected_key_text;
    c.session.client_random.reset();
    if (!match) return json(false);
    c.session.key_after_reply = session_key_from_text(key_text);
    return json(true);
}

Result<json> login(CommandContext& c) {
    if (!c.session.cipher) return make_error("请先完成握手");
    auto username = text_of(c.data, "username");
    auto password = text_of(c.data, "password");
    if (!username || !password) return make_error("账号或密码错误");
    const AccountSpec* account = c.world.scenario().find_account(*username);
    if (!account || account->password != *password) return make_error("账号或密码错误");
    if (std::find(account->clusters.begin(), account->clusters.end(), c.cluster()) == account->clusters.end())
        return make_error("该账号不属于本中心");
    c.session.account = account;
    Bytes token = random_bytes(16);
    c.session.session_token = sha256_hex(std::string(token.begin(), token.end())).substr(0, 32);
    return json{{"session", c.session.session_token},
                {"tradeDay", c.world.scenario().trade_day},
                {"accountIndex", account->account_index}};
}

Result<json> logout(CommandContext& c) {
    c.session.account = nullptr;
    c.session.session_token.clear();
    return json::object();
}

Result<json> sync_seq(CommandContext& c) {
    auto order_seq = c.data.contains("orderSeq") ? int_of(c.data, "orderSeq") : std::optional<std::int64_t>(0);
    auto deal_seq = c.data.contains("dealSeq") ? int_of(c.data, "dealSeq") : std::optional<std::int64_t>(0);
    if (!order_seq || !deal_seq || *order_seq < 0 || *deal_seq < 0) return make_error("请求参数错误: orderSeq, dealSeq");
    Book& book = c.book();
    book.replay(*order_seq, *deal_seq, c.to_session);
    return json{{"orderSeq", book.order_seq()}, {"dealSeq", book.deal_seq()}};
}

// ---- securities and quotes -------------------------------------------------

// Look-up by code prefix among the given business types.
Command security_lookup(std::vector<int> business_types) {
    return {true, [types = std::move(business_types)](CommandContext& c) -> Result<json> {
                auto code = text_of(c.data, "code");
                if (!code) return make_error("请求参数错误: code");
                auto market = c.data.contains("market") ? int_of(c.data, "market") : std::nullopt;
                auto limit = int_of(c.data, "limit").value_or(10);
                json list = json::array();
                for (const auto& s : c.world.scenario().securities) {
                    if (static_cast<std::int64_t>(list.size()) >= limit) break;
                    if (std::find(types.begin(), types.end(), s.business_type) == types.end()) continue;
                    if (market && s.market != *market) continue;
                    if (s.code.compare(0, code->size(), *code) != 0) continue;
                    list.push_back(s.info);
                }
                return json{{"securityInfo", std::move(list)}};
            }};
}

// The snapshots of listed codes of one market; unknown codes are left out.
Result<std::vector<const Security*>> stocks_of(const CommandContext& c) {
    auto market = int_of(c.data, "market");
    auto it = c.data.find("stocks");
    if (!market || it == c.data.end() || !it->is_array()) return make_error("请求参数错误: market, stocks");
    std::vector<const Security*> out;
    for (const auto& code : *it) {
        if (!code.is_string()) return make_error("请求参数错误: stocks");
        if (auto* s = c.world.scenario().find_security(code.get<std::string>(), static_cast<int>(*market)))
            out.push_back(s);
    }
    return out;
}

Result<json> get_l1_snap(CommandContext& c) {
    auto stocks = stocks_of(c);
    if (!stocks) return make_error(stocks.error());
    json list = json::array();
    for (const Security* s : *stocks) list.push_back(l1_snapshot(*s));
    return json{{"stocks", std::move(list)}};
}

Result<json> subscribe_stock(CommandContext& c) {
    auto stocks = stocks_of(c);
    if (!stocks) return make_error(stocks.error());
    // A new subscriber gets the current picture at once.
    if (int_of(c.data, "subType").value_or(0) == 1)
        for (const Security* s : *stocks) c.to_session.push_back({"071", l1_snapshot(*s)});
    return json::object();
}

Result<json> get_index(CommandContext& c) {
    for (const auto& ix : c.world.scenario().indexes) c.to_session.push_back({"091", ix});
    return json::object();
}

// ---- funds and positions ---------------------------------------------------

Result<json> get_asset(CommandContext& c) {
    c.to_session.push_back({kPushAsset, c.book().asset_push()});
    return json::object();
}

Result<json> get_position(CommandContext& c) {
    std::string code = text_of(c.data, "code").value_or("");
    std::optional<int> market;
    if (auto m = int_of(c.data, "market")) market = static_cast<int>(*m);
    c.to_session.push_back({kPushPosition, c.book().position_push(code, market)});
    return json::object();
}

Result<json> get_buy_quantity(CommandContext& c) {
    auto s = security_of(c.world, c.data);
    if (!s) return make_error(s.error());
    auto price = yuan_of(c.data, "price").value_or(0);
    auto price_type = int_of(c.data, "priceType").value_or(2);
    double percent = number_of(c.data, "percent").value_or(1.0);
    return json{{"quantity", c.book().buy_quantity(**s, price, static_cast<int>(price_type), percent)}};
}

Result<json> get_pre_freeze_amount(CommandContext& c) {
    auto s = security_of(c.world, c.data);
    if (!s) return make_error(s.error());
    auto price = yuan_of(c.data, "price");
    auto quantity = int_of(c.data, "quantity");
    if (!price || !quantity || *price < 0 || *quantity < 0) return make_error("请求参数错误: price, quantity");
    return json{{"preFreezeAmount", yuan(*price * *quantity)}};
}

// ---- orders ----------------------------------------------------------------

Result<json> add_order(CommandContext& c) {
    auto req = parse_order_request(c.data);
    if (!req) return make_error(req.error());
    auto xid = c.book().place(*req, c.now, c.world.ids(c.cluster()), c.to_account);
    return json{{"xid", xid}};
}

Result<json> batch_add_order(CommandContext& c) {
    auto it = c.data.find("orders");
    if (it == c.data.end() || !it->is_array() || it->empty()) return make_error("委托列表为空");
    // Every entry is read before any is placed: a batch is refused whole.
    std::vector<OrderRequest> orders;
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto req = parse_order_request((*it)[i], "orders[" + std::to_string(i) + "].");
        if (!req) return make_error(req.error());
        orders.push_back(std::move(*req));
    }
    json xids = json::array();
    for (const auto& req : orders) xids.push_back(c.book().place(req, c.now, c.world.ids(c.cluster()), c.to_account));
    return json{{"xids", std::move(xids)}};
}

Result<json> batch_cancel_order(CommandContext& c) {
    auto it = c.data.find("orders");
    if (it == c.data.end() || !it->is_array() || it->empty()) return make_error("撤单列表为空");
    for (const auto& id : *it) c.book().cancel(id, c.now, c.world.ids(c.cluster()), c.to_account);
    return json::object();
}

Result<json> batch_query_code(CommandContext& c) {
    auto it = c.data.find("queryList");
    if (it == c.data.end() || !it->is_array()) return make_error("请求参数错误: queryList");
    json list = json::array();
    for (const auto& q : *it) {
        json entry = json::object();
        if (q.is_object() && q.contains("id")) entry["id"] = q["id"];
        auto code = q.is_object() ? text_of(q, "code") : std::nullopt;
        auto market = q.is_object() ? int_of(q, "market") : std::nullopt;
        const Security* s = code && market ? c.world.scenario().find_security(*code, static_cast<int>(*market)) : nullptr;
        if (s) entry["name"] = s->name;
        else entry["error"] = "证券代码不存在";
        list.push_back(std::move(entry));
    }
    return json{{"dataList", std::move(list)}};
}

}  // namespace

Status check_session(const SessionState& session, const json& data) {
    if (!session.account) return make_error("请先登录");
    auto token = data.is_object() ? text_of(data, "session") : std::nullopt;
    if (!token || *token != session.session_token) return make_error("会话无效，请重新登录");
    return {};
}

CommandTable make_command_table() {
    CommandTable t;
    t["01"] = {false, hand_shake1};
    t["02"] = {false, hand_shake2};
    t["03"] = {false, login};
    t["04"] = {true, logout};
    t["05"] = {true, sync_seq};
    t["061"] = security_lookup({1, 2});
    t["07"] = {true, subscribe_stock};
    t["08"] = {true, get_l1_snap};
    t["09"] = {true, get_index};
    t["10"] = {true, add_order};
    t["11"] = {true, batch_add_order};
    t["13"] = {true, batch_cancel_order};
    t["15"] = {true, get_asset};
    t["16"] = {true, get_position};
    t["181"] = {true, get_buy_quantity};
    t["182"] = {true, get_pre_freeze_amount};
    t["22"] = {true, batch_query_code};
    return t;
}

}  // namespace mabrint::sim
