#pragma once
// How code outside the desktop layer reaches the page: it names an event and a
// JSON payload; the desktop layer decides how it gets to the windows' pages.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace mabrint {

// Emits one event to the pages. Callable from any thread; delivery happens on
// the main thread. Never fails towards its caller.
using EventEmitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Writes one (step, detail) line to the start-up log. Callable from any thread;
// never fails towards its caller.
using StartupLogWriter = std::function<void(const std::string& step, const std::string& detail)>;

}  // namespace mabrint
