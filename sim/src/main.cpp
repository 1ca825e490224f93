// mabrint-sim: plays the broker's trading servers on loopback.
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include <boost/asio/signal_set.hpp>

#include "server.hpp"

namespace {

// Turns the command line into an Args, loads the scenario, the RSA key and the shared text from
// files, and hands all three to a World inside a Simulator. The simulator must start before its
// ports can be printed, and only then does the main thread enter run(), which blocks while
// serving. A second thread waits for SIGINT or SIGTERM and calls stop(), which lets main wind
// down. The exit code is 0 after serving or after --help, 2 for a bad command line, and 1 when
// loading or starting fails.
const char* kUsage =
    "usage: mabrint-sim [options]\n"
    "  --config-port N      broker-configuration HTTP port (default 0: any free port)\n"
    "  --cluster1-port N    cluster 1 WebSocket port (default 0)\n"
    "  --cluster2-port N    cluster 2 WebSocket port (default 0)\n"
    "  --control-port N     control HTTP port (default 0)\n"
    "  --scenario PATH      scenario JSON (default: the demo scenario)\n"
    "  --private-key PATH   RSA private key PEM (default: the demo key)\n"
    "  --shared-text PATH   file with the 10-character handshake text (default: the demo text)\n"
    "  --ping-interval-ms N ping period (default 10000)\n"
    "  --algo-speed X       how much faster than real time parent orders run (default: the scenario's)\n"
    "  --state-dir DIR      keep the trading day in DIR and continue it when started again (default: keep nothing)\n"
    "  --reset-state        with --state-dir: start the trading day afresh\n"
    "Prints the bound ports as one JSON line, then serves until SIGINT or SIGTERM.\n";

// The file paths default to places under MABRINT_SIM_DIR, a macro fixed when the program is built,
// not the working directory. algo_speed stays empty unless the option is given, so that main can
// tell "not given" from a number and leave the scenario's own speed alone.
struct Args {
    mabrint::sim::SimOptions options;
    std::string scenario = MABRINT_SIM_DIR "/scenarios/demo.json";
    std::string private_key = MABRINT_SIM_DIR "/keys/demo-rsa-private.pem";
    std::string shared_text = MABRINT_SIM_DIR "/keys/demo-shared-text.txt";
    std::optional<double> algo_speed;
};

// Walks the arguments once; apart from the help options and --reset-state, each option takes the
// next argument as its value, whatever that looks like. An option given twice keeps the last
// value.
mabrint::Result<Args> parse_args(int argc, char** argv) {
    Args a;
    auto port_of = [](const std::string& v) -> std::optional<std::uint16_t> {
        try {
            std::size_t used = 0;
            long n = std::stol(v, &used);
            // stol stops at the first character it cannot use, so "80x" parses as 80 with used at
            // 2 of 3 characters and is refused here. Zero is let through because it asks for any
            // free port.
            if (used != v.size() || n < 0 || n > 65535) return std::nullopt;
            return static_cast<std::uint16_t>(n);
        } catch (...) {
            return std::nullopt;
        }
    };
    // Both maps hold pointers into `a`, so `a` must stay where it is until the loop is done.
    std::map<std::string, std::uint16_t*> ports = {{"--config-port", &a.options.config_port},
                                                   {"--cluster1-port", &a.options.cluster1_port},
                                                   {"--cluster2-port", &a.options.cluster2_port},
                                                   {"--control-port", &a.options.control_port}};
    std::map<std::string, std::string*> paths = {
        {"--scenario", &a.scenario}, {"--private-key", &a.private_key}, {"--shared-text", &a.shared_text},
        {"--state-dir", &a.options.state_dir}};
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        // An empty error text is the sign for "help was asked for"; main prints the usage alone
        // and exits with 0. Real errors must therefore never have an empty text.
        if (key == "--help" || key == "-h") return mabrint::make_error("");
        if (key == "--reset-state") {
            a.options.reset_state = true;
            continue;
        }
        // Comes before the name is looked up, so an unknown option in last place is reported as
        // lacking a value.
        if (i + 1 >= argc) return mabrint::make_error(key + " needs a value");
        std::string value = argv[++i];
        if (auto p = ports.find(key); p != ports.end()) {
            auto port = port_of(value);
            if (!port) return mabrint::make_error(key + ": not a port number: " + value);
            *p->second = *port;
        } else if (auto q = paths.find(key); q != paths.end()) {
            *q->second = value;
        } else if (key == "--ping-interval-ms") {
            try {
                std::size_t used = 0;
                long long ms = std::stoll(value, &used);
                // The throw lands in the catch just below, so text that is no number, trailing
                // characters and a value out of range share one message.
                if (used != value.size() || ms < 10 || ms > 3600000) throw std::out_of_range(value);
                a.options.ping_interval = std::chrono::milliseconds(ms);
            } catch (...) {
                return mabrint::make_error("--ping-interval-ms: 10 to 3600000 expected: " + value);
            }
        } else if (key == "--algo-speed") {
            try {
                std::size_t used = 0;
                double speed = std::stod(value, &used);
                // Written as !(speed > 0) so that "nan", which stod accepts, is refused too: every
                // ordered comparison with NaN is false. "inf" fails the upper limit.
                if (used != value.size() || !(speed > 0) || speed > 1e6) throw std::out_of_range(value);
                a.algo_speed = speed;
            } catch (...) {
                return mabrint::make_error("--algo-speed: a number above 0 and at most 1000000 expected: " + value);
            }
        } else {
            return mabrint::make_error("unknown option " + key);
        }
    }
    // Checked after the loop so that the two options may come in either order.
    if (a.options.reset_state && a.options.state_dir.empty())
        return mabrint::make_error("--reset-state needs --state-dir");
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mabrint::sim;
    auto args = parse_args(argc, argv);
    if (!args) {
        if (!args.error().empty()) std::cerr << "mabrint-sim: " << args.error() << "\n";
        std::cerr << kUsage;
        return args.error().empty() ? 0 : 2;
    }
    auto scenario = load_scenario(args->scenario);
    if (!scenario) {
        std::cerr << "mabrint-sim: " << scenario.error() << "\n";
        return 1;
    }
    // Has to happen before the scenario is moved into the World below.
    if (args->algo_speed) scenario->algo_clock.speed = *args->algo_speed;
    auto pem = read_text_file(args->private_key);
    // A failed read is turned into a failed key, so an unreadable file and a malformed PEM are
    // both reported by the one check below, with the path in front.
    auto key = pem ? RsaKey::private_from_pem(*pem) : mabrint::Result<RsaKey>(mabrint::make_error(pem.error()));
    if (!key) {
        std::cerr << "mabrint-sim: " << args->private_key << ": " << key.error() << "\n";
        return 1;
    }
    auto shared = load_shared_text(args->shared_text);
    if (!shared) {
        std::cerr << "mabrint-sim: " << shared.error() << "\n";
        return 1;
    }

    // The three loaded values are moved from here on and must not be used again.
    Simulator sim(World(std::move(*scenario), std::move(*key), std::move(*shared)), args->options);
    auto ports = sim.start();
    if (!ports) {
        std::cerr << "mabrint-sim: " << ports.error() << "\n";
        return 1;
    }
    // endl flushes, so a program reading this through a pipe gets the ports before run() blocks.
    std::cout << ports->to_json().dump() << std::endl;

    // Signals are waited for on a thread of their own so the serving thread
    // only ever runs simulator work.
    boost::asio::io_context signals_io;
    boost::asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    // Queued before the thread starts, because run() on an io_context without work returns at
    // once. The handler runs on the signal thread, so stop() is called while run() is active on
    // the main thread.
    signals.async_wait([&](const boost::system::error_code&, int) { sim.stop(); });
    std::thread signal_thread([&] { signals_io.run(); });
    sim.run();
    // If run() returned without a signal, the wait is still pending and the join would hang
    // without this stop. The join itself is required: destroying a joinable std::thread ends the
    // process.
    signals_io.stop();
    signal_thread.join();
    return 0;
}
