#pragma once
// SM4 (GB/T 32907-2016) in ECB mode with PKCS#7 padding: the body cipher of
// trading-server messages once the page has set a key.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mabrint::link {

using CipherKey = std::array<std::uint8_t, 16>;

// Pads with 1..16 bytes of the pad length, so the result is a non-zero
// multiple of 16. Fails only when OpenSSL offers no SM4.
Result<std::string> encrypt_message(std::string_view plaintext, const CipherKey& key);

// Fails only on a length that is not a multiple of 16. The padding is removed
// by the last byte alone (1..16), its companions unchecked, as the servers expect.
Result<std::string> decrypt_message(std::string_view ciphertext, const CipherKey& key);

}  // namespace mabrint::link
