#pragma once
// The simulator's side of the link's cryptography: SM4-ECB with PKCS#7 for
// the message bodies, RSA-OAEP (SHA-256) for the handshake, and the key
// derivation both peers run. All of it is OpenSSL underneath.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mabrint::sim {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(const Bytes& bytes);
Result<Bytes> base64_decode(std::string_view text);

Bytes random_bytes(std::size_t count);
std::string sha256_hex(std::string_view text);

// Handshake key text: the server's random bytes and then the client's, each
// written as decimal numbers in reverse byte order, around the shared text;
// the SHA-256 of that, as 64 lower-case hex digits.
std::string derive_key_text(const Bytes& server_random, std::string_view shared_text,
                            const Bytes& client_random);
// The session key is the first 16 hex digits of the key text, as ASCII bytes.
using Sm4Key = std::array<std::uint8_t, 16>;
Sm4Key session_key_from_text(std::string_view key_text);

// One SM4-ECB cipher with a fixed key. Keeps its OpenSSL contexts so that a
// busy connection does not pay for a context per message. Not thread safe.
class Sm4Cipher {
public:
    explicit Sm4Cipher(const Sm4Key& key);
    ~Sm4Cipher();
    Sm4Cipher(const Sm4Cipher&) = delete;
    Sm4Cipher& operator=(const Sm4Cipher&) = delete;

    std::string encrypt(std::string_view plain);
    // Fails on a length that is not a positive multiple of 16 or on bad padding.
    Result<std::string> decrypt(std::string_view cipher);

private:
    struct Contexts;
    std::unique_ptr<Contexts> ctx_;
};

// RSA key loaded from PEM text (private or public).
class RsaKey {
public:
    static Result<RsaKey> private_from_pem(std::string_view pem);
    static Result<RsaKey> public_from_pem(std::string_view pem);
    RsaKey(RsaKey&&) noexcept;
    RsaKey& operator=(RsaKey&&) noexcept;
    ~RsaKey();

    // RSA-OAEP with SHA-256 for both the digest and MGF1, as Web Crypto does.
    Result<Bytes> oaep_decrypt(const Bytes& cipher) const;
    Result<Bytes> oaep_encrypt(const Bytes& plain) const;

private:
    explicit RsaKey(void* pkey) : pkey_(pkey) {}
    void* pkey_ = nullptr;  // EVP_PKEY*
};

Result<std::string> read_text_file(const std::string& path);
// The shared handshake text: exactly 10 printable ASCII characters; a final
// line feed in the file is tolerated.
Result<std::string> load_shared_text(const std::string& path);

}  // namespace mabrint::sim
