#pragma once
// Everything the protocol commands see, free of any networking: the shared
// counter state (scenario, books, ids, handshake material) and the state of
// the one connection a command arrived on.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algos.hpp"
#include "book.hpp"
#include "crypto.hpp"
#include "scenario.hpp"
#include "transfers.hpp"

namespace mabrint::sim {

class World {
public:
    World(Scenario scenario, RsaKey rsa, std::string shared_text)
        : scenario_(std::move(scenario)), rsa_(std::move(rsa)), shared_text_(std::move(shared_text)),
          algo_clock_(scenario_.algo_clock) {}

    const Scenario& scenario() const { return scenario_; }
    const RsaKey& rsa() const { return rsa_; }
    const std::string& shared_text() const { return shared_text_; }
    IdSource& ids(int cluster) { return ids_[cluster == 2 ? 1 : 0]; }
    TransferDesk& transfers() { return transfers_; }

    // The parent orders of a scenario account on a cluster, made on first use.
    AlgoDesk& algo_desk(const AccountSpec& account, int cluster) { return algo_desks_[{account.username, cluster}]; }
    // Every account's parent orders, by (username, cluster).
    std::map<std::pair<std::string, int>, AlgoDesk>& algo_desks() { return algo_desks_; }
    // The parent orders' clock; the control interface may change it while running.
    AlgoClockSpec& algo_clock() { return algo_clock_; }

    // The book of a scenario account on a cluster, made on first use.
    Book& book(const AccountSpec& account, int cluster) {
        auto key = std::make_pair(account.username, cluster);
        auto it = books_.find(key);
        if (it == books_.end()) it = books_.emplace(key, Book(scenario_, account, cluster)).first;
        return it->second;
    }

private:
    friend struct DayCodec;
    Scenario scenario_;
    RsaKey rsa_;
    std::string shared_text_;
    std::array<IdSource, 2> ids_{IdSource(1), IdSource(2)};
    std::map<std::pair<std::string, int>, Book> books_;
    std::map<std::pair<std::string, int>, AlgoDesk> algo_desks_;
    AlgoClockSpec algo_clock_;
    TransferDesk transfers_;
};

// Per-connection protocol state.
struct SessionState {
    int cluster = 0;
    // Handshake: what the first step established, checked by the second.
    std::optional<Bytes> client_random;
    std::string expected_key_text;
    // The key takes effect only after the reply that completes the handshake
    // has gone out in plain text.
    std::optional<Sm4Key> key_after_reply;
    std::unique_ptr<Sm4Cipher> cipher;
    // Login.
    const AccountSpec* account = nullptr;
    std::string session_token;
};

}  // namespace mabrint::sim
