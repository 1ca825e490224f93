// The mabrint-sim program as end-to-end tests start it: ports chosen by the
// system, read from its first line, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include "support/sim_client.hpp"
#include "support/sim_process.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;

// Starts the program with system-chosen ports, reads them from its first output line and uses them
// in turn: the broker list over HTTP, then a login on cluster 2. SIGTERM at the end must give exit
// code 0.
TEST(SimExecutable, PrintsItsPortsServesTheBrokerListAndEndsOnSigterm) {
    Process p({"--ping-interval-ms", "10000"});
    auto line = p.first_line();
    ASSERT_TRUE(line.has_value()) << p.all_stderr();
    json ports = json::parse(*line);
    for (const char* key : {"config", "cluster1", "cluster2", "control"}) {
        ASSERT_TRUE(ports[key].is_number_unsigned()) << key;
        // Zero would be the request for a free port and not the port that was bound.
        EXPECT_GT(ports[key], 0);
    }
    auto config = http_call(ports["config"], "GET", "/security.json");
    ASSERT_EQ(config.status, 200u);
    ASSERT_TRUE(config.body.is_array());
    const json& sites = config.body[0]["sites"];
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0]["ip"], "127.0.0.1");
    // The broker list must carry the ports actually bound, or a terminal that follows it would
    // connect to the wrong place.
    EXPECT_EQ(sites[0]["port"], ports["cluster1"]);
    EXPECT_EQ(sites[0]["cluster"], 1);
    EXPECT_EQ(sites[1]["port"], ports["cluster2"]);
    EXPECT_EQ(http_call(ports["config"], "GET", "/other.json").status, 404u);

    {
        // The block closes the client before the program is told to end.
        SimClient c;
        ASSERT_TRUE(c.connect(ports["cluster2"].get<std::uint16_t>()).ok());
        auto login = c.login("100002", "demo456");
        ASSERT_TRUE(login.ok()) << login.error();
        EXPECT_EQ((*login)["accountIndex"], 2);
    }
    EXPECT_EQ(p.terminate(), 0);
}

// Exit code 2 goes with a command line that cannot be understood, 1 with a well-formed one whose
// file or content cannot be used.
TEST(SimExecutable, RefusesBadInputWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // 70000 is above 65535, the highest port. The last two cases reuse one readable file in the
    // wrong role: a public key where a private one is needed, and a text of the wrong length as
    // the shared text.
    const Case cases[] = {
        {{"--cluster1-port", "70000"}, 2, "--cluster1-port: not a port number: 70000"},
        {{"--bogus", "1"}, 2, "unknown option --bogus"},
        {{"--scenario"}, 2, "--scenario needs a value"},
        {{"--scenario", "/nonexistent.json"}, 1, "cannot open /nonexistent.json"},
        {{"--private-key", MABRINT_SIM_DIR "/keys/demo-rsa-public.pem"}, 1, "not a PEM private key"},
        {{"--shared-text", MABRINT_SIM_DIR "/keys/demo-rsa-public.pem"}, 1, "exactly 10 characters"},
    };
    for (const Case& c : cases) {
        Process p(c.args);
        EXPECT_EQ(p.wait_exit(), c.exit_code) << c.message;
        EXPECT_NE(p.all_stderr().find(c.message), std::string::npos) << c.message;
    }
}

// The first simulator holds a port the system chose, so the second meets a conflict without a
// fixed port number in the test.
TEST(SimExecutable, PortInUseIsNamed) {
    Process first({});
    auto line = first.first_line();
    ASSERT_TRUE(line.has_value());
    std::string taken = std::to_string(json::parse(*line)["cluster2"].get<int>());
    // Only cluster 2 is given the taken port, so the message has to name that listener and its
    // address.
    Process second({"--cluster2-port", taken});
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.all_stderr().find("cannot listen for cluster 2 on 127.0.0.1:" + taken), std::string::npos);
    EXPECT_EQ(first.terminate(), 0);
}

}  // namespace
}  // namespace mabrint::sim::testing
