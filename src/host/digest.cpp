#include "host/digest.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "host/files.hpp"

namespace mabrint::host {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

Result<std::string> file_md5_hex(const std::string& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return make_error(file.error());

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return make_error("MD5 is not available");

    std::vector<std::uint8_t> chunk(digest_chunk_size);
    for (;;) {
        auto n = file->read_some(chunk.data(), chunk.size());
        if (!n) return make_error(n.error());
        if (*n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), chunk.data(), *n) != 1) return make_error("MD5 is not available");
    }
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return make_error("MD5 is not available");
    return lower_hex(std::span<const std::uint8_t>(digest, length));
}

Result<std::string> exe_md5_task(const std::string& proc_root) {
    // Opening the link itself reaches the running program's file even after
    // an update replaced it on disk; the path it names then ends in
    // " (deleted)" or names the new file.
    return file_md5_hex(proc_root + "/self/exe");
}

}  // namespace mabrint::host
