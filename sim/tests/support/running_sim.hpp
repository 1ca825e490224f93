/*
 * Builds a world from the demo scenario and keys, starts a simulator on it and offers its ports
 * and control calls to the test. Construction returns once the ports are known, and destruction
 * ends the serving thread.
 */
#pragma once
// A simulator served on a thread of its own for the length of one test.
#include <stdexcept>
#include <thread>

#include "server.hpp"
#include "sim_client.hpp"

namespace mabrint::sim::testing {

inline World demo_world(const std::string& scenario_path = MABRINT_SIM_DIR "/scenarios/demo.json") {
    auto scenario = load_scenario(scenario_path);
    auto pem = read_text_file(MABRINT_SIM_DIR "/keys/demo-rsa-private.pem");
    auto key = RsaKey::private_from_pem(pem ? *pem : std::string());
    if (!scenario || !key) throw std::runtime_error("demo material unreadable");
    return World(std::move(*scenario), std::move(*key), demo_shared_text());
}

class RunningSim {
public:
    explicit RunningSim(SimOptions options = {}) : RunningSim(demo_world(), std::move(options)) {}
    RunningSim(World world, SimOptions options) : sim_(std::move(world), std::move(options)) {
        // Start comes before the thread, so a failure throws while there is nothing to join and
        // the ports are set before a test reads them.
        auto p = sim_.start();
        if (!p) throw std::runtime_error(p.error());
        ports = *p;
        thread_ = std::thread([this] { sim_.run(); });
    }
    ~RunningSim() {
        // Stop must come first: join waits for run to return.
        sim_.stop();
        thread_.join();
    }
    HttpResult control(const std::string& method, const std::string& target,
                       const nlohmann::json& body = nullptr) const {
        return http_call(ports.control, method, target, body);
    }

    SimPorts ports;

private:
    Simulator sim_;
    std::thread thread_;
};

}  // namespace mabrint::sim::testing
