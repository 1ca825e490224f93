#pragma once
// Minisign signatures over Ed25519: the public-key file (untrusted comment and
// key line) and the signature file (untrusted comment, signature line, trusted
// comment, global signature). Both the legacy algorithm "Ed" (the file itself
// is signed) and the prehashed "ED" (its BLAKE2b-512 digest is signed) verify;
// the trusted comment is covered by the global signature and checked as well.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mabrint::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The updater setting: Base64 of the public-key file.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text);

// Verifies `data` against a signature given as Base64 of the signature file
// (the form of the release document). Answers the trusted comment.
Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                    const MinisignPublicKey& key);

}  // namespace mabrint::update
