#pragma once
// A running simulator for each test, and clients logged in to it as the demo trader.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "running_sim.hpp"

namespace mabrint::sim::testing {

class SimSessionTest : public ::testing::Test {
protected:
    RunningSim sim;

    // Handshake and login on `port`; anything pushed by then is dropped so a
    // test waits only for the pushes its own requests cause.
    std::unique_ptr<SimClient> logged_in(std::uint16_t port, const std::string& user = "100001",
                                         const std::string& password = "demo123") {
        auto c = std::make_unique<SimClient>();
        auto ok = c->connect(port);
        if (!ok) throw std::runtime_error(ok.error());
        auto r = c->login(user, password);
        if (!r) throw std::runtime_error(r.error());
        c->clear_pushes();
        return c;
    }
    std::unique_ptr<SimClient> logged_in() { return logged_in(sim.ports.cluster1); }
};

}  // namespace mabrint::sim::testing
