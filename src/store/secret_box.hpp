#pragma once
// Saved passwords and key texts are kept sealed at rest: AES-256-GCM under a
// random key kept in a file only the user can read, beside the database.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace mabrint::store {

class SecretBox {
public:
    explicit SecretBox(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

    // "v1:" + Base64(nonce | ciphertext | tag); a fresh nonce every time.
    Result<std::string> seal(const std::string& plain);
    Result<std::string> open(const std::string& sealed);

private:
    // Loads the key, creating it (mode 0600) on first use.
    Result<std::vector<unsigned char>> key();
    Result<std::optional<std::vector<unsigned char>>> write_new_key(int empty_fd);

    std::filesystem::path key_file_;
    std::mutex mutex_;
    std::optional<std::vector<unsigned char>> key_;
};

}  // namespace mabrint::store
