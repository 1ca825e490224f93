/*
 * Wraps OpenSSL for the link: Base64, random bytes, SHA-256, SM4 for message bodies and RSA-OAEP
 * for the handshake. On the key path, both sides' random bytes and the shared text go through
 * derive_key_text, whose hex text session_key_from_text cuts down to the key a Sm4Cipher is built
 * with. Bad input from a peer or a file comes back as an error Result, while a failing random
 * source or a cipher that cannot be set up aborts the process. Sm4Cipher and RsaKey own their
 * OpenSSL objects and free them in their destructors.
 */
#include "crypto.hpp"

#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace mabrint::sim {

// Each started group of 3 bytes becomes 4 characters, so 1 byte gives 4 and 4 bytes give 8.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator and is not
// counted in n.
std::string base64_encode(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Result<Bytes> base64_decode(std::string_view text) {
    // Whole groups of 4 let the buffer be sized exactly, 3 bytes for each group.
    if (text.size() % 4 != 0) return make_error("invalid Base64 length");
    Bytes out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return make_error("invalid Base64 text");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t pad = 0;
    // For QQ== the decoder reports 3 bytes and two padding signs are counted, so 1 byte is kept.
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        // The OS random source failing is not something a peer can recover from.
        std::abort();
    }
    return out;
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    // High half first: the byte 0xA7 becomes a7, and the 32 digest bytes become 64 digits.
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

namespace {
// Numbers are joined without leading zeros or separators: the bytes 1, 20, 255 give 255201. Both
// peers must build the same text, so any change here breaks the handshake.
void append_reversed_decimal(std::string& out, const Bytes& bytes) {
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) out += std::to_string(*it);
}
}  // namespace

std::string derive_key_text(const Bytes& server_random, std::string_view shared_text,
                            const Bytes& client_random) {
    std::string text;
    append_reversed_decimal(text, server_random);
    text += shared_text;
    append_reversed_decimal(text, client_random);
    return sha256_hex(text);
}

// Takes the characters themselves, not the values of the hex digits: the digit 0 becomes the byte
// 0x30. Text past 16 characters is ignored, and a shorter text leaves the remaining bytes zero.
Sm4Key session_key_from_text(std::string_view key_text) {
    Sm4Key key{};
    for (std::size_t i = 0; i < key.size() && i < key_text.size(); ++i)
        key[i] = static_cast<std::uint8_t>(key_text[i]);
    return key;
}

struct Sm4Cipher::Contexts {
    EVP_CIPHER_CTX* enc = nullptr;
    EVP_CIPHER_CTX* dec = nullptr;
};

// Sets cipher and key once for both directions; later calls reset the contexts without naming them
// again. ECB takes no IV, hence the last null, and OpenSSL's default PKCS#7 padding stays on.
Sm4Cipher::Sm4Cipher(const Sm4Key& key) : ctx_(std::make_unique<Contexts>()) {
    ctx_->enc = EVP_CIPHER_CTX_new();
    ctx_->dec = EVP_CIPHER_CTX_new();
    if (!ctx_->enc || !ctx_->dec ||
        EVP_EncryptInit_ex(ctx_->enc, EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx_->dec, EVP_sm4_ecb(), nullptr, key.data(), nullptr) != 1) {
        std::abort();  // SM4 missing from the OpenSSL build: nothing can work
    }
}

Sm4Cipher::~Sm4Cipher() {
    EVP_CIPHER_CTX_free(ctx_->enc);
    EVP_CIPHER_CTX_free(ctx_->dec);
}

// Padding adds 1 to 16 bytes, so 5 bytes become 16 and 16 bytes become 32; the extra block in the
// buffer covers the worst case. The result is raw bytes, not text.
std::string Sm4Cipher::encrypt(std::string_view plain) {
    std::string out(plain.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    // With all arguments null this keeps the cipher and key but drops what the last message left
    // behind.
    EVP_EncryptInit_ex(ctx_->enc, nullptr, nullptr, nullptr, nullptr);
    EVP_EncryptUpdate(ctx_->enc, reinterpret_cast<unsigned char*>(out.data()), &n1,
                      reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx_->enc, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

Result<std::string> Sm4Cipher::decrypt(std::string_view cipher) {
    if (cipher.empty() || cipher.size() % 16 != 0) return make_error("Invalid encrypted data length");
    std::string out(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    // Needed before each message: a message that failed half-way would otherwise leave its state
    // in the context.
    EVP_DecryptInit_ex(ctx_->dec, nullptr, nullptr, nullptr, nullptr);
    // The update holds back the last block, and the final call checks its padding and strips it.
    // Thus n1 + n2 is the plain length, which may be 0.
    if (EVP_DecryptUpdate(ctx_->dec, reinterpret_cast<unsigned char*>(out.data()), &n1,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx_->dec, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1) {
        return make_error("Invalid padding");
    }
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

namespace {
EVP_PKEY* as_pkey(void* p) { return static_cast<EVP_PKEY*>(p); }

// Shared by both directions. The key stays the caller's; the guard frees the context on each way
// out.
Result<Bytes> oaep(EVP_PKEY* key, const Bytes& in, bool encrypt) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) return make_error("RSA context failed");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> guard(ctx, EVP_PKEY_CTX_free);
    int ok = encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx);
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) != 1) {
        return make_error("RSA-OAEP set-up failed");
    }
    // The first call, with no output buffer, asks for the largest possible size. The second does
    // the work and sets len to the real size, which for decryption is usually smaller, so the
    // buffer is cut afterwards.
    std::size_t len = 0;
    ok = encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &len, in.data(), in.size())
                 : EVP_PKEY_decrypt(ctx, nullptr, &len, in.data(), in.size());
    if (ok != 1) return make_error("RSA-OAEP failed");
    Bytes out(len);
    ok = encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size())
                 : EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size());
    if (ok != 1) return make_error("RSA-OAEP failed");
    out.resize(len);
    return out;
}

// On success the caller owns the returned EVP_PKEY and must free it, which RsaKey does. A key of
// another type is freed here before the error is returned.
Result<void*> read_pem(std::string_view pem, bool is_private) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return make_error("out of memory");
    EVP_PKEY* key = is_private ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                               : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return make_error(is_private ? "not a PEM private key" : "not a PEM public key");
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return make_error("not an RSA key");
    }
    return static_cast<void*>(key);
}
}  // namespace

Result<RsaKey> RsaKey::private_from_pem(std::string_view pem) {
    auto key = read_pem(pem, true);
    if (!key) return make_error(key.error());
    return RsaKey(*key);
}

Result<RsaKey> RsaKey::public_from_pem(std::string_view pem) {
    auto key = read_pem(pem, false);
    if (!key) return make_error(key.error());
    return RsaKey(*key);
}

// The source gives up its pointer, so the key is freed once; EVP_PKEY_free ignores null.
RsaKey::RsaKey(RsaKey&& other) noexcept : pkey_(other.pkey_) { other.pkey_ = nullptr; }
RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
    // Swapping hands the old key to the other object, whose destructor frees it, and makes
    // self-assignment harmless.
    std::swap(pkey_, other.pkey_);
    return *this;
}
RsaKey::~RsaKey() { EVP_PKEY_free(as_pkey(pkey_)); }

Result<Bytes> RsaKey::oaep_decrypt(const Bytes& cipher) const { return oaep(as_pkey(pkey_), cipher, false); }
Result<Bytes> RsaKey::oaep_encrypt(const Bytes& plain) const { return oaep(as_pkey(pkey_), plain, true); }

// Binary mode keeps line ends as they are. An empty file gives an empty string, not an error.
Result<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot open " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return make_error("cannot read " + path);
    return ss.str();
}

Result<std::string> load_shared_text(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) return text;
    std::string value = std::move(*text);
    // Strips one line end, LF or CRLF: 10 characters plus CR and LF are 12 bytes and pass, while a
    // second blank line leaves too many and is refused.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty() && value.back() == '\r') value.pop_back();
    if (value.size() != 10) return make_error(path + ": the shared text must be exactly 10 characters");
    for (char c : value) {
        // Space (0x20) is refused too. Bytes above 0x7F fail one of the two tests whether char is
        // signed or not.
        if (c < 0x21 || c > 0x7E) return make_error(path + ": the shared text must be printable ASCII");
    }
    return value;
}

}  // namespace mabrint::sim
