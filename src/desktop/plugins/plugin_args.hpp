#pragma once
// Reading a plug-in call's JSON arguments. A missing key and a JSON null are
// the same thing: "not given".
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "desktop/app.hpp"

namespace mabrint::desktop::plugins {

// The value under `key` in `object`, or null when absent or JSON null.
const nlohmann::json* find_arg(const nlohmann::json* object, const std::string& key);
// The call's "options" object (null when not given); an options value that is
// not an object is refused.
Result<const nlohmann::json*> options_arg(const Invoke& call);

std::string invalid_arg(const Invoke& call, const std::string& key, const std::string& why);

Result<std::string> string_arg(const Invoke& call, const nlohmann::json* object, const std::string& key);
Result<std::optional<std::string>> optional_string_arg(const Invoke& call, const nlohmann::json* object,
                                                       const std::string& key);
Result<bool> bool_arg(const Invoke& call, const nlohmann::json* object, const std::string& key, bool fallback);
Result<std::optional<std::int64_t>> optional_int_arg(const Invoke& call, const nlohmann::json* object,
                                                     const std::string& key);

}  // namespace mabrint::desktop::plugins
