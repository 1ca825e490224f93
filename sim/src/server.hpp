#pragma once
// The simulator process: the broker-configuration HTTP endpoint, the two
// cluster WebSocket servers and the control interface for tests, all on
// 127.0.0.1 and all served by one thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "world.hpp"

namespace mabrint::sim {

struct SimOptions {
    std::uint16_t config_port = 0;  // 0: any free port
    std::uint16_t cluster1_port = 0;
    std::uint16_t cluster2_port = 0;
    std::uint16_t control_port = 0;
    std::chrono::milliseconds ping_interval{10000};
    // A folder that keeps the trading day across restarts; empty: nothing is kept.
    std::string state_dir;
    bool reset_state = false;  // start the day afresh even when one is saved
};

struct SimPorts {
    std::uint16_t config = 0;
    std::uint16_t cluster1 = 0;
    std::uint16_t cluster2 = 0;
    std::uint16_t control = 0;
    // One compact line: {"cluster1":..,"cluster2":..,"config":..,"control":..}
    nlohmann::json to_json() const;
};

struct SimCore;

class Simulator {
public:
    Simulator(World world, SimOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds every listener; fails with a text naming the port that could not be bound.
    Result<SimPorts> start();
    // Serves on the calling thread until stop().
    void run();
    // Callable from any thread, also before run().
    void stop();

private:
    std::unique_ptr<SimCore> impl_;
};

}  // namespace mabrint::sim
