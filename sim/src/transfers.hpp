#pragma once
// Transfers between a cluster's counter and the broker's main counter: the
// main counter's cash per account and the day's transfer log per account and
// cluster. The counter side of a transfer is the account's book.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.hpp"

namespace mabrint::sim {

inline constexpr const char* kPushDovTransfer = "191";

// What the main counter holds for an account that the scenario gives no
// figures for; its password is the account's login password.
inline constexpr Units kMainCounterStartCash = 1000000 * kUnitsPerYuan;

enum TransferStatus { kTransferRunning = 0, kTransferDone = 1, kTransferFailed = 2 };
enum TransferSource { kSourceManagement = 0, kSourceClient = 1, kSourceApi = 2 };

struct MainCounter {
    Units available = kMainCounterStartCash;
    Units withdrawable = kMainCounterStartCash;
};

struct TransferRecord {
    std::int64_t id = 0;
    std::string biz_no;
    int side = 0;  // 1 main counter → this counter, 2 this counter → main counter
    Units amount = 0;
    int status = kTransferRunning;
    int source = kSourceClient;
    std::int64_t request_time = 0;
    std::int64_t result_time = 0;
    std::optional<int> error_id;
    std::string error;

    nlohmann::json to_json() const {
        return {{"id", id},
                {"bizNo", biz_no},
                {"side", side},
                {"amount", amount},
                {"status", status},
                {"source", source},
                {"requestTime", request_time},
                {"resultTime", result_time},
                {"errorId", error_id ? nlohmann::json(*error_id) : nlohmann::json("")},
                {"error", error}};
    }
};

class TransferDesk {
public:
    MainCounter& main_counter(const std::string& username) { return main_[username]; }

    // A new record, running, on the log of the account on the cluster. Ids
    // count from 1 on each cluster, as separate counters do, so the two
    // centres hand out the same ids; serial numbers stay distinct.
    TransferRecord& open(const std::string& username, int cluster, int side, Units amount, std::int64_t now) {
        std::int64_t id = ++next_[cluster];
        auto& log = logs_[{username, cluster}];
        TransferRecord r;
        r.id = id;
        r.biz_no = "DT" + std::to_string(static_cast<std::int64_t>(cluster) * 100000000 + id);
        r.side = side;
        r.amount = amount;
        r.request_time = now;
        log.push_back(std::move(r));
        return log.back();
    }

    nlohmann::json log_json(const std::string& username, int cluster) const {
        nlohmann::json list = nlohmann::json::array();
        if (auto it = logs_.find({username, cluster}); it != logs_.end())
            for (const auto& r : it->second) list.push_back(r.to_json());
        return list;
    }

private:
    friend struct DayCodec;
    std::map<std::string, MainCounter> main_;
    std::map<std::pair<std::string, int>, std::vector<TransferRecord>> logs_;
    std::map<int, std::int64_t> next_;
};

}  // namespace mabrint::sim
