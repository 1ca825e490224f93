/*
 * Turns version text into numbers and identifier lists, and ranks two such values. parse_semver
 * peels the text from the right, first the build part, then the pre-release, and must find exactly
 * three numbers in what is left; a bad piece fails the whole parse. compare_semver leans on those
 * checks, since its identifier comparison expects numbers without leading zeros.
 */
#include "update/semver.hpp"

#include <limits>

namespace mabrint::update {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    out = 0;
    for (char c : s) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so the value cannot wrap. With out at 1844674407370955161, a
        // last digit of 5 gives exactly the 64-bit maximum and passes, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        out = out * 10 + digit;
    }
    return true;
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Keeps empty pieces, so "a..b" gives three and empty text gives one, which the callers' checks
// then reject. The views point into the text behind s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

int compare_identifier(const std::string& a, const std::string& b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Without leading zeros the longer number is the larger, so 9 sorts below 10 by length
        // alone, and numbers too long for 64 bits still compare correctly.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    SemVer v;
    // The build part is cut first because it may hold a dash: in 1.0.0+a-b, looking for the dash
    // first would split the build text.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto part : split(build, '.'))
            if (!identifier_chars(part)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
            v.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
        !parse_number(core[2], v.patch))
        return std::nullopt;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // When the shared identifiers are equal the longer list ranks higher, so alpha is below
    // alpha.1.
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

}  // namespace mabrint::update
