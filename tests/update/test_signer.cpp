/*
 * Writes minisign public keys and signatures as text and wraps each whole text in base64 once
 * more. One Ed25519 key pair and one random key id, both made in the constructor, serve every
 * call, and the id appears in both outputs so that a verifier can pair them. sign() signs twice:
 * first the data or its digest, then that signature together with the trusted comment.
 */
#include "test_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace update_test {

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock adds a NUL after the text, hence the extra byte: 74 bytes need 4 * 25 + 1 =
    // 101, cut back to 100 below.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

MinisignSigner::MinisignSigner() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
    key_ = key;
    if (RAND_bytes(key_id.data(), static_cast<int>(key_id.size())) != 1) throw std::runtime_error("RAND_bytes failed");
}

MinisignSigner::~MinisignSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string MinisignSigner::pubkey_setting() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &size);
    // Tag, key id and raw key: 2 + 8 + 32 = 42 bytes before encoding.
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line.append(reinterpret_cast<const char*>(raw), size);
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
}

std::string MinisignSigner::ed25519_sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t size = sig.size();
    // Ed25519 hashes internally, so no digest is named and the message goes in with a single call.
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("Ed25519 signing failed");
    EVP_MD_CTX_free(ctx);
    return sig;
}

std::string MinisignSigner::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
    std::string message(data);
    if (prehashed) {
        unsigned char digest[64];
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
        message.assign(reinterpret_cast<const char*>(digest), n);
    }
    const std::string signature = ed25519_sign(message);
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line += signature;
    // Covers the 64 raw signature bytes followed by the comment text, without its "trusted
    // comment: " prefix.
    const std::string global = ed25519_sign(signature + std::string(trusted_comment));
    return base64("untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
                  std::string(trusted_comment) + "\n" + base64(global) + "\n");
}

}  // namespace update_test
