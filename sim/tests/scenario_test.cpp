/*
 * Checks how scenario documents are read and how money is converted. The demo file must load with
 * its accounts, funds and securities in place, while small documents with one fault each must fail
 * with a message that gives the path to the fault. Files that are missing or hold broken JSON must
 * give an error result as well. The last test pins the scale used throughout, 10,000 units to the
 * yuan, in both directions.
 */
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace mabrint::sim {
namespace {

using nlohmann::json;

TEST(SimScenario, DemoScenarioLoads) {
    auto sc = load_scenario(MABRINT_SIM_DIR "/scenarios/demo.json");
    ASSERT_TRUE(sc.ok()) << sc.error();
    // Asserted first because the lines below dereference the result, and an unknown username gives
    // a null pointer.
    ASSERT_NE(sc->find_account("100001"), nullptr);
    EXPECT_EQ(sc->find_account("100001")->clusters, (std::vector<int>{1, 2}));
    // 300,000.5 yuan held exactly in price units.
    EXPECT_EQ(sc->find_account("100001")->funds.at(2).buying_power, 3000005000);
    // A security is identified by code and market together, so both are passed.
    const Security* s = sc->find_security("600000", 1);
    ASSERT_NE(s, nullptr);
    // The look-up record carries every quantity rule the order form reads.
    for (const char* key : {"buyQtyUnit", "sellQtyUnit", "marketBuyQtyUnit", "marketSellQtyUnit", "buyQtyUpperLimit",
                            "sellQtyUpperLimit", "marketBuyQtyUpperLimit", "marketSellQtyUpperLimit",
                            "buyQtyLowerLimit", "marketBuyQtyLowerLimit", "priceTick", "preClose", "maxPrice",
                            "minPrice", "status", "securityTypeIndex", "starType"})
        EXPECT_TRUE(s->info.contains(key)) << key;
    // The quote of a security must not leak into the record handed out for look-ups.
    EXPECT_FALSE(s->info.contains("quote"));
}

TEST(SimScenario, BrokenDocumentsSayWhereTheyAreBroken) {
    // This security and the account below are valid as they stand. Each case spoils a copy, so the
    // expected message can have one cause only.
    json security = {{"code", "600000"}, {"name", "甲"}, {"market", 1}, {"preClose", 100}, {"maxPrice", 110},
                     {"minPrice", 90}};
    json account = {{"username", "u"}, {"password", "p"}, {"clusters", {1}}};
    struct Case {
        const char* what;
        json doc;
        std::string error;
    };
    // Takes the base by value and returns the changed copy, which leaves the shared originals
    // intact for the next case. A key that is not there yet is added.
    auto with = [](json base, const std::string& key, json value) {
        base[key] = std::move(value);
        return base;
    };
    // Paths count from zero, so a repeated entry is reported at index 1, the second one, and not
    // at the first. The position cases depend on the securities list: without it the position
    // names nothing listed, and with it the check gets as far as sellable 2 against total 1.
    const Case cases[] = {
        {"not an object", json::array(), "scenario: an object is required"},
        {"securities not a list", {{"securities", 1}}, "scenario.securities: a list is required"},
        {"security without market", {{"securities", {with(security, "market", "1")}}},
         "securities[0].market: an integer is required"},
        {"market 3", {{"securities", {with(security, "market", 3)}}}, "securities[0].market: 1 or 2 is required"},
        {"bad quote level", {{"securities", {with(security, "quote", {{"asks", {{100}}}})}}},
         "securities[0].quote.asks: each level is [price in 1/10000 yuan, lots]"},
        {"duplicate security", {{"securities", {security, security}}}, "securities[1]: duplicate code and market"},
        {"account without password", {{"accounts", {with(account, "password", 5)}}},
         "accounts[0].password: a text is required"},
        {"account without clusters", {{"accounts", {with(account, "clusters", json::array())}}},
         "accounts[0].clusters: at least one cluster is required"},
        {"funds of cluster 3", {{"accounts", {with(account, "funds", {{"3", {{"buyingPower", 1}}}})}}},
         "accounts[0].funds.3: keys are the clusters \"1\" and \"2\""},
        {"funds as text", {{"accounts", {with(account, "funds", {{"1", {{"buyingPower", "1"}}}})}}},
         "accounts[0].funds.1.buyingPower: an amount in yuan is required"},
        {"position of an unlisted security",
         {{"accounts", {with(account, "positions", {{{"code", "600000"}, {"market", 1}, {"total", 1}}})}}},
         "accounts[0]: position 600000 names no listed security"},
        {"sellable above total",
         {{"securities", {security}},
          {"accounts", {with(account, "positions", {{{"code", "600000"}, {"market", 1}, {"total", 1}, {"sellable", 2}}})}}},
         "accounts[0].positions[0].sellable: must lie between 0 and total"},
        {"duplicate account", {{"accounts", {account, account}}}, "accounts[1]: duplicate username"},
    };
    for (const Case& c : cases) {
        auto sc = parse_scenario(c.doc);
        // The case name is printed on failure, since the line number is the same for every row.
        ASSERT_FALSE(sc.ok()) << c.what;
        EXPECT_EQ(sc.error(), c.error) << c.what;
    }
}

TEST(SimScenario, UnreadableFileIsAnError) {
    EXPECT_FALSE(load_scenario("/nonexistent/scenario.json").ok());
    std::string path = ::testing::TempDir() + "/broken.json";
    FILE* f = std::fopen(path.c_str(), "wb");
    // The list is never closed, so parsing runs into the end of the text.
    std::fputs("{\"accounts\": [", f);
    // Closing flushes the buffered text; loading before that could find an empty file.
    std::fclose(f);
    auto sc = load_scenario(path);
    ASSERT_FALSE(sc.ok());
    EXPECT_EQ(sc.error(), path + ": not valid JSON");
}

// The results are compared as dumped text, which also fixes the form: 100000 units must print as
// 10, not 10.0.
TEST(SimUnits, YuanAndPriceUnitsConvertExactly) {
    EXPECT_EQ(yuan(123400).dump(), "12.34");
    EXPECT_EQ(yuan(100000).dump(), "10");
    // An amount below one yuan keeps its sign although the whole part is zero.
    EXPECT_EQ(yuan(-5).dump(), "-0.0005");
    EXPECT_EQ(units_from_yuan(12.34), 123400);
    // In binary this sum lies slightly above 0.3, yet it must land on exactly 3000 units.
    EXPECT_EQ(units_from_yuan(0.1 + 0.2), 3000);
    EXPECT_EQ(units_from_yuan(7), 70000);
    // A text is refused with an empty result instead of being read as a number or as zero.
    EXPECT_EQ(units_from_yuan("7"), std::nullopt);
    // The first price is measured against the second: 500 / 85000 is 0.588 percent, rounded to
    // 0.59.
    EXPECT_EQ(change_percent(85500, 85000).dump(), "0.59");
    EXPECT_EQ(change_percent(90000, 100000).dump(), "-10");
}

}  // namespace
}  // namespace mabrint::sim
