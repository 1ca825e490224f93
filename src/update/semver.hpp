#pragma once
// Semantic versions of releases: MAJOR.MINOR.PATCH with optional pre-release
// and build parts, ordered by semantic-version precedence (build ignored).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mabrint::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::string build;
};

// Leading "v"s are allowed, as release documents often carry them.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a is lower than, equal to or higher than b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace mabrint::update
