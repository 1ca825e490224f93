// The trading day kept in a state folder: a simulator started again on it
// continues the day; a new trading day, a reset or no folder starts afresh;
// a file that cannot be read stops the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "day_state.hpp"
#include "support/running_sim.hpp"
#include "support/sim_process.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Fixture for the saved-day tests. Tests run a simulator on a folder of their own, trade through a
// logged-in client, end that simulator and start another on the same folder. What a client can
// learn, gathered by day_view as one JSON value, is the yardstick: equal views mean the day went
// on, and a view equal to that of a simulator without a folder means it started afresh. The text
// of day.json is read directly where the file itself matters.
class SimDayState : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two runs at the same time apart, and the test name keeps tests
        // within one run apart.
        dir = fs::temp_directory_path() / ("mabrint-day-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run may have left under the same name. The folder is not created
        // here, so a test that writes day.json before a simulator has run must create it first.
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    SimOptions kept(bool reset = false) const {
        SimOptions o;
        o.state_dir = dir.string();
        o.reset_state = reset;
        return o;
    }
    std::string file() const { return (dir / "day.json").string(); }
    // Gives an empty string while the file does not exist, which lets a caller poll it without a
    // separate existence check.
    std::string file_text() const {
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Throws instead of using ASSERT, which can only be used in functions returning void. Pushes
    // queued during the login are dropped, so later waits start from an empty queue.
    static std::unique_ptr<SimClient> logged_in(std::uint16_t port) {
        auto c = std::make_unique<SimClient>();
        if (auto ok = c->connect(port); !ok) throw std::runtime_error(ok.error());
        if (auto r = c->login("100001", "demo123"); !r) throw std::runtime_error(r.error());
        c->clear_pushes();
        return c;
    }
    // Sends a request, waits for the push that follows its reply and returns the push's data. An
    // older push of the same code still in the queue could be taken for the new one, so empty the
    // queue first where that matters.
    static json pushed_after(SimClient& c, const std::string& cmd, const json& data, const std::string& push) {
        auto r = c.request(cmd, data);
        if (!r) throw std::runtime_error(cmd + ": " + r.error());
        auto p = c.wait_push(push);
        if (!p) throw std::runtime_error("no " + push + " after " + cmd);
        return (*p)["data"];
    }
    // Everything a terminal learns at a login: funds, positions, every order
    // and deal through a sequence sync from zero, transfers and parent orders.
    static json day_view(SimClient& c) {
        // Pushes of earlier requests all come before this reply's: drop them.
        pushed_after(c, "15", json::object(), "151");
        c.clear_pushes();
        json v;
        v["funds"] = pushed_after(c, "15", json::object(), "151");
        v["positions"] = pushed_after(c, "16", {{"code", ""}}, "161");
        // Sequence numbers of zero ask for the whole day. The reply carries the newest order and
        // deal numbers, which tell the loops below where to stop.
        auto seq = c.request("05", {{"orderSeq", 0}, {"dealSeq", 0}});
        if (!seq) throw std::runtime_error(seq.error());
        v["seq"] = *seq;
        v["orders"] = json::array();
        v["deals"] = json::array();
        // Collects order pushes until the newest number has arrived; a newest number of 0 means
        // there is nothing to wait for. The end is found by number and not by count, because an
        // order's earlier states are not replayed: one order accepted as 1 and another accepted as
        // 2, then filled as 3, give two pushes, numbered 1 and 3.
        while (!v["orders"].empty() ? v["orders"].back()["orderSeq"] != (*seq)["orderSeq"] : (*seq)["orderSeq"] != 0)
            v["orders"].push_back((*c.wait_push("101"))["data"]);
        // The same walk for deals, with the same stop at once when the newest number is 0.
        while (!v["deals"].empty() ? v["deals"].back()["dealSeq"] != (*seq)["dealSeq"] : (*seq)["dealSeq"] != 0)
            v["deals"].push_back((*c.wait_push("102"))["data"]);
        auto transfers = c.request("192");
        if (!transfers) throw std::runtime_error(transfers.error());
        v["transfers"] = *transfers;
        v["parents"] = pushed_after(c, "202", json::object(), "203");
        return v;
    }
    // Prices are whole numbers of a ten-thousandth of a yuan, so 85500 is 8.55; side 1 buys and 2
    // sells. Returns the xid from the reply, which comes back whether or not the order is later
    // filled.
    static json place(SimClient& c, const std::string& code, int side, std::int64_t price, std::int64_t quantity) {
        auto r = c.request("10", {{"code", code}, {"market", 1}, {"side", side}, {"priceType", 2},
                                  {"price", price}, {"quantity", quantity}});
        if (!r) throw std::runtime_error(r.error());
        return (*r)["xid"];
    }
    // A morning's trading: a filled buy, an open buy, a filled sale, a
    // transfer out and a parent order still running on a slow clock.
    static void trade(SimClient& c) {
        // The demo book's best ask for this security is 8.55, so this buy fills while the next
        // one, at 8.00, stays open.
        place(c, "600000", 1, 85500, 1000);
        place(c, "600000", 1, 80000, 500);
        place(c, "601398", 2, 61700, 300);
        ASSERT_TRUE(c.request("19", {{"side", 2}, {"amount", 1234500}}).ok());
        auto created = c.request("20", {{"code", "600000"}, {"name", ""}, {"market", 1}, {"algoId", 101},
                                        {"quantity", 1000}, {"amount", 0}, {"frozenPosition", false},
                                        {"startTime", "09:30:00"}, {"endTime", "14:55:00"},
                                        {"algoParams", {{"side", 1}, {"price", 0}}}});
        ASSERT_TRUE(created.ok()) << created.error();
        // Its first child is placed on the next tick.
        ASSERT_TRUE(c.wait_push("101", [](const json& m) { return m["data"].contains("algoOrderId"); }));
    }
    // The demo world with parent orders on a real-time clock, so that one
    // stays running through the test.
    static World slow_world() {
        World w = demo_world();
        // At speed 1 the parent's window of more than five hours cannot run out during a test. A
        // faster clock could finish the parent before the restart, or change it between the two
        // views being compared.
        w.algo_clock().speed = 1;
        return w;
    }

    fs::path dir;
};

TEST_F(SimDayState, ARestartOnTheSameFolderContinuesTheDay) {
    // Declared outside the block because it must outlive the first simulator, which ends with the
    // block.
    json before;
    std::int64_t last_id = 0;
    {
        RunningSim sim(slow_world(), kept());
        auto c = logged_in(sim.ports.cluster1);
        trade(*c);
        before = day_view(*c);
        // Both id and xid go into the maximum, so the check after the restart covers whichever of
        // the two runs higher.
        for (const auto& o : before["orders"]) last_id = std::max({last_id, o["id"].get<std::int64_t>(),
                                                                   o["xid"].get<std::int64_t>()});
    }
    ASSERT_EQ(before["orders"].size(), 4u);  // three orders and the parent's child
    ASSERT_EQ(before["deals"].size(), 3u);
    ASSERT_EQ(before["transfers"]["results"].size(), 1u);
    // Status 3 is a running parent; the test later waits for 6, a finished one. If it had already
    // finished here, the restart would have nothing to continue.
    ASSERT_EQ(before["parents"]["algoOrders"][0]["status"], 3);

    // What is read back is written back unchanged: no field is lost on the way.
    json saved = json::parse(file_text());
    World read_back = demo_world();
    // Restores the file into a new world and saves that world again, without a simulator in
    // between. The first simulator has ended by now, so the file no longer changes under the test.
    ASSERT_TRUE(restore_day(read_back, saved).ok());
    EXPECT_EQ(save_day(read_back), saved);

    RunningSim again(slow_world(), kept());
    auto c = logged_in(again.ports.cluster1);
    // Compares the full client view, so a saved field that is restored wrongly shows up here if a
    // client can see it.
    EXPECT_EQ(day_view(*c), before);

    // New orders take new ids.
    auto xid = place(*c, "600000", 1, 80000, 100).get<std::int64_t>();
    // Greater, not merely different: an id counter that started over would hand out numbers
    // already used that day.
    EXPECT_GT(xid, last_id);
    // The running parent goes on where it stood, to its end.
    ASSERT_EQ(again.control("POST", "/control/algo-clock", {{"speed", 100000}}).status, 200u);
    auto finished = c->wait_push("203", [](const json& m) { return m["data"]["algoOrders"][0]["status"] == 6; });
    ASSERT_TRUE(finished.has_value());
    // The same id shows that the saved parent finished, not a new one created after the restart.
    EXPECT_EQ((*finished)["data"]["algoOrders"][0]["algoOrderId"], before["parents"]["algoOrders"][0]["algoOrderId"]);
}

TEST_F(SimDayState, ANewTradingDayAResetOrNoFolderStartsAfresh) {
    json fresh;
    {
        RunningSim sim;
        // The yardstick for the cases below: the view of a simulator that was given no state
        // folder.
        fresh = day_view(*logged_in(sim.ports.cluster1));
    }
    {
        RunningSim sim(kept());
        auto c = logged_in(sim.ports.cluster1);
        trade(*c);
    }
    // Read after the block has ended the simulator, so this is the day as it was finally saved. It
    // also serves as the starting file for the cases below.
    const std::string kept_day = file_text();

    // Another trading day: the scenario with its date moved on.
    fs::path next_day = dir / "next-day.json";
    {
        std::ifstream in(MABRINT_SIM_DIR "/scenarios/demo.json");
        json doc = json::parse(in);
        // Only the date differs from the demo scenario, so the view of the next day can still be
        // compared with the fresh one.
        doc["tradeDay"] = "20250103";
        std::ofstream(next_day) << doc.dump();
    }
    struct Case {
        const char* name;
        // A function and not a ready World, so that a case builds its own world when its turn
        // comes.
        std::function<World()> world;
        SimOptions options;
        bool folder_keeps_old_day;
    };
    const Case cases[] = {
        {"no folder", [] { return demo_world(); }, SimOptions{}, true},
        {"reset", [] { return demo_world(); }, kept(true), false},
        {"next trading day", [&] { return demo_world(next_day.string()); }, kept(), false},
    };
    for (const Case& k : cases) {
        // Puts the old day back before a case runs, since an earlier case may have replaced the
        // file with its own day.
        std::ofstream(file()) << kept_day;
        {
            RunningSim sim(k.world(), k.options);
            EXPECT_EQ(day_view(*logged_in(sim.ports.cluster1)), fresh) << k.name;
        }
        if (k.folder_keeps_old_day) {
            // A simulator that was not given the folder must leave the file in it untouched, byte
            // for byte.
            EXPECT_EQ(file_text(), kept_day) << k.name;
        } else {
            json now = json::parse(file_text());
            EXPECT_TRUE(now["books"][0]["orders"].empty()) << k.name;
            // One side is made a std::string so that the texts are compared and not two pointers.
            // A reset keeps the scenario's date, 20250102; the other case takes the date moved on.
            EXPECT_EQ(now["tradeDay"], k.name == std::string("reset") ? "20250102" : "20250103") << k.name;
        }
    }
}

TEST_F(SimDayState, AFileThatCannotBeReadStopsTheStartAndIsKept) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The cases fail at successive depths: text cut off in the middle, valid JSON whose ids are
    // incomplete, and a well-formed day that names an account the scenario does not have.
    const Case cases[] = {
        {"{\"format\":1,\"tradeDay\":\"2025", "not a saved trading day"},
        {"{\"format\":1,\"tradeDay\":\"20250102\",\"ids\":[]}", "cannot continue the saved day"},
        {"{\"format\":1,\"tradeDay\":\"20250102\",\"ids\":[{\"orders\":1,\"deals\":0},{\"orders\":0,\"deals\":0}],"
         "\"books\":[{\"username\":\"nobody\",\"cluster\":1}]}",
         "account nobody is not in the scenario"},
    };
    // No simulator has run yet to create the folder, and writing the file does not create it.
    fs::create_directories(dir);
    for (const Case& k : cases) {
        std::ofstream(file()) << k.text;
        // Runs the real program, because the exit code and the text on stderr are what is checked.
        Process p({"--state-dir", dir.string()});
        EXPECT_EQ(p.wait_exit(), 1) << k.text;
        std::string err = p.all_stderr();
        EXPECT_NE(err.find(file()), std::string::npos) << err;
        EXPECT_NE(err.find(k.message), std::string::npos) << err;
        EXPECT_NE(err.find("--reset-state"), std::string::npos) << err;
        // The refused start must not replace the file, or the day in it would be lost.
        EXPECT_EQ(file_text(), k.text);
    }
}

TEST_F(SimDayState, AKilledSimulatorLeavesAWholeDayThatGoesOn) {
    std::string xid;
    {
        // A separate process is needed here, since SIGKILL sent to a simulator inside the test
        // would end the test as well.
        Process p({"--state-dir", dir.string()});
        auto line = p.first_line();
        ASSERT_TRUE(line.has_value()) << p.all_stderr();
        auto c = logged_in(json::parse(*line)["cluster1"].get<std::uint16_t>());
        xid = std::to_string(place(*c, "600000", 1, 80000, 500).get<std::int64_t>());
        // Killed once the order is written, without a chance to save again.
        for (int i = 0; i < 100 && file_text().find(xid) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop above gives up after 100 tries of 50 ms, about five seconds. This check tells
        // an order that was written from a wait that ran out.
        ASSERT_NE(file_text().find(xid), std::string::npos);
        kill(p.pid(), SIGKILL);
        // Waits for the process to be gone, so that the next one does not start beside it on the
        // same folder.
        p.wait_exit();
    }
    // A leftover .tmp file next to day.json would mean that the kill struck during a write.
    EXPECT_FALSE(fs::exists(file() + ".tmp"));
    Process again({"--state-dir", dir.string()});
    auto line = again.first_line();
    ASSERT_TRUE(line.has_value()) << again.all_stderr();
    auto c = logged_in(json::parse(*line)["cluster1"].get<std::uint16_t>());
    auto view = day_view(*c);
    ASSERT_EQ(view["orders"].size(), 1u);
    // The order that was open when the process was killed comes back under the xid the client was
    // given.
    EXPECT_EQ(std::to_string(view["orders"][0]["xid"].get<std::int64_t>()), xid);
    EXPECT_EQ(again.terminate(), 0);
}

}  // namespace
}  // namespace mabrint::sim::testing
