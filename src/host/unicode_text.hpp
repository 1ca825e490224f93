#pragma once
// Text helpers shared by the host rules: the Unicode White_Space set, lenient
// UTF-8 and UTF-16 decoding (malformed input becomes U+FFFD) and strict UTF-8
// validation. Every text handed to JSON passes through one of these, because
// nlohmann refuses to write invalid UTF-8.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mabrint::host {

bool is_white_space(char32_t cp);

// Removes White_Space code points at both ends; stops at the first byte that
// does not start a valid UTF-8 sequence.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subpart becomes one U+FFFD, as the WHATWG decoder does.
std::string decode_utf8_lossy(std::string_view bytes);

// Unpaired surrogates become U+FFFD.
std::string decode_utf16_lossy(std::span<const char16_t> units);

void append_utf8(std::string& out, char32_t cp);

}  // namespace mabrint::host
