#pragma once
// The broker-configuration document: one HTTP GET of an address the page
// gives, decoded by its charset and parsed as JSON.
#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace mabrint::link {

// A host that accepts and stalls must not keep the login screen without
// brokers: the fetch gives up after these, with a text that says which.
struct BrokerFetchLimits {
    std::chrono::milliseconds connect{5'000};  // TCP (and TLS) set-up
    std::chrono::milliseconds total{10'000};   // the whole request, body included
    // The document lists a few dozen brokers (some KiB); anything near this
    // is not a broker list.
    std::size_t max_body_bytes = 4 * 1024 * 1024;
};

// Blocking; errors are the texts the page shows ("请求券商配置失败: ...").
Result<nlohmann::json> fetch_securities(const std::string& url, const BrokerFetchLimits& limits = {});

// Runs the blocking request on the pool and resumes on the caller's executor.
boost::asio::awaitable<Result<nlohmann::json>> fetch_securities_on(boost::asio::thread_pool& pool, std::string url);

}  // namespace mabrint::link
