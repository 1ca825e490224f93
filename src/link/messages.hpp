#pragma once
// What crosses the trading-server link: the request envelope, the strict
// reading of server messages and the payloads of the link's events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "base/result.hpp"

namespace mabrint::link {

struct WsRequest {
    std::uint32_t id = 0;
    std::string cmd;
    nlohmann::json data;
};

// Compact JSON with the members in the order id, cmd, data (the servers read
// them positionally in places); object keys inside data come sorted.
std::string write_ws_request(const WsRequest& request);

struct WsResponse {
    std::optional<std::uint32_t> id;
    std::string cmd;
    std::optional<nlohmann::json> data;       // JSON null counts as absent
    std::optional<std::string> error_msg;
    std::optional<std::string> error_id;      // a non-string value is kept as its JSON text
};

// Accepts an object (any member order, unknown members skipped, none of the
// five twice) or an array of 4 or 5 elements; the error text is for diagnosis.
Result<WsResponse> parse_ws_response(std::string_view text);

// One JSON value with nothing but white space around it; a byte-order mark is
// not white space. The error text is the reader's own description.
Result<nlohmann::json> parse_json_document(std::string_view text);

// Event payloads; keys of nlohmann objects are kept sorted. A push's event
// is its written text (raw_json), the same text its object would dump to.
nlohmann::json ws_message_event(std::int64_t cluster, std::string_view bytes);
nlohmann::json ws_push_event(std::int64_t cluster, const std::string& cmd, const nlohmann::json& data);
nlohmann::json ws_push_error_event(std::int64_t cluster, const std::string& cmd, const std::string& error_msg);
nlohmann::json ws_heartbeat_event(std::int64_t cluster, std::string_view kind);
nlohmann::json ws_disconnected_event(std::int64_t cluster, const std::string& reason, std::uint64_t generation);

}  // namespace mabrint::link
