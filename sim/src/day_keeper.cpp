// Keeps the served trading day in the state folder while the simulator runs.
#include <iostream>

#include "server_impl.hpp"

namespace mabrint::sim {

namespace {
// Long enough to write a burst of changes once, short enough that a kill
// loses no more than the moment before it.
constexpr std::chrono::milliseconds kSaveDelay{200};
}  // namespace

Status SimCore::open_day() {
    if (options.state_dir.empty()) return {};
    day = std::make_unique<DayStateFile>(options.state_dir);
    auto opened = day->open(world, options.reset_state);
    if (!opened) return make_error(opened.error());
    std::cerr << "mabrint-sim: " << *opened << std::endl;
    return {};
}

asio::awaitable<void> SimCore::day_saver() {
    asio::steady_timer timer(ioc);
    for (;;) {
        timer.expires_after(kSaveDelay);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec || !cluster_acceptors[0].is_open()) co_return;
        if (day_changed) save_day_now();
    }
}

void SimCore::save_day_now() {
    if (!day) return;
    // A failed write stays pending and is tried again on the next tick.
    if (auto ok = day->save(world); !ok) {
        std::cerr << "mabrint-sim: " << ok.error() << std::endl;
        return;
    }
    day_changed = false;
}

}  // namespace mabrint::sim
