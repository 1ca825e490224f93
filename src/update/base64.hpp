#pragma once
// Strict standard Base64 (RFC 4648 alphabet, '=' padding), as minisign and
// the updater settings use it.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mabrint::update {

// Refuses characters outside the alphabet, a length that is not a multiple of
// four and misplaced padding.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace mabrint::update
