#pragma once
// Update packages: only bytes whose signature verified under the configured
// key can be installed, and installing replaces the target file atomically.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "update/minisign.hpp"

namespace mabrint::update {

class VerifiedPackage {
public:
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    explicit VerifiedPackage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    friend Result<VerifiedPackage> verify_package(std::vector<std::uint8_t> bytes, std::string_view signature_base64,
                                                  const MinisignPublicKey& key);
    std::vector<std::uint8_t> bytes_;
};

Result<VerifiedPackage> verify_package(std::vector<std::uint8_t> bytes, std::string_view signature_base64,
                                       const MinisignPublicKey& key);

// Writes the package beside `target` in a new file with the target's
// permissions (0755 when it has none yet), flushes it to disk, renames it over
// the target and flushes the folder. On failure the target is left as it was.
Status install_package(const VerifiedPackage& package, const std::filesystem::path& target);

// The file of the running program.
Result<std::filesystem::path> running_executable();

}  // namespace mabrint::update
