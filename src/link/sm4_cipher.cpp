/*
 * Encrypts and decrypts message bodies with OpenSSL's SM4-ECB while handling the padding itself.
 * Encryption pads first and then runs whole blocks; decryption checks the length, runs the blocks
 * and then strips the padding. The fetched cipher is shared by all calls, whereas each run over
 * the blocks has its own context.
 */
#include "link/sm4_cipher.hpp"

#include <memory>
#include <optional>

#include <openssl/evp.h>

namespace mabrint::link {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

const EVP_CIPHER* sm4_ecb() {
    // Fetched once: the lookup through the provider is far dearer than a block.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr));
    return cipher.get();
}

// Runs whole blocks through SM4-ECB without OpenSSL's own padding, which
// would reject the lenient padding the servers send. Empty only when the
// OpenSSL build lacks SM4.
std::optional<std::string> run_blocks(std::string_view in, const CipherKey& key, bool encrypt) {
    std::string out(in.size(), '\0');
    // Empty input succeeds before OpenSSL is touched.
    if (in.empty()) return out;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = sm4_ecb();
    if (!ctx || !cipher ||
        EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return std::nullopt;
    }
    int written = 0;
    // With padding off, this call holds no block back, so whole blocks come out in full and no
    // final call is needed. A partial block would leave written short of the input.
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(written) != in.size()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

Result<std::string> encrypt_message(std::string_view plaintext, const CipherKey& key) {
    // 20 bytes get 12 more and 16 bytes get a full 16, both making 32; a full block must be padded
    // too, or its last byte could be taken for a pad length.
    const std::size_t pad = 16 - plaintext.size() % 16;
    std::string padded;
    padded.reserve(plaintext.size() + pad);
    padded.append(plaintext);
    padded.append(pad, static_cast<char>(pad));
    auto out = run_blocks(padded, key, true);
    if (!out) return make_error("Encryption failed: SM4-ECB unavailable in OpenSSL");
    return std::move(*out);
}

Result<std::string> decrypt_message(std::string_view ciphertext, const CipherKey& key) {
    if (ciphertext.size() % 16 != 0) return make_error("Invalid encrypted data length");
    auto decrypted = run_blocks(ciphertext, key, false);
    if (!decrypted) return make_error("Decryption failed: SM4-ECB unavailable in OpenSSL");
    std::string plain = std::move(*decrypted);
    if (!plain.empty()) {
        const auto pad = static_cast<unsigned char>(plain.back());
        // A last byte of 5 cuts 32 bytes to 27, while a "}" (125) leaves them whole. The text
        // holds at least 16 bytes here, so the subtraction cannot wrap.
        if (pad >= 1 && pad <= 16) plain.resize(plain.size() - pad);
    }
    return plain;
}

}  // namespace mabrint::link
