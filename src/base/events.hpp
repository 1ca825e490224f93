#pragma once
// How code outside the desktop layer reaches the page: it names an event and a
// JSON payload; the desktop layer decides how it gets to the windows' pages.
#include <cstdint>
#include <functional>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

namespace mabrint {

// A payload or reply whose JSON text is already written, for values with a
// declared member order (nlohmann's objects sort their members). Carried as a
// binary value of this subtype; the bridge writes the text as it stands.
inline constexpr std::uint8_t kRawJsonSubtype = 0x4A;

inline nlohmann::json raw_json(const std::string& text) {
    return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

inline bool is_raw_json(const nlohmann::json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

// The value itself, with pre-written text parsed back (for tests and readers).
inline nlohmann::json parsed_json(const nlohmann::json& value) {
    if (!is_raw_json(value)) return value;
    return nlohmann::json::parse(value.get_binary().begin(), value.get_binary().end());
}

// Emits one event to the pages. Callable from any thread; delivery happens on
// the main thread. Never fails towards its caller.
using EventEmitter = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Writes one (step, detail) line to the start-up log. Callable from any thread;
// never fails towards its caller.
using StartupLogWriter = std::function<void(const std::string& step, const std::string& detail)>;

}  // namespace mabrint
