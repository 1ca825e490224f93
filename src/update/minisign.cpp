/*
 * Parses minisign public keys and checks signature files with OpenSSL's Ed25519. Both formats are
 * split into lines, and their payload lines are Base64 with a fixed binary layout. Verification
 * runs in order: layout, algorithm, key id, the signature over the data, then the global signature
 * over that signature and the trusted comment. The comment is returned only once both signatures
 * hold.
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "update/base64.hpp"

namespace mabrint::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits at line feeds; a carriage return before one is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the input, which must outlive them. A final line feed adds no empty
    // line: "a\nb\n" gives two lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Answers false for a failed setup as well as for a bad signature, so callers cannot tell the two
// apart.
bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // Ed25519 does its own hashing, so the digest argument must stay null; the message then goes
    // in with a single call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // OpenSSL may return 0 or a negative value on failure, so only exactly 1 counts as verified.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Result<std::vector<std::uint8_t>> blake2b512(std::span<const std::uint8_t> data) {
    // Sized for the largest digest OpenSSL has, then cut to the length actually written.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1)
        return make_error("BLAKE2b-512 is not available");
    digest.resize(size);
    return digest;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return make_error("invalid minisign public key: expected an untrusted comment and a key line");
    auto raw = base64_decode(lines[1]);
    if (!raw) return make_error("invalid minisign public key: " + raw.error());
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The fixed indexes and copies below
    // rely on this check.
    if (raw->size() != 42) return make_error("invalid minisign public key: wrong length");
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return make_error("invalid minisign public key: unsupported algorithm");
    MinisignPublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

// Two layers of Base64: the outer one, removed here, wraps the whole file, and the key line inside
// is decoded by the parser.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text) {
    auto file = base64_decode(base64_text);
    if (!file) return make_error("invalid minisign public key: " + file.error());
    return parse_minisign_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                    const MinisignPublicKey& key) {
    auto file = base64_decode(signature_base64);
    if (!file) return make_error("invalid minisign signature: " + file.error());
    // These views point into `file`, so it has to stay alive until the comment has been copied
    // out.
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return make_error("invalid minisign signature: expected four lines with untrusted and trusted comments");
    auto sig = base64_decode(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (!sig || sig->size() != 74) return make_error("invalid minisign signature: malformed signature line");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return make_error("invalid minisign signature: malformed global signature");

    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return make_error("invalid minisign signature: unsupported algorithm");
    // The key id only gives a clearer message when the keys differ; a matching id proves nothing
    // until the signature verifies.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return make_error("the signature was made with another key than the configured public key");

    const std::span<const std::uint8_t> signature(sig->data() + 10, 64);
    // Declared outside the branch below because `message` may point into it when the signature is
    // checked.
    std::vector<std::uint8_t> digest;
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        auto d = blake2b512(data);
        if (!d) return make_error(d.error());
        digest = std::move(*d);
        message = digest;
    }
    if (!ed25519_verify(key, message, signature)) return make_error("the update package signature is invalid");

    // The global signature covers the file signature and the trusted comment.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    // The 64 raw signature bytes come first, then the comment without its prefix; a 20-byte
    // comment makes 84 bytes. Any other order or an added line ending would fail the check.
    std::vector<std::uint8_t> covered(signature.begin(), signature.end());
    covered.insert(covered.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key, covered, *global)) return make_error("the signature's trusted comment is invalid");
    return std::string(comment);
}

}  // namespace mabrint::update
