// The simulator as a peer: a terminal-like client over loopback WebSocket,
// the handshake done as the page does it, then encrypted round trips.
#include <gtest/gtest.h>

#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;

// For state that the simulator changes on its own threads after a reply has been sent, where
// checking once could be too early. The condition is tested before the first sleep and then about
// every 10 ms, so one that already holds costs no waiting, even with a timeout of zero.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Adds a reader for the simulator's own log to the session fixture, so that tests can compare what
// a client sent with what the server made of it.
class SimProtocol : public SimSessionTest {
protected:
    // The log is kept per cluster and holds the entries in the order the server read them, which
    // several tests rely on.
    json received(int cluster) { return sim.control("GET", "/control/received?cluster=" + std::to_string(cluster)).body["entries"]; }
};

TEST_F(SimProtocol, HandshakeThenLoginGivesSessionTradeDayAndAccountIndex) {
    SimClient c;
    ASSERT_TRUE(c.connect(sim.ports.cluster1).ok());
    auto reply = c.login("100001", "demo123");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["tradeDay"], "20250102");
    EXPECT_EQ((*reply)["accountIndex"], 1);
    EXPECT_EQ((*reply)["session"].get<std::string>().size(), 32u);

    // The control log shows the login as the terminal sent it, decrypted,
    // with the password masked.
    json log = received(1);
    // Exactly the two handshake steps and the login, as this client is the first to reach the
    // cluster.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["cmd"], "01");
    EXPECT_EQ(log[1]["cmd"], "02");
    EXPECT_EQ(log[2]["cmd"], "03");
    EXPECT_EQ(log[2]["data"]["username"], "100001");
    // Both the password and the key are masked, while the fields around them stay readable for
    // tests.
    EXPECT_EQ(log[2]["data"]["password"], "***");
    EXPECT_EQ(log[2]["data"]["pubKey"], "***");
    EXPECT_EQ(log[2]["data"]["devInfo"]["termType"], "PC");

    // The logins on their own, with what the terminal said about itself.
    json logins = sim.control("GET", "/control/logins").body;
    // This list leaves out the handshake steps that the received log shows, so one login gives one
    // entry.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["cluster"], 1);
    EXPECT_EQ(logins[0]["accepted"], true);
    EXPECT_EQ(logins[0]["data"]["clientMd5"], std::string(32, 'a'));
    EXPECT_EQ(logins[0]["data"]["devInfo"]["termType"], "PC");
    EXPECT_EQ(logins[0]["data"]["password"], "***");
    EXPECT_EQ(logins[0]["data"]["pubKey"], "***");
    // Deleting empties the list, which lets a test start counting from zero.
    ASSERT_EQ(sim.control("DELETE", "/control/logins").status, 200u);
    EXPECT_TRUE(sim.control("GET", "/control/logins").body.empty());
}

TEST_F(SimProtocol, LoginIsRefusedWithTheServersText) {
    struct Case {
        const char* what;
        int cluster;
        std::string user, password, error;
    };
    // A wrong password and an unknown account get the same text, so the reply does not tell which
    // of the two was wrong. The third case uses valid credentials on the wrong cluster and gets
    // its own text.
    const Case cases[] = {
        {"wrong password", 1, "100001", "nope", "账号或密码错误"},
        {"unknown account", 1, "999999", "demo123", "账号或密码错误"},
        {"account of the other centre", 1, "100002", "demo456", "该账号不属于本中心"},
    };
    // A new connection for every case, so that a refusal cannot affect the next one.
    for (const Case& c : cases) {
        SimClient client;
        ASSERT_TRUE(client.connect(c.cluster == 1 ? sim.ports.cluster1 : sim.ports.cluster2).ok());
        auto r = client.login(c.user, c.password);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    SimClient plain;
    ASSERT_TRUE(plain.connect(sim.ports.cluster2).ok());
    // Sent without a handshake, so it is the missing key that is refused and not the credentials,
    // which are valid.
    auto early = plain.request("03", {{"username", "100001"}, {"password", "demo123"}});
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), "请先完成握手");
}

TEST_F(SimProtocol, SecondHandshakeStepWithAForeignKeyTextAnswersFalse) {
    SimClient c;
    ASSERT_TRUE(c.connect(sim.ports.cluster1).ok());
    Bytes client_random = random_bytes(8);
    auto first = c.request("01", {{"clientRandom", base64_encode(demo_public_key().oaep_encrypt(client_random).value())}});
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(base64_decode((*first)["serverRandom"].get<std::string>()).value(), client_random);
    // Has the shape of a key text but not the derived value. It is encrypted correctly, so the
    // server can open it and only the comparison fails; the answer is therefore a normal reply of
    // false and not an error.
    std::string wrong(64, '0');
    Bytes sealed = demo_public_key().oaep_encrypt(Bytes(wrong.begin(), wrong.end())).value();
    auto second = c.request("02", {{"clientDecode", base64_encode(sealed)}});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, false);
    // The connection stays unencrypted: a plain request is still understood.
    auto again = c.request("02", {{"clientDecode", "AAAA"}});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "握手失败: 请先完成第一次握手");

    auto bad = c.request("01", {{"clientRandom", "not base64!"}});
    ASSERT_FALSE(bad.ok());
    // The handshake can be started again on the same connection, and input that cannot be decoded
    // is answered with an error without closing it.
    EXPECT_EQ(bad.error(), "握手失败: clientRandom 不是 Base64");
}

TEST_F(SimProtocol, RequestsNeedTheLoginsSession) {
    auto c = logged_in();
    // The key stays valid, so the request is decrypted and only its session is refused.
    c->set_session("forged");
    auto r = c->request("15");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "会话无效，请重新登录");

    SimClient fresh;
    ASSERT_TRUE(fresh.connect(sim.ports.cluster1).ok());
    // A handshake without a login: the connection is encrypted but has no session to compare with,
    // which gives a different text from a wrong session.
    ASSERT_TRUE(fresh.handshake(demo_public_key(), demo_shared_text()).ok());
    auto anon = fresh.request("15");
    ASSERT_FALSE(anon.ok());
    EXPECT_EQ(anon.error(), "请先登录");

    // An unknown command is tried with a valid login, because without one the refusal would be
    // about the session.
    auto unknown = logged_in()->request("99");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "不支持的命令: 99");
}

TEST_F(SimProtocol, LogoutEndsTheSession) {
    auto c = logged_in();
    ASSERT_TRUE(c->request("04").ok());
    // The connection and its key outlast the logout. The refusal is the one for a missing login,
    // not the one for a wrong session.
    auto r = c->request("15");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "请先登录");
}

TEST_F(SimProtocol, QueriesAreAnsweredAndFollowedByTheirPushes) {
    auto c = logged_in(sim.ports.cluster2);
    // The reply only confirms the query; the data follows in a push of its own code, 151 for 15
    // and 161 for 16.
    ASSERT_TRUE(c->request("15").ok());
    auto asset = c->wait_push("151");
    ASSERT_TRUE(asset.has_value());
    // 300,000.5 yuan of buying power; 3,000 shares of 000001 at 11.28.
    EXPECT_EQ((*asset)["data"]["asset"][0]["buyingPower"], 300000.5);
    // 3,000 × 11.28 = 33,840 yuan.
    EXPECT_EQ((*asset)["data"]["asset"][0]["totalMarketValue"], 33840);

    ASSERT_TRUE(c->request("16", {{"code", ""}, {"market", ""}}).ok());
    auto pos = c->wait_push("161");
    ASSERT_TRUE(pos.has_value());
    ASSERT_EQ((*pos)["data"]["positions"].size(), 1u);  // cluster 2 holds the Shenzhen positions only
    EXPECT_EQ((*pos)["data"]["positions"][0]["code"], "000001");
    EXPECT_EQ((*pos)["data"]["positions"][0]["markup"], 0.45);

    // One request is followed by a separate push for each index, and the comparison below fixes
    // their order too.
    ASSERT_TRUE(c->request("09").ok());
    std::vector<std::string> codes;
    for (int i = 0; i < 3; ++i) {
        auto ix = c->wait_push("091");
        ASSERT_TRUE(ix.has_value());
        codes.push_back((*ix)["data"]["code"]);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"000001", "399001", "399006"}));
}

TEST_F(SimProtocol, SecurityLookUpQuotesAndAmountsUseTheirUnits) {
    auto c = logged_in();
    // The code is matched by its beginning, and the limit cuts the result to two entries.
    auto info = c->request("061", {{"code", "60"}, {"limit", 2}});
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_EQ((*info)["securityInfo"].size(), 2u);
    EXPECT_EQ((*info)["securityInfo"][0]["code"], "600000");
    // 93500 in price units is the 9.35 yuan that the quote below gives as the upper limit.
    EXPECT_EQ((*info)["securityInfo"][0]["maxPrice"], 93500);  // price units

    auto only_sz = c->request("061", {{"code", "0000"}, {"market", 2}, {"limit", 10}});
    ASSERT_TRUE(only_sz.ok());
    for (const auto& s : (*only_sz)["securityInfo"]) EXPECT_EQ(s["market"], 2);

    // An unknown code is left out of the answer and does not fail the request, so the result can
    // be shorter than the list sent.
    auto snap = c->request("08", {{"market", 1}, {"stocks", {"600000", "nosuch"}}});
    ASSERT_TRUE(snap.ok()) << snap.error();
    ASSERT_EQ((*snap)["stocks"].size(), 1u);
    const json& s = (*snap)["stocks"][0];
    EXPECT_EQ(s["last"], 8.55);  // yuan
    EXPECT_EQ(s["upper"], 9.35);
    EXPECT_EQ(s["sellData"][0]["sell"], 8.55);
    // A lot is 100 shares here, so 200 lots stand for 20,000 shares.
    EXPECT_EQ(s["sellData"][0]["sellQty"], 200);  // lots
    EXPECT_EQ(s["riseFallPer"], 0.59);

    // The reply confirms the subscription, and a first quote is pushed without waiting for a
    // change in price.
    ASSERT_TRUE(c->request("07", {{"market", 1}, {"stocks", {"600000"}}, {"dataType", 1}, {"subType", 1}}).ok());
    auto pushed = c->wait_push("071");
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ((*pushed)["data"]["code"], "600000");

    // The price is in yuan here, unlike in an order: 8.55 × 300 = 2,565.
    auto freeze = c->request("182", {{"code", "600000"}, {"market", 1}, {"price", 8.55}, {"quantity", 300}});
    ASSERT_TRUE(freeze.ok()) << freeze.error();
    EXPECT_EQ((*freeze)["preFreezeAmount"], 2565);

    // 500,000 yuan at 8.55, a quarter of it, in lots of 100.
    auto qty = c->request("181", {{"code", "600000"}, {"market", 1}, {"price", 8.55}, {"availableAmount", 500000},
                                  {"priceType", 2}, {"percent", 0.25}});
    ASSERT_TRUE(qty.ok()) << qty.error();
    // A quarter of 500,000 is 125,000; divided by 8.55 that is 14,619.8 shares, rounded down to
    // whole lots of 100, which gives 14,600. Rounding up would cost more than the amount allowed.
    EXPECT_EQ((*qty)["quantity"], 14600);

    // The market is given once as text and once as a number, and both are understood. 600000 is
    // not listed on market 2, so the second entry carries an error while the first still gets its
    // name.
    auto codes = c->request("22", {{"queryList", {{{"id", 0}, {"code", "600000"}, {"market", "1"}},
                                                  {{"id", 1}, {"code", "600000"}, {"market", 2}}}}});
    ASSERT_TRUE(codes.ok()) << codes.error();
    EXPECT_EQ((*codes)["dataList"][0]["name"], "浦发银行");
    EXPECT_EQ((*codes)["dataList"][1]["error"], "证券代码不存在");
}

TEST_F(SimProtocol, AnOrderIsAnsweredWithItsIdThenPushedThroughItsLifeToEveryConnectionOfTheAccount) {
    auto trader = logged_in();
    auto watcher = logged_in();
    auto other_centre = logged_in(sim.ports.cluster2);
    // The limit of 8.56 is above the best ask of 8.55, so the order fills at once and at the ask's
    // price, 85500, not at its own limit.
    auto placed = trader->request("10", {{"code", "600000"}, {"name", "浦发银行"}, {"market", 1}, {"price", 85600},
                                         {"quantity", 400}, {"priceType", 2}, {"side", 1}, {"businessType", 1}});
    ASSERT_TRUE(placed.ok()) << placed.error();
    auto xid = (*placed)["xid"];
    // Both connections belong to the same account and must get the same sequence: accepted, deal,
    // filled, then funds and positions. Only one of them placed the order.
    for (SimClient* c : {trader.get(), watcher.get()}) {
        auto accepted = c->wait_push("101", [&](const json& m) { return m["data"]["status"] == 4; });
        ASSERT_TRUE(accepted.has_value());
        EXPECT_EQ((*accepted)["data"]["xid"], xid);
        auto deal = c->wait_push("102");
        ASSERT_TRUE(deal.has_value());
        EXPECT_EQ((*deal)["data"]["dealQuantity"], 400);  // the best ask holds 200 lots
        EXPECT_EQ((*deal)["data"]["dealPrice"], 85500);
        auto filled = c->wait_push("101", [&](const json& m) { return m["data"]["status"] == 1; });
        ASSERT_TRUE(filled.has_value());
        EXPECT_EQ((*filled)["data"]["totalDealQuantity"], 400);
        EXPECT_TRUE(c->wait_push("151").has_value());
        EXPECT_TRUE(c->wait_push("161").has_value());
    }
    // The other centre's counter knows nothing of it.
    ASSERT_TRUE(other_centre->request("15").ok());
    // Asking for funds gives a known last push on this connection: whatever was sent to it earlier
    // has arrived by then.
    EXPECT_TRUE(other_centre->wait_push("151").has_value());
    EXPECT_EQ(other_centre->pushes_queued(), 0u);

    // 99000 is above the upper limit of 93500. The request is well formed, so it is answered with
    // an xid, and the refusal follows as an order push with status 6.
    auto refused = trader->request("10", {{"code", "600000"}, {"market", 1}, {"price", 99000}, {"quantity", 100},
                                          {"priceType", 2}, {"side", 1}});
    ASSERT_TRUE(refused.ok());
    auto rejected = trader->wait_push("101", [&](const json& m) { return m["data"]["xid"] == (*refused)["xid"]; });
    ASSERT_TRUE(rejected.has_value());
    EXPECT_EQ((*rejected)["data"]["status"], 6);
    EXPECT_EQ((*rejected)["data"]["error"], "委托价格超出涨跌停范围");

    // A price of 8.56 is not a whole number of price units, so the request itself fails and no
    // order comes into being. This is the difference from the refusal above.
    auto malformed = trader->request("10", {{"code", "600000"}, {"market", 1}, {"price", 8.56}, {"quantity", 100},
                                            {"priceType", 2}, {"side", 1}});
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error(), "委托参数错误: price");
}

TEST_F(SimProtocol, BatchOrdersAndCancelsGiveOnePushPerOrder) {
    auto c = logged_in();
    auto batch = c->request("11", {{"orders",
                                    {{{"code", "600000"}, {"side", 1}, {"market", 1}, {"priceType", 2}, {"price", 85000}, {"quantity", 100}},
                                     {{"code", "601398"}, {"side", 1}, {"market", 1}, {"priceType", 2}, {"price", 61000}, {"quantity", 100}}}}});
    ASSERT_TRUE(batch.ok()) << batch.error();
    ASSERT_EQ((*batch)["xids"].size(), 2u);
    auto first = (*batch)["xids"][0], second = (*batch)["xids"][1];
    // Waits for the second order's push, so that both orders stand before the queue is cleared and
    // the cancels begin.
    ASSERT_TRUE(c->wait_push("101", [&](const json& m) { return m["data"]["xid"] == second; }).has_value());
    c->clear_pushes();

    // Ids are accepted as numbers and as text. 12345 belongs to no order and must not stop the
    // other two from being cancelled.
    ASSERT_TRUE(c->request("13", {{"orders", {first, std::to_string(second.get<std::int64_t>()), 12345}}}).ok());
    for (const auto& id : {first, second}) {
        // A cancel gives two pushes: 121, which names the original order, and the order itself
        // with status 5.
        auto ok = c->wait_push("121", [&](const json& m) { return m["data"]["origXid"] == id; });
        ASSERT_TRUE(ok.has_value());
        auto o = c->wait_push("101", [&](const json& m) { return m["data"]["xid"] == id; });
        ASSERT_TRUE(o.has_value());
        EXPECT_EQ((*o)["data"]["status"], 5);
    }
    auto fail = c->wait_push("122");
    ASSERT_TRUE(fail.has_value());
    // The failed cancel is reported under its own code, 122, with the id that was asked for.
    EXPECT_EQ((*fail)["data"]["origXid"], 12345);
    EXPECT_EQ((*fail)["data"]["error"], "委托不存在");

    // A batch with one malformed entry places nothing.
    c->clear_pushes();
    auto bad = c->request("11", {{"orders", {{{"code", "600000"}, {"side", 1}, {"market", 1}, {"priceType", 2}, {"price", 85000}, {"quantity", 100}},
                                             {{"code", "600000"}, {"side", 9}, {"market", 1}, {"priceType", 2}, {"price", 85000}, {"quantity", 100}}}}});
    ASSERT_FALSE(bad.ok());
    // The position in the error counts from 0, so orders[1] is the second entry. The first one is
    // valid, which is why the empty queue below shows that it was not placed either.
    EXPECT_EQ(bad.error(), "委托参数错误: orders[1].side");
    ASSERT_TRUE(c->request("04").ok());  // a round trip: any push would have come before its reply
    EXPECT_EQ(c->pushes_queued(), 0u);
}

TEST_F(SimProtocol, SyncSeqReplaysWhatIsAboveTheGivenNumbers) {
    auto c = logged_in();
    // At 8.50 the first order stays below the ask and remains open; the second, at 8.55, fills.
    ASSERT_TRUE(c->request("10", {{"code", "600000"}, {"market", 1}, {"price", 85000}, {"quantity", 100}, {"priceType", 2}, {"side", 1}}).ok());
    ASSERT_TRUE(c->request("10", {{"code", "600000"}, {"market", 1}, {"price", 85500}, {"quantity", 100}, {"priceType", 2}, {"side", 1}}).ok());
    // Orders: accepted (1), accepted (2), filled (3); one deal.
    auto later = logged_in();
    auto all = later->request("05", {{"orderSeq", 0}, {"dealSeq", 0}});
    ASSERT_TRUE(all.ok()) << all.error();
    // The reply gives the newest numbers, not how many pushes follow.
    EXPECT_EQ(*all, (json{{"orderSeq", 3}, {"dealSeq", 1}}));
    // Orders come back in their latest state only: the second order's acceptance, number 2, has
    // been replaced by its fill, number 3.
    ASSERT_TRUE(later->wait_push("101", [](const json& m) { return m["data"]["orderSeq"] == 1; }).has_value());
    ASSERT_TRUE(later->wait_push("101", [](const json& m) { return m["data"]["orderSeq"] == 3; }).has_value());
    ASSERT_TRUE(later->wait_push("102").has_value());

    later->clear_pushes();
    // Above order number 1 only the filled order remains. Deal number 1 is the newest, so no deal
    // is sent again: the number given counts as already known.
    ASSERT_TRUE(later->request("05", {{"orderSeq", 1}, {"dealSeq", 1}}).ok());
    auto only = later->wait_push("101");
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ((*only)["data"]["orderSeq"], 3);
    // Another round trip, so that an unwanted push would be in the queue before it is counted.
    ASSERT_TRUE(later->request("04").ok());
    EXPECT_EQ(later->pushes_queued(), 0u);

    auto bad = c->request("05", {{"orderSeq", -1}, {"dealSeq", 0}});
    ASSERT_FALSE(bad.ok());
}

TEST_F(SimProtocol, ControlInjectsPushesAndErrorsIntoTheEncryptedStream) {
    auto c = logged_in(sim.ports.cluster2);
    auto r = sim.control("POST", "/control/push", {{"cluster", 2}, {"cmd", "151"}, {"data", {{"asset", {{{"buyingPower", 1}}}}}}, {"count", 3}});
    ASSERT_EQ(r.status, 200u);
    // Counts the connections reached and not the frames: one client is logged in, although it gets
    // three pushes.
    EXPECT_EQ(r.body["sent"], 1);
    for (int i = 0; i < 3; ++i) {
        auto p = c->wait_push("151");
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ((*p)["data"]["asset"][0]["buyingPower"], 1);
    }
    r = sim.control("POST", "/control/push-error", {{"cluster", 2}, {"cmd", "10"}, {"errorMsg", "柜台繁忙"}});
    ASSERT_EQ(r.status, 200u);
    auto e = c->wait_push("10");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ((*e)["errorMsg"], "柜台繁忙");
    // The missing id is what tells a pushed error from the failed reply to a request with the same
    // command.
    EXPECT_FALSE(e->contains("id"));

    struct Bad {
        json body;
        std::string error;
    };
    // A missing cluster gets the same message as one out of range. A count of 0 is refused and
    // does not pass as a request to send nothing.
    for (const Bad& b : {Bad{{{"cmd", "151"}, {"data", 1}}, "cluster must be 1 or 2"},
                         Bad{{{"cluster", 3}, {"cmd", "151"}, {"data", 1}}, "cluster must be 1 or 2"},
                         Bad{{{"cluster", 1}, {"data", 1}}, "push needs cmd and data"},
                         Bad{{{"cluster", 1}, {"cmd", "1"}, {"data", 1}, {"count", 0}}, "count must be 1 to 1000000"}}) {
        auto bad = sim.control("POST", "/control/push", b.body);
        EXPECT_EQ(bad.status, 400u);
        EXPECT_EQ(bad.body["error"], b.error);
    }
}

TEST_F(SimProtocol, ControlAnswersTheNextRequestOfACodeWithAnErrorOrLater) {
    auto c = logged_in();
    // The order stays with the control until a request with this command arrives on the cluster;
    // other commands do not use it up.
    ASSERT_EQ(sim.control("POST", "/control/next-reply", {{"cluster", 1}, {"cmd", "15"}, {"errorMsg", "系统维护中"}}).status, 200u);
    auto first = c->request("15");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), "系统维护中");
    EXPECT_TRUE(c->request("15").ok());  // only the next one

    ASSERT_EQ(sim.control("POST", "/control/next-reply", {{"cluster", 1}, {"cmd", "09"}, {"delayMs", 300}}).status, 200u);
    auto start = std::chrono::steady_clock::now();
    auto late = c->request("09");
    ASSERT_TRUE(late.ok()) << late.error();
    // Only a lower bound is checked, since a busy machine can make the reply later but never
    // earlier than the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // Neither an error text nor a delay is given, so there is nothing to change about the next
    // reply.
    EXPECT_EQ(sim.control("POST", "/control/next-reply", {{"cluster", 1}, {"cmd", "09"}}).status, 400u);
}

TEST_F(SimProtocol, ControlClosesWithCodeAndReasonOrDropsWithoutCloseFrame) {
    auto closing = logged_in();
    auto dropping = logged_in(sim.ports.cluster2);
    // Only cluster 1 is closed; the client on cluster 2 stays connected for the drop further down.
    auto r = sim.control("POST", "/control/close", {{"cluster", 1}, {"code", 4001}, {"reason", "bye"}});
    ASSERT_EQ(r.status, 200u);
    auto closed = closing->wait_closed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->close_frame);
    EXPECT_EQ(closed->code, 4001);
    EXPECT_EQ(closed->reason, "bye");

    ASSERT_EQ(sim.control("POST", "/control/drop", {{"cluster", 2}}).status, 200u);
    auto dropped = dropping->wait_closed();
    ASSERT_TRUE(dropped.has_value());
    // A dropped connection ends without a close frame, so the client learns neither a code nor a
    // reason.
    EXPECT_FALSE(dropped->close_frame);

    // WebSocket reserves 1005 for a close that carried no code, so it must not be sent in a close
    // frame.
    EXPECT_EQ(sim.control("POST", "/control/close", {{"cluster", 1}, {"code", 1005}}).status, 400u);
    // Both connections leave the list once they have ended.
    EXPECT_TRUE(wait_until([&] { return sim.control("GET", "/control/connections").body.empty(); }));
}

TEST_F(SimProtocol, ControlHoldsAConnectionsReadsUntilReleased) {
    auto c = logged_in();
    // Looks in the server's log, because a reply that stays away does not show whether the request
    // was read.
    const auto seen = [&](const std::string& cmd) {
        for (const auto& e : received(1))
            if (e.value("cmd", "") == cmd) return true;
        return false;
    };
    auto r = sim.control("POST", "/control/hold-reads", {{"cluster", 1}, {"held", true}});
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.body["connections"], 1);
    // The wait is kept to 300 ms because it is expected to run out.
    EXPECT_FALSE(c->request("06", json::object(), std::chrono::milliseconds(300)).ok());  // never read, never answered
    EXPECT_FALSE(seen("06"));
    ASSERT_EQ(sim.control("POST", "/control/hold-reads", {{"cluster", 1}, {"held", false}}).status, 200u);
    // The request sent during the hold was not lost: it is read once the hold ends, although its
    // sender stopped waiting for the reply.
    EXPECT_TRUE(wait_until([&] { return seen("06"); }));
    EXPECT_TRUE(c->request("15").ok());  // and reads on
    // Without the held field the request is refused, so that it does not pass as either state.
    EXPECT_EQ(sim.control("POST", "/control/hold-reads", {{"cluster", 1}}).status, 400u);
}

TEST_F(SimProtocol, ClosingFromTheClientIsAnsweredBeforeTheSocketEnds) {
    auto c = logged_in();
    // Queue a burst so the close reply has to wait behind gathered frames.
    ASSERT_EQ(sim.control("POST", "/control/push", {{"cluster", 1}, {"cmd", "151"}, {"data", 1}, {"count", 2000}}).status, 200u);
    // The client starts the close while up to 2,000 pushes are on their way to it. The server must
    // still answer with a close frame and not just end the socket.
    c->close(1000);
    auto closed = c->wait_closed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->close_frame);
    // The close reply carries the code the client sent.
    EXPECT_EQ(closed->code, 1000);
    EXPECT_TRUE(wait_until([&] { return sim.control("GET", "/control/connections").body.empty(); }));
}

TEST_F(SimProtocol, FramesTheServerCannotReadAreLoggedAndDropped) {
    auto c = logged_in();
    // Sent past the client's own encryption, so the server tries to decrypt plain JSON and fails.
    c->send_raw(R"({"id":99,"cmd":"15","data":{}})");  // plain text on an encrypted connection
    // The answer to this request shows that the server reads on after the bad frame. It also marks
    // the end of the log, so the bad frame must be the entry just before it.
    ASSERT_TRUE(c->request("04").ok());
    json log = received(1);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2]["kind"], "undecryptable");
    EXPECT_EQ(log.back()["cmd"], "04");
    ASSERT_EQ(sim.control("DELETE", "/control/received").status, 200u);
    EXPECT_EQ(received(1).size(), 0u);
}

// Uses its own simulator and not the fixture's, because the ping interval has to be set before the
// start.
TEST(SimPing, PingsOnItsIntervalUntilTheControlStopsIt) {
    SimOptions options;
    options.ping_interval = std::chrono::milliseconds(50);
    RunningSim sim(options);
    SimClient c;
    ASSERT_TRUE(c.connect(sim.ports.cluster1).ok());
    // Two pings show that they repeat; a single one could be sent only once at the start.
    ASSERT_TRUE(c.wait_pings(2));
    ASSERT_EQ(sim.control("POST", "/control/ping", {{"cluster", 1}, {"enabled", false}}).status, 200u);
    int before = c.pings();
    // Let ten intervals pass on the server's own clock: a reply held back 500 ms.
    ASSERT_TRUE(c.handshake(demo_public_key(), demo_shared_text()).ok());
    // Set after the handshake, so that only the login is held back: 500 ms at one ping every 50 ms
    // covers ten intervals.
    ASSERT_EQ(sim.control("POST", "/control/next-reply", {{"cluster", 1}, {"cmd", "03"}, {"delayMs", 500}}).status, 200u);
    ASSERT_TRUE(c.request("03", {{"username", "100001"}, {"password", "demo123"}}).ok());
    EXPECT_LE(c.pings() - before, 1);  // at most one already on its way
    ASSERT_EQ(sim.control("POST", "/control/ping", {{"cluster", 1}, {"enabled", true}}).status, 200u);
    // Counted from the present number, so that pings received before the stop cannot satisfy the
    // wait.
    EXPECT_TRUE(c.wait_pings(c.pings() + 2));
}

}  // namespace
}  // namespace mabrint::sim::testing
