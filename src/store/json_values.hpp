#pragma once
// JSON as the store reads, writes and compares it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace mabrint::store {

// Exactly one JSON value; blanks, tabs, carriage returns and line feeds may
// surround it. A byte-order mark is an error (the stock reader would skip it).
// The error is the reader's message, naming line and column.
Result<nlohmann::json> parse_json_text(std::string_view text);

// Compact text: no white space, object members in byte order of their keys,
// non-ASCII as UTF-8. Fails on text that is not UTF-8 and on NaN or infinity,
// which JSON cannot carry (the stock writer would put null in their place).
Result<std::string> compact_json_text(const nlohmann::json& value);

// Appends `text` as a JSON string, escaping only the quotation mark, the
// reverse solidus and control characters.
void append_json_string(std::string& out, std::string_view text);

// Equality that keeps number kinds apart: integers (signed or unsigned) equal
// integers of the same value, floats equal floats; 1 never equals 1.0.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace mabrint::store
