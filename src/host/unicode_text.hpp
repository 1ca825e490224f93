#pragma once
// Text helpers shared by the host rules: the Unicode White_Space set and
// lenient UTF-16 decoding (malformed input becomes U+FFFD); UTF-8 itself is
// base/utf8.hpp's. Every text handed to JSON passes through one of these,
// because nlohmann refuses to write invalid UTF-8.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mabrint::host {

bool is_white_space(char32_t cp);

// Removes White_Space code points at both ends; stops at the first byte that
// does not start a valid UTF-8 sequence.
std::string_view trim_white_space(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string decode_utf16_lossy(std::span<const char16_t> units);

}  // namespace mabrint::host
