/*
 * Answers a client's commands: each handler reads fields from the request's JSON, works on the
 * account's book, the transfer desk or the algorithm desk, and returns a JSON reply or an error
 * text. Results that belong in the push stream are queued in the context instead, to_session for
 * what the asker requested and to_account for changes to orders, funds and parent orders. A
 * session moves through both handshake steps, then login, and several later handlers use the
 * session's account without testing it, so check_session has to pass first. Apart from requests,
 * advance_algos moves the working parent orders forward and collects their pushes per account and
 * cluster.
 */
#include "commands.hpp"

#include <charconv>
#include <cmath>

namespace mabrint::sim {

using nlohmann::json;

namespace {

// ---- reading request fields ------------------------------------------------

std::optional<std::string> text_of(const json& data, const char* key) {
    // A missing key and a value of the wrong type give the same empty result, and find on JSON
    // that is not an object simply finds nothing, so callers need one test for all three cases.
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An integer, also when the page passes it on as decimal text (file imports do).
std::optional<std::int64_t> int_of(const json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    // A JSON float is refused even when it is whole, so 100 passes and 100.0 does not.
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const auto& t = it->get_ref<const std::string&>();
        std::int64_t v = 0;
        // from_chars takes no leading blanks or plus sign and stops at the first character it
        // cannot use. Comparing its end with the text's end therefore demands that the whole text
        // is a number: "100" gives 100, while "1.5" stops at the point and is refused.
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
        // Parsing the text as JSON lets "12.34" take the same path as the number 12.34. The false
        // argument turns off exceptions, so text that is not JSON comes back discarded and ends as
        // an empty result.
        json parsed = json::parse(it->get<std::string>(), nullptr, false);
        return parsed.is_discarded() ? std::nullopt : units_from_yuan(parsed);
    }
    return units_from_yuan(*it);
}

// Takes whole and fractional JSON numbers but no decimal text, which makes it stricter than int_of
// and yuan_of.
std::optional<double> number_of(const json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Tells two failures apart: a request without a usable code and market, and a well-formed one that
// names no security of the scenario. On success the pointer is not null, so callers may
// dereference it directly.
Result<const Security*> security_of(const World& world, const json& data) {
    auto code = text_of(data, "code");
    auto market = int_of(data, "market");
    if (!code || !market) return make_error("请求参数错误: code, market");
    const Security* s = world.scenario().find_security(*code, static_cast<int>(*market));
    if (!s) return make_error("证券代码不存在");
    return s;
}

// Lists as many price levels as the security has, without padding. The change is signed and
// measured from the previous close: a last price of 9.80 after a close of 10.00 gives -0.20.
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
    // The client's random number arrives encrypted with the server's public key and must decrypt
    // to at least one byte. Nothing in the session changes until all checks have passed, so a
    // failed first step leaves a handshake in progress as it was.
    auto text = text_of(c.data, "clientRandom");
    if (!text) return make_error("握手失败: 缺少 clientRandom");
    auto cipher = base64_decode(*text);
    if (!cipher) return make_error("握手失败: clientRandom 不是 Base64");
    auto client_random = c.world.rsa().oaep_decrypt(*cipher);
    if (!client_random || client_random->empty()) return make_error("握手失败: 无法解密 clientRandom");
    Bytes server_random = random_bytes(8);
    // A new handshake starts over: the old key stays until this one completes.
    c.session.client_random = *client_random;
    // Keeps the key text both sides should now reach, from the server's random bytes, the shared
    // text and the client's random number. The second step compares the client's answer with it.
    c.session.expected_key_text = derive_key_text(server_random, c.world.shared_text(), *client_random);
    // serverRandom carries the client's own random number back, which shows that the server could
    // decrypt it. The fresh server bytes that go into the key travel in cipherRandom.
    return json{{"serverRandom", base64_encode(*client_random)}, {"cipherRandom", base64_encode(server_random)}};
}

// Finishes the handshake by checking that the client derived the same key text. A missing, badly
// encoded or undecryptable answer is handled like a wrong one and gets the reply false; an error
// is returned only when no first step is pending.
Result<json> hand_shake2(CommandContext& c) {
    if (!c.session.client_random) return make_error("握手失败: 请先完成第一次握手");
    auto text = text_of(c.data, "clientDecode");
    auto cipher = text ? base64_decode(*text) : Result<Bytes>(make_error("missing"));
    auto plain = cipher ? c.world.rsa().oaep_decrypt(*cipher) : Result<Bytes>(make_error("missing"));
    std::string key_text = plain ? std::string(plain->begin(), plain->end()) : std::string();
    bool match = plain && key_text == c.session.expected_key_text;
    // The pending handshake is used up whether or not the answer matches, so each first step
    // allows one attempt and a retry has to begin again with a new server random.
    c.session.client_random.reset();
    if (!match) return json(false);
    // The new key is parked in key_after_reply and the current cipher is left untouched here, so
    // this handler does not itself change the key while its own reply is still to be sent.
    c.session.key_after_reply = session_key_from_text(key_text);
    return json(true);
}

// Requires an established cipher before it reads the password. Missing fields, an unknown user and
// a wrong password share one error text, so the reply does not reveal which of them it was.
Result<json> login(CommandContext& c) {
    if (!c.session.cipher) return make_error("请先完成握手");
    auto username = text_of(c.data, "username");
    auto password = text_of(c.data, "password");
    if (!username || !password) return make_error("账号或密码错误");
    const AccountSpec* account = c.world.scenario().find_account(*username);
    if (!account || account->password != *password) return make_error("账号或密码错误");
    if (std::find(account->clusters.begin(), account->clusters.end(), c.cluster()) == account->clusters.end())
        return make_error("该账号不属于本中心");
    // The session is bound to the account only after the password and the cluster have both been
    // accepted; a refused login leaves an earlier one in place.
    c.session.account = account;
    Bytes token = random_bytes(16);
    // Sixteen random bytes are hashed and the 64 hex digits cut to 32. A second login on the same
    // session replaces the token, after which check_session refuses requests that carry the old
    // one.
    c.session.session_token = sha256_hex(std::string(token.begin(), token.end())).substr(0, 32);
    return json{{"session", c.session.session_token},
                {"tradeDay", c.world.scenario().trade_day},
                {"accountIndex", account->account_index}};
}

// Clearing the account is what makes check_session refuse further requests. The cipher stays, so
// the client can log in again without a new handshake.
Result<json> logout(CommandContext& c) {
    c.session.account = nullptr;
    c.session.session_token.clear();
    return json::object();
}

// Lets a client catch up after a gap. An absent number counts as 0 and so asks for everything, but
// one that is present and unreadable or negative is an error, since treating it as 0 would replay
// the full history by mistake.
Result<json> sync_seq(CommandContext& c) {
    auto order_seq = c.data.contains("orderSeq") ? int_of(c.data, "orderSeq") : std::optional<std::int64_t>(0);
    auto deal_seq = c.data.contains("dealSeq") ? int_of(c.data, "dealSeq") : std::optional<std::int64_t>(0);
    if (!order_seq || !deal_seq || *order_seq < 0 || *deal_seq < 0) return make_error("请求参数错误: orderSeq, dealSeq");
    Book& book = c.book();
    // The missed orders and deals go to the asking session alone. The reply then gives the book's
    // current numbers, which the client can send next time: with orderSeq 12 it gets the orders
    // above 12.
    book.replay(*order_seq, *deal_seq, c.to_session);
    return json{{"orderSeq", book.order_seq()}, {"dealSeq", book.deal_seq()}};
}

// ---- securities and quotes -------------------------------------------------

// Look-up by code prefix among the given business types.
Command security_lookup(std::vector<int> business_types) {
    // The handler owns its list of types through the capture, because the function's argument is
    // gone by the time a request arrives.
    return {true, [types = std::move(business_types)](CommandContext& c) -> Result<json> {
                auto code = text_of(c.data, "code");
                if (!code) return make_error("请求参数错误: code");
                auto market = c.data.contains("market") ? int_of(c.data, "market") : std::nullopt;
                auto limit = int_of(c.data, "limit").value_or(10);
                json list = json::array();
                for (const auto& s : c.world.scenario().securities) {
                    // The limit is tested before a row is added, so 0 or a negative limit gives an
                    // empty list. Without a readable limit at most 10 rows are returned, in the
                    // scenario's order.
                    if (static_cast<std::int64_t>(list.size()) >= limit) break;
                    if (std::find(types.begin(), types.end(), s.business_type) == types.end()) continue;
                    if (market && s.market != *market) continue;
                    // Compares just the first characters, so "60" matches "600000". An empty code
                    // matches every security, and a code longer than the security's own matches
                    // none.
                    if (s.code.compare(0, code->size(), *code) != 0) continue;
                    list.push_back(s.info);
                }
                return json{{"securityInfo", std::move(list)}};
            }};
}

// The snapshots of listed codes of one market; unknown codes are left out.
Result<std::vector<const Security*>> stocks_of(const CommandContext& c) {
    // One entry that is not text refuses the whole request, while a code that names no security is
    // skipped. The result keeps the request's order and repeats, so its length may differ from the
    // list sent.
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

// Uses the same list reading as get_l1_snap, but the snapshots go out as one push per security,
// and only for subType 1. For another subType the list is checked and the reply is the same empty
// object.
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

// ---- reverse repo ----------------------------------------------------------

inline constexpr const char* kPushReverseRepo = "0622";

json repo_row(const Security& s) {
    // value() throws on JSON that is not an object, so a security without repo details borrows
    // this empty one and shows the defaults: no term, 0 days and dashes for the two dates.
    static const json none = json::object();
    const json& r = s.repo.is_object() ? s.repo : none;
    return {{"code", s.code},
            {"name", s.name},
            {"market", s.market},
            {"income", yuan(s.last)},
            {"preClose", yuan(s.pre_close)},
            {"term", r.value("term", "")},
            {"day", r.value("day", 0)},
            {"useable", r.value("useable", "-")},
            {"desirable", r.value("desirable", "-")}};
}

// The whole product list, or the rows of the products named in `repos`. A
// request for the whole list also opens the list's pushes with its current rows.
Result<json> get_reverse_repo_list(CommandContext& c) {
    auto it = c.data.find("repos");
    json list = json::array();
    if (it == c.data.end()) {
        for (const auto& s : c.world.scenario().securities)
            if (s.business_type == kReverseRepoBusiness) list.push_back(repo_row(s));
        // The push copies the list and has to come before the reply, which moves it away; in the
        // other order the push would carry an empty list.
        c.to_session.push_back({kPushReverseRepo, {{"reverseRepoList", list}}});
        return json{{"reverseRepoList", std::move(list)}};
    }
    if (!it->is_array()) return make_error("请求参数错误: repos");
    for (const auto& want : *it) {
        auto code = want.is_object() ? text_of(want, "code") : std::nullopt;
        auto market = want.is_object() ? int_of(want, "market") : std::nullopt;
        if (!code || !market) return make_error("请求参数错误: repos");
        const Security* s = c.world.scenario().find_security(*code, static_cast<int>(*market));
        // A well-formed entry that names an unknown security or one of another business type is
        // dropped without an error, whereas a malformed entry refuses the request.
        if (s && s->business_type == kReverseRepoBusiness) list.push_back(repo_row(*s));
    }
    return json{{"reverseRepoList", std::move(list)}};
}

// ---- funds and positions ---------------------------------------------------

Result<json> get_asset(CommandContext& c) {
    c.to_session.push_back({kPushAsset, c.book().asset_push()});
    return json::object();
}

// Absent or unreadable filters turn into an empty code and no market, which the book takes as
// matching all positions. The positions travel in the push and the reply itself is empty.
Result<json> get_position(CommandContext& c) {
    std::string code = text_of(c.data, "code").value_or("");
    std::optional<int> market;
    if (auto m = int_of(c.data, "market")) market = static_cast<int>(*m);
    c.to_session.push_back({kPushPosition, c.book().position_push(code, market)});
    return json::object();
}

// Only the security can make this fail. An unreadable price becomes 0, the price type 2 and the
// percentage 1.0, and the book decides how many shares that allows.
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
    // Plain price times quantity, worked out in Units and turned into yuan at the end: 10.50 × 200
    // gives 2100. The book is not consulted and nothing is held back.
    return json{{"preFreezeAmount", yuan(*price * *quantity)}};
}

// ---- transfers with the main counter -----------------------------------------

// The main counter's cash, behind its own password (the account's login password here).
Result<json> get_main_cabinet_asset(CommandContext& c) {
    auto password = text_of(c.data, "password");
    if (!password || *password != c.session.account->password) return make_error("主柜密码错误");
    const MainCounter& main = c.world.transfers().main_counter(c.session.account->username);
    return json{{"withdrawableAmount", yuan(main.withdrawable)}, {"availableAmount", yuan(main.available)}};
}

// Submits a transfer: the reply only acknowledges it; the log record follows
// as a push, running first and then with its outcome, as a counter reports it.
Result<json> dov_transfer(CommandContext& c) {
    // Side 1 brings cash from the main counter into this cluster's book and side 2 sends it back.
    // A transfer that fails for lack of funds still gets a normal reply with its id; the failure
    // shows in the record pushed afterwards. Only a malformed side or amount is an error, and then
    // no record is opened.
    auto side = int_of(c.data, "side");
    if (!side || (*side != 1 && *side != 2)) return make_error("请求参数错误: side");
    auto amount = int_of(c.data, "amount");
    if (!amount || *amount <= 0) return make_error("请求参数错误: amount");
    const std::string& user = c.session.account->username;
    TransferDesk& desk = c.world.transfers();
    MainCounter& main = desk.main_counter(user);
    TransferRecord& r = desk.open(user, c.cluster(), static_cast<int>(*side), *amount, c.now);
    // This record has to be written out before the code below changes r, or the client would not
    // see the running state before the outcome.
    c.to_account.push_back({kPushDovTransfer, r.to_json()});

    bool done = false;
    if (*side == 1) {
        // The main counter's funds are tested before either side moves. With 1000 withdrawable and
        // 1500 asked, the transfer fails with 2001 and both balances stay as they were.
        if (main.withdrawable < *amount) {
            r.error_id = 2001;
            r.error = "主柜可取资金不足";
        } else {
            main.withdrawable -= *amount;
            main.available -= *amount;
            done = c.book().move_cash(*amount);
        }
    } else if (c.book().move_cash(-*amount)) {
        // The condition above has already taken the cash out of the book, so the main counter must
        // be credited here by the same amount to keep the total unchanged.
        main.withdrawable += *amount;
        main.available += *amount;
        done = true;
    } else {
        r.error_id = 2002;
        r.error = "可取资金不足";
    }
    r.status = done ? kTransferDone : kTransferFailed;
    r.result_time = c.now;
    c.to_account.push_back({kPushDovTransfer, r.to_json()});
    // Follows the final record, and only when cash moved, since a failed transfer leaves the
    // book's funds as they were.
    if (done) c.to_account.push_back({kPushAsset, c.book().asset_push()});
    return json{{"id", r.id}, {"bizNo", r.biz_no}};
}

Result<json> get_dov_transfer(CommandContext& c) {
    return json{{"results", c.world.transfers().log_json(c.session.account->username, c.cluster())}};
}

// ---- orders ----------------------------------------------------------------

Result<json> add_order(CommandContext& c) {
    // Only a malformed request is an error here. An order the book rejects still gets an xid, and
    // the rejection arrives with the pushes.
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
        // The prefix puts the entry's place into the error, counted from 0, so a bad field in the
        // second order is reported under "orders[1].".
        auto req = parse_order_request((*it)[i], "orders[" + std::to_string(i) + "].");
        if (!req) return make_error(req.error());
        orders.push_back(std::move(*req));
    }
    json xids = json::array();
    // Orders are placed in the order sent, and each one meets the funds and positions its
    // predecessors left. A rejection by the book does not stop the rest, so the reply has one xid
    // per entry in the same order.
    for (const auto& req : orders) xids.push_back(c.book().place(req, c.now, c.world.ids(c.cluster()), c.to_account));
    return json{{"xids", std::move(xids)}};
}

Result<json> batch_cancel_order(CommandContext& c) {
    auto it = c.data.find("orders");
    if (it == c.data.end() || !it->is_array() || it->empty()) return make_error("撤单列表为空");
    // Each entry goes to the book as it stands, and its success or failure is told by the pushes
    // alone; one failed cancel does not hold up the others.
    for (const auto& id : *it) c.book().cancel(id, c.now, c.world.ids(c.cluster()), c.to_account);
    return json::object();
}

Result<json> cancel_order(CommandContext& c) {
    auto it = c.data.find("xid");
    if (it == c.data.end() || !(it->is_number_integer() || it->is_string())) return make_error("请求参数错误: xid");
    c.book().cancel(*it, c.now, c.world.ids(c.cluster()), c.to_account);
    return json::object();
}

// The price a replacement takes: the book level, limit or last price that
// `supplePrice` names; the cancelled order's own price when none is named.
Units taken_price(const Security& s, const std::optional<std::int64_t>& supple, Units own) {
    if (!supple) return own;
    // Levels are counted from 0 here, so code 70 takes the first ask and 30 the fifth. A level the
    // quote does not have falls back to the last price: with two asks, code 50 looks for asks[2]
    // and gets s.last.
    auto level = [&](const std::vector<Level>& side, std::size_t i) { return i < side.size() ? side[i].price : s.last; };
    switch (*supple) {
        case 20: return s.max_price;
        case 30: return level(s.asks, 4);
        case 40: return level(s.asks, 3);
        case 50: return level(s.asks, 2);
        case 60: return level(s.asks, 1);
        case 70: return level(s.asks, 0);
        case 80: return s.last;
        case 90: return level(s.bids, 0);
        case 100: return level(s.bids, 1);
        case 110: return level(s.bids, 2);
        case 120: return level(s.bids, 3);
        case 130: return level(s.bids, 4);
        case 140: return s.min_price;
        default: return own;
    }
}

// A float is a factor when it has a fraction (1.03, 0.99), else a count of
// price ticks; the result stays on the tick grid and within the day's limits.
Units floated_price(const Security& s, Units price, double price_float) {
    // A security without a tick is treated as having one of the smallest unit, which keeps the
    // division below from dividing by zero.
    Units tick = s.price_tick > 0 ? s.price_tick : 1;
    double p = static_cast<double>(price);
    // With a tick of 0.01 and a price of 10.00, 1.03 gives 10.30, 2 gives 10.02 and -1 gives 9.99.
    // A float of 1.0 has no fraction, so it adds one tick, and 0 adds nothing.
    if (price_float != std::floor(price_float)) p *= price_float;
    else p += price_float * static_cast<double>(tick);
    // Rounds to the nearest tick, because a factor seldom lands on one: 10.01 × 1.03 is 10.3103
    // and becomes 10.31.
    Units out = static_cast<Units>(std::llround(p / static_cast<double>(tick))) * tick;
    // Limits are applied after rounding, and one of zero or below counts as not set. Without a
    // lower limit the price is kept at one tick or more, so a large negative count cannot push it
    // to zero or below.
    if (s.max_price > 0) out = std::min(out, s.max_price);
    out = std::max(out, s.min_price > 0 ? s.min_price : tick);
    return out;
}

Result<json> cancel_order_replace(CommandContext& c) {
    auto it = c.data.find("orders");
    if (it == c.data.end() || !it->is_array() || it->empty()) return make_error("撤单列表为空");
    std::optional<std::int64_t> supple;
    // Both price options are read before the loop, so a bad one refuses the request while every
    // order is still standing.
    if (c.data.contains("supplePrice")) {
        supple = int_of(c.data, "supplePrice");
        if (!supple) return make_error("请求参数错误: supplePrice");
    }
    double price_float = 0;
    if (c.data.contains("priceFloat")) {
        auto f = number_of(c.data, "priceFloat");
        if (!f) return make_error("请求参数错误: priceFloat");
        price_float = *f;
    }
    Book& book = c.book();
    IdSource& ids = c.world.ids(c.cluster());
    for (const auto& id : *it) {
        // cancel returns nothing, so its pushes are caught in a list of their own and read for the
        // outcome: the quantity set free and the order's xid. They are then passed on, ahead of
        // the 141 or 142 that depends on them.
        std::vector<Push> cancelled;
        book.cancel(id, c.now, ids, cancelled);
        std::int64_t quantity = 0;
        json orig = id;
        for (const auto& p : cancelled) {
            if (p.cmd == kPushCancelSuccess) {
                quantity = p.data.value("cancelQuantity", std::int64_t{0});
                orig = p.data["origXid"];
            } else if (p.cmd == kPushCancelFail) {
                orig = p.data["origXid"];
            }
        }
        c.to_account.insert(c.to_account.end(), cancelled.begin(), cancelled.end());
        const Order* o = orig.is_number_integer() ? book.find_order(orig.get<std::int64_t>()) : nullptr;
        const Security* s = o ? c.world.scenario().find_security(o->req.code, o->req.market) : nullptr;
        // No replacement is placed unless the cancel freed some quantity and both the order and
        // its security are found. The failure is reported for this order alone and the loop goes
        // on with the next.
        if (quantity <= 0 || !o || !s) {
            c.to_account.push_back({"142", {{"origXid", orig}, {"error", "撤单失败，未补单"}}});
            continue;
        }
        // Works on a copy, so the cancelled order keeps its own record, and the side, price type,
        // channel and other fields carry over unchanged.
        OrderRequest req = o->req;
        // Only what was cancelled is ordered again: an order for 1000 with 300 filled is replaced
        // by one for 700.
        req.quantity = quantity;
        req.price = floated_price(*s, taken_price(*s, supple, o->req.price), price_float);
        auto xid = book.place(req, c.now, ids, c.to_account);
        // Sent for each replacement that was placed, whatever the book then did with it; whether
        // it was accepted or rejected is told by the order pushes before this one.
        c.to_account.push_back({"141", {{"origXid", orig}, {"xid", xid}, {"price", req.price}, {"quantity", quantity}}});
    }
    return json::object();
}

// ---- algorithms ------------------------------------------------------------

inline constexpr const char* kPushAlgoTrade = "203";
inline constexpr const char* kPushAlgoEnhance = "206";

bool is_t0(const json& algo) { return algo.value("t0", false); }

// Only null and empty text count as not filled in. A 0 or false is a real value and satisfies a
// required parameter.
bool empty_param(const json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

// A T0 parent order reports its exposure and what it bought and sold in
// place of an average price and one deal money.
void make_t0_record(json& record) {
    record.erase("avgPrice");
    record.erase("totalDealMoney");
    record["preExpo"] = 0;
    record["expoQuantity"] = 0;
    record["totalBuyDealQuantity"] = 0;
    record["totalSellDealQuantity"] = 0;
    record["totalBuyDealMoney"] = 0;
    record["totalSellDealMoney"] = 0;
}

// The parent orders of one kind (T0 or not) of this account on this cluster.
json algo_orders(const AlgoDesk& desk, bool t0) {
    json list = json::array();
    for (const auto& o : desk.orders)
        if (o.t0 == t0) list.push_back(o.record);
    return list;
}

// The algorithms of one kind; T0 ones when `isT0` is true.
Result<json> algo_list_query(CommandContext& c) {
    bool t0 = c.data.value("isT0", false);
    json results = json::array();
    for (const auto& a : c.world.scenario().algorithms) {
        if (is_t0(a) != t0) continue;
        json shown = a;
        // These two keys steer the simulation and are taken out of the copy the client sees.
        // create_algo_order reads them from the scenario's own entry.
        shown.erase("t0");
        shown.erase("slicing");
        results.push_back(std::move(shown));
    }
    return json{{"results", std::move(results)}};
}

// The parent orders arrive as one push with the whole list of this cluster.
Command algo_query(bool t0) {
    return {true, [t0](CommandContext& c) -> Result<json> {
                const AlgoDesk& desk = c.world.algo_desk(*c.session.account, c.cluster());
                c.to_session.push_back({t0 ? kPushAlgoEnhance : kPushAlgoTrade, {{"algoOrders", algo_orders(desk, t0)}}});
                return json::object();
            }};
}

// Creates a parent order in two stages: every check first, then the id, the record and the entry
// on the desk. Because nothing changes before the last check, a refused request uses up no id and
// sends no push.
Result<json> create_algo_order(CommandContext& c) {
    auto algo_id = c.data.find("algoId");
    const json* algo = algo_id == c.data.end() ? nullptr : c.world.scenario().find_algorithm(*algo_id);
    if (!algo) return make_error("算法不存在");
    auto s = security_of(c.world, c.data);
    if (!s) return make_error(s.error());
    // A cluster serves the market that has its own number, so the two are compared directly.
    if ((*s)->market != c.cluster()) return make_error("本中心不支持该市场");
    auto quantity = int_of(c.data, "quantity");
    if (!quantity || *quantity <= 0) return make_error("请求参数错误: quantity");
    auto amount = int_of(c.data, "amount");
    if (!amount || *amount < 0) return make_error("请求参数错误: amount");
    auto start = text_of(c.data, "startTime");
    auto end = text_of(c.data, "endTime");
    auto start_at = start ? clock_seconds(*start) : std::nullopt;
    auto end_at = end ? clock_seconds(*end) : std::nullopt;
    if (!start_at || !end_at || *end_at < *start_at) return make_error("请求参数错误: startTime, endTime");
    const AlgoClockSpec& clock = c.world.algo_clock();
    // Only the end has to lie ahead of the algorithm clock; a start already past is accepted.
    if (*end_at <= clock.time) return make_error("母单结束时间已过");
    bool t0 = is_t0(*algo);
    // Child orders buy in whole lots, so a buying parent (and a T0 one, which
    // buys back what it sells) is too.
    bool buys = t0 || int_of(c.data.value("algoParams", json::object()), "side").value_or(1) != 2;
    // With a buy unit of 100, 300 passes and 250 is refused. Selling parents skip the test, and a
    // unit of 0 means there is no lot rule.
    if (buys && (*s)->buy_unit > 0 && *quantity % (*s)->buy_unit != 0)
        return make_error("母单股数不是" + std::to_string((*s)->buy_unit) + "的整数倍");
    auto frozen = c.data.find("frozenPosition");
    if (frozen != c.data.end() && !frozen->is_boolean()) return make_error("请求参数错误: frozenPosition");
    auto params = c.data.find("algoParams");
    if (params == c.data.end() || !params->is_object()) return make_error("请求参数错误: algoParams");
    // Only parameters the algorithm's schema marks as required are tested, and the error uses the
    // display name the user sees in the form.
    for (const auto& entry : algo->value("algoParamsSchema", json::array())) {
        if (!entry.value("required", false)) continue;
        auto v = params->find(entry["name"].get<std::string>());
        if (v == params->end() || empty_param(*v)) return make_error(entry["displayName"].get<std::string>() + "不能为空");
    }

    // Parent orders draw from the same counter as ordinary orders, so their ids cannot collide on
    // one cluster.
    std::int64_t id = c.world.ids(c.cluster()).next_order();
    json record = {{"id", id},
                   {"algoOrderId", id},
                   {"algoId", *algo_id},
                   {"algoName", (*algo)["algoName"]},
                   {"code", (*s)->code},
                   {"name", (*s)->name},
                   {"market", (*s)->market},
                   {"status", kAlgoRunning},
                   {"progress", 0},
                   {"quantity", *quantity},
                   {"amount", *amount},
                   {"avgPrice", 0},
                   {"totalDealMoney", 0},
                   {"frozenPosition", frozen != c.data.end() && frozen->get<bool>()},
                   {"startTime", *start},
                   {"endTime", *end},
                   {"algoParams", *params},
                   {"createTime", c.now},
                   {"error", ""}};
    if (t0) make_t0_record(record);
    ParentOrder parent;
    parent.t0 = t0;
    parent.record = std::move(record);
    // A T0 algorithm takes its own slicing whatever the scenario says. Of the others, "volume"
    // selects slicing by volume and anything else, or no entry, even slices.
    Slicing slicing = t0 ? Slicing::T0 : algo->value("slicing", "even") == "volume" ? Slicing::Volume : Slicing::Even;
    begin_parent(parent, clock, slicing, *params);
    // The push copies the record after begin_parent has prepared the parent and before the next
    // line moves it into the desk; after that move it could no longer be read here.
    c.to_account.push_back({parent_push_code(parent), {{"algoOrders", json::array({parent.record})}}});
    c.world.algo_desk(*c.session.account, c.cluster()).orders.push_back(std::move(parent));
    return json{{"result", true}};
}

// Stops the listed parent orders that are still working; one push per kind
// with the orders that changed.
Result<json> cancel_algo_order(CommandContext& c) {
    auto it = c.data.find("algoOrderId");
    if (it == c.data.end() || !it->is_array() || it->empty()) return make_error("撤单列表为空");
    AlgoDesk& desk = c.world.algo_desk(*c.session.account, c.cluster());
    // Index 0 collects ordinary parents and 1 the T0 ones, because the two kinds are reported
    // under different push codes.
    json changed[2] = {json::array(), json::array()};
    for (const auto& want : *it) {
        json wanted = want;
        if (want.is_string()) {
            // JSON text never equals a JSON number, so an id sent as "123" must become 123 to
            // match the record. int_of reads by key, hence the small wrapper object; text that is
            // not a number stays as it is and matches no numeric id.
            if (auto n = int_of(json{{"v", want}}, "v")) wanted = *n;
        }
        for (auto& o : desk.orders) {
            if (o.record["algoOrderId"] != wanted || !o.working()) continue;
            cancel_parent(o, c.book(), c.world.ids(c.cluster()), c.now, c.to_account);
            // The record is copied after the cancel, so the push shows the parent's new state.
            // Pushes made by cancel_parent itself are already queued ahead of it.
            changed[o.t0 ? 1 : 0].push_back(o.record);
        }
    }
    if (!changed[0].empty()) c.to_account.push_back({kPushAlgoTrade, {{"algoOrders", changed[0]}}});
    if (!changed[1].empty()) c.to_account.push_back({kPushAlgoEnhance, {{"algoOrders", changed[1]}}});
    return json::object();
}

// Gives one answer per query in the order sent and echoes the query's id where it has one. An
// unknown or malformed query gets an error inside its own entry, so the others are still answered.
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

// Many parent orders of one algorithm, all or none: each order is checked and
// created as CREATE_ALGO_ORDER would; one that is refused undoes the batch
// and names its position. The created orders go out as one push per kind.
Result<json> batch_create_algo(CommandContext& c) {
    auto algo_id = c.data.find("algoId");
    if (algo_id == c.data.end()) return make_error("算法不存在");
    auto orders = c.data.find("algoOrders");
    if (orders == c.data.end() || !orders->is_array() || orders->empty()) return make_error("请求参数错误: algoOrders");
    AlgoDesk& desk = c.world.algo_desk(*c.session.account, c.cluster());
    // create_algo_order appends to the desk, so its size now marks where this batch begins and how
    // far a refusal has to roll back.
    const auto before = static_cast<std::ptrdiff_t>(desk.orders.size());
    std::map<std::string, json> pushed;
    std::size_t position = 0;
    for (const auto& order : *orders) {
        ++position;
        Result<json> created = make_error("请求参数错误: algoOrders");
        std::vector<Push> pushes;
        if (order.is_object()) {
            json one = order;
            // The batch's algorithm replaces whatever the single order names, so all of them run
            // under the same one.
            one["algoId"] = *algo_id;
            if (!one.contains("name")) one["name"] = "";
            // Each order gets a context with push lists of its own. Its pushes stay here until the
            // whole batch has succeeded, so clients hear nothing of parents that are later undone.
            CommandContext single{c.world, c.session, one, c.now, {}, {}};
            created = create_algo_order(single);
            pushes = std::move(single.to_account);
        }
        if (!created) {
            // With 4 parents before the batch and its third order refused, the desk goes from 6
            // back to 4. The ids drawn for the two removed parents are not returned, so the
            // numbering has a gap.
            desk.orders.erase(desk.orders.begin() + before, desk.orders.end());
            return make_error("第" + std::to_string(position) + "条母单: " + created.error());
        }
        for (auto& p : pushes) {
            // Groups the records by push code: the first record of a kind creates the array and
            // later ones are added to it.
            auto& records = pushed.try_emplace(p.cmd, json::array()).first->second;
            for (auto& record : p.data["algoOrders"]) records.push_back(std::move(record));
        }
    }
    for (auto& [cmd, records] : pushed) c.to_account.push_back({cmd, {{"algoOrders", std::move(records)}}});
    return json{{"result", true}};
}

}  // namespace

// Moves the working parents of every desk forward by the given real time, scaled by the clock's
// speed, with each desk trading in its own account's book for its cluster. Finished parents are
// passed over, and accounts for which nothing happened are left out of the result.
std::vector<AccountPushes> advance_algos(World& world, double real_seconds, std::int64_t now) {
    std::vector<AccountPushes> out;
    const AlgoClockSpec& clock = world.algo_clock();
    // The key is the user name and the cluster, which together select the book and the id source.
    // A desk whose user is not in the scenario is skipped, since there is no account to trade for.
    for (auto& [key, desk] : world.algo_desks()) {
        const AccountSpec* account = world.scenario().find_account(key.first);
        if (!account) continue;
        AccountPushes pushes{account, key.second, {}};
        for (auto& parent : desk.orders) {
            if (!parent.working()) continue;
            advance_parent(parent, real_seconds, clock.speed, world.book(*account, key.second), world.scenario(),
                           world.ids(key.second), now, pushes.pushes);
        }
        if (!pushes.pushes.empty()) out.push_back(std::move(pushes));
    }
    return out;
}

// Tests the login before the token, so a session that has logged out is told to log in and not
// that its token is invalid. A request that is not an object counts as one without a token.
Status check_session(const SessionState& session, const json& data) {
    if (!session.account) return make_error("请先登录");
    auto token = data.is_object() ? text_of(data, "session") : std::nullopt;
    if (!token || *token != session.session_token) return make_error("会话无效，请重新登录");
    return {};
}

// The flag is false for just the two handshake steps and login, which have to work before the
// session has an account. security_lookup and algo_query return entries with the flag already set.
// Codes are compared as text, so the leading zero counts and "062" and "0621" are separate
// commands.
CommandTable make_command_table() {
    CommandTable t;
    t["01"] = {false, hand_shake1};
    t["02"] = {false, hand_shake2};
    t["03"] = {false, login};
    t["04"] = {true, logout};
    t["05"] = {true, sync_seq};
    t["061"] = security_lookup({1, 2});
    t["062"] = security_lookup({kReverseRepoBusiness});
    t["0621"] = {true, get_reverse_repo_list};
    t["07"] = {true, subscribe_stock};
    t["08"] = {true, get_l1_snap};
    t["09"] = {true, get_index};
    t["10"] = {true, add_order};
    t["11"] = {true, batch_add_order};
    t["12"] = {true, cancel_order};
    t["13"] = {true, batch_cancel_order};
    t["14"] = {true, cancel_order_replace};
    t["15"] = {true, get_asset};
    t["16"] = {true, get_position};
    t["181"] = {true, get_buy_quantity};
    t["182"] = {true, get_pre_freeze_amount};
    t["19"] = {true, dov_transfer};
    t["192"] = {true, get_dov_transfer};
    t["193"] = {true, get_main_cabinet_asset};
    t["20"] = {true, create_algo_order};
    t["201"] = {true, algo_list_query};
    t["202"] = algo_query(false);
    t["204"] = {true, cancel_algo_order};
    t["205"] = algo_query(true);
    t["207"] = {true, batch_create_algo};
    t["22"] = {true, batch_query_code};
    return t;
}

}  // namespace mabrint::sim
