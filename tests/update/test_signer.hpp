#pragma once
// Makes minisign keys and signatures for the tests with OpenSSL's Ed25519,
// so packages can be signed the way the release tooling signs them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace update_test {

class MinisignSigner {
public:
    MinisignSigner();  // a fresh key pair with a random key id
    ~MinisignSigner();
    MinisignSigner(const MinisignSigner&) = delete;
    MinisignSigner& operator=(const MinisignSigner&) = delete;

    // Base64 of the public-key file, the form of the "pubkey" setting.
    std::string pubkey_setting() const;
    // Base64 of a signature file over `data`: "ED" (prehashed with
    // BLAKE2b-512) or legacy "Ed".
    std::string sign(std::string_view data, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1700000000\tfile:mabrint") const;

    std::array<std::uint8_t, 8> key_id{};

private:
    std::string ed25519_sign(std::string_view message) const;
    void* key_ = nullptr;  // EVP_PKEY
};

std::string base64(std::string_view bytes);

}  // namespace update_test
