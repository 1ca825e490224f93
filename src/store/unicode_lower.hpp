#pragma once
#include <string>
#include <string_view>

namespace mabrint::store {

// Full Unicode default lower-casing of UTF-8 text (multi-character mappings
// and the final-sigma rule included), not just ASCII.
std::string unicode_lower(std::string_view text);

}  // namespace mabrint::store
