/*
 * Checks absolute URLs by hand and reads a JSON list of them from a file. Each string in the list
 * goes through the same URL check, and the ones that pass keep their order. Any failure comes back
 * as an empty optional with no reason given.
 */
#include "update/endpoints.hpp"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace mabrint::update {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// In brackets at least one character is needed, and only hex digits, colons and dots are let
// through, as in "[::1]". Other hosts take letters, digits and a few marks, with '%' for escapes.
bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.')) return false;
        return true;
    }
    for (char c : host)
        if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%')) return false;
    return true;
}

bool valid_authority(std::string_view authority) {
    // User information ends at the last '@'; it is dropped here without a check of its own.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    auto colon = authority.rfind(':');
    // A colon with a ']' after it belongs to an IPv6 address, not to a port: "[::1]" has no port,
    // "[::1]:8080" has 8080.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        auto port = authority.substr(colon + 1);
        // Five digits at most keep the value below 100000, so the sum cannot overflow before the
        // range check. An empty port, as in "host:", passes.
        if (port.size() > 5) return false;
        unsigned value = 0;
        for (char c : port) {
            if (!is_digit(c)) return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return false;
    }
    return valid_host(host);
}

}  // namespace

std::optional<Url> parse_absolute_url(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    Url url{std::string(text), {}};
    for (char c : text.substr(0, colon)) {
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        url.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    // Spaces, control characters and DEL are refused anywhere in the text, for every scheme.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    if (url.scheme == "http" || url.scheme == "https") {
        auto rest = text.substr(colon + 1);
        if (rest.substr(0, 2) != "//") return std::nullopt;
        rest.remove_prefix(2);
        if (!valid_authority(rest.substr(0, rest.find_first_of("/?#")))) return std::nullopt;
    }
    return url;
}

std::optional<std::vector<Url>> read_endpoints_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Read through the stream, which turns a read error (a folder, say) into
    // its bad bit instead of an exception.
    std::string text;
    // The last read usually comes up short and fails, yet leaves bytes in the buffer; the gcount
    // test keeps them.
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    // Invalid UTF-8, anything but an array of strings and trailing text all
    // fail the parse and count as an empty list.
    auto list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<Url> urls;
    for (const auto& item : list) {
        // One item that is not a string rejects the whole list, while a string that is not a URL
        // is only skipped.
        if (!item.is_string()) return std::nullopt;
        if (auto url = parse_absolute_url(item.get_ref<const std::string&>())) urls.push_back(std::move(*url));
    }
    if (urls.empty()) return std::nullopt;
    return urls;
}

}  // namespace mabrint::update
