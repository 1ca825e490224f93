#pragma once
// The broker-configuration document: one HTTP GET of an address the page
// gives, decoded by its charset and parsed as JSON.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace mabrint::link {

// Blocking; errors are the texts the page shows ("请求券商配置失败: ...").
Result<nlohmann::json> fetch_securities(const std::string& url);

// Runs the blocking request on the pool and resumes on the caller's executor.
boost::asio::awaitable<Result<nlohmann::json>> fetch_securities_on(boost::asio::thread_pool& pool, std::string url);

}  // namespace mabrint::link
