/*
 * Turns a raw URL text into the parts a WebSocket handshake needs, or into an error text.
 * `parse_ws_url` works from front to back: it trims the text, takes the scheme, cuts out the
 * authority, then settles port, host, path and query. The scheme steers the later steps, since
 * special schemes get lower-cased hosts, IPv4 detection and backslashes read as slashes.
 * `parse_host` passes numeric hosts on to the IPv4 and IPv6 parsers, which rebuild one canonical
 * text from the numbers. The helpers keep no state between calls.
 */
#include "link/ws_url.hpp"

#include <array>
#include <optional>
#include <vector>

namespace mabrint::link {
namespace {

// These tests and `lower` know ASCII only and ignore the locale, so bytes from 0x80 up are neither
// letters nor changed.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Zero means "no default". `parse_ws_url` uses the result both to drop a redundant port and to
// fill in a missing one, so an entry here also changes the Host text.
std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "ws" || scheme == "http") return 80;
    if (scheme == "wss" || scheme == "https") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

// A special scheme may omit the slashes before its host, and has that host checked as a domain
// name. `file` belongs here although it has no default port.
bool is_special(std::string_view scheme) {
    return scheme == "ws" || scheme == "wss" || scheme == "http" || scheme == "https" || scheme == "ftp" ||
           scheme == "file";
}

// The byte must be unsigned: 0xC3 then splits into 12 and 3 and gives "%C3", where a negative char
// would index outside the table.
void percent_encode(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Returns -1 for anything but a hex digit, so callers can test and convert with the same function;
// readers of smaller radixes compare the result with their own limit.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Malformed or cut-off escapes are copied as they stand: "%41" becomes "A" but "%4" stays.
        // The percent sign left over then makes `parse_host` refuse the name.
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Bytes from 0x80 up are not listed, because `parse_host` deals with them itself: an error for
// special schemes, percent-encoding for the others.
bool is_forbidden_domain_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|': case '%':
        return true;
    default:
        return false;
    }
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // Only a bare "0x" gets here and counts as zero; a lone "0" is too short for either prefix and
    // is read as decimal.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : part) {
        const int d = hex_value(c);
        // A digit outside the radix voids the whole part, so "08" has no value, being octal.
        if (d < 0 || d >= radix) return std::nullopt;
        // The bound checked after each step keeps `value` below about 2^40, so the next
        // multiplication by at most 16 cannot wrap, however long the part is.
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid address
    }
    return value;
}

// Gives one part more than there are separators, so the result is never empty and callers may use
// `back()` at once. The parts are views into `s` and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

// Decides by the last label alone, ignoring one trailing dot. "a.7" therefore counts as numeric
// and then fails in `parse_ipv4`, instead of being looked up as a name.
bool ends_in_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return make_error("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = ipv4_number(part);
        if (!n) return make_error("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return make_error("invalid IPv4 address");
    }
    // The last part fills all the bytes the earlier ones leave: with four parts it must be below
    // 256, with two below 2^24, with one below 2^32.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return make_error("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    // Earlier parts take the bytes from the top down. "127.1" gives 1 + (127 << 24), which prints
    // as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
           std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

// Returns the canonical text (compressed longest zero run, lower-case hex).
Result<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> pieces{};
    // `index` is the next piece to fill; `compress` is the index just after the piece that "::"
    // stands for, or -1 while no "::" has been seen.
    int index = 0;
    int compress = -1;
    std::size_t i = 0;
    const auto bad = [] { return make_error("invalid IPv6 address"); };
    if (i < in.size() && in[i] == ':') {
        if (in.size() < 2 || in[1] != ':') return bad();
        i += 2;
        compress = ++index;
    }
    while (i < in.size()) {
        if (index == 8) return bad();
        if (in[i] == ':') {
            // A second "::" would leave the length of both gaps open, so it is refused.
            if (compress != -1) return bad();
            ++i;
            compress = ++index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && i < in.size() && hex_value(in[i]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[i]));
            ++i;
            ++length;
        }
        if (i < in.size() && in[i] == '.') {
            // Embedded IPv4 in the last two pieces.
            if (length == 0 || index > 6) return bad();
            // The digits were just read as hexadecimal; stepping back lets the loop below read
            // them again as decimal.
            i -= length;
            int seen = 0;
            while (i < in.size()) {
                int part = -1;
                if (seen > 0) {
                    if (in[i] == '.' && seen < 4) {
                        ++i;
                    } else {
                        return bad();
                    }
                }
                if (i >= in.size() || !is_digit(in[i])) return bad();
                while (i < in.size() && is_digit(in[i])) {
                    const int d = in[i] - '0';
                    if (part == -1) {
                        part = d;
                    } else if (part == 0) {
                        // A zero followed by another digit is refused, so "01" cannot be taken for
                        // octal.
                        return bad();
                    } else {
                        part = part * 10 + d;
                    }
                    if (part > 255) return bad();
                    ++i;
                }
                // Two decimal parts share one 16-bit piece: 192 and then 168 give 192 * 256 + 168,
                // or 0xC0A8. That is why `index` moves on only after the second and fourth part.
                pieces[static_cast<std::size_t>(index)] =
                    static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(index)] * 0x100 + part);
                ++seen;
                if (seen == 2 || seen == 4) ++index;
            }
            if (seen != 4) return bad();
            break;
        }
        if (i < in.size() && in[i] == ':') {
            ++i;
            // A single colon at the end is an error, while "1::" passes because its second colon
            // is still unread here and opens the gap on the next round.
            if (i >= in.size()) return bad();
        } else if (i < in.size()) {
            return bad();
        }
        pieces[static_cast<std::size_t>(index++)] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Pieces read after the gap move to the end, leaving zeros in between. For "1::2", `index`
        // is 3 and `compress` is 2, so one swap brings the 2 from piece 2 to piece 7.
        int swaps = index - compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[static_cast<std::size_t>(index)], pieces[static_cast<std::size_t>(compress + swaps - 1)]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        // Without a gap, all eight pieces must be written out.
        return bad();
    }
    // Serialise: compress the first longest run of two or more zero pieces.
    int best_start = -1, best_len = 1;
    for (int s = 0; s < 8;) {
        if (pieces[static_cast<std::size_t>(s)] != 0) {
            ++s;
            continue;
        }
        int e = s;
        while (e < 8 && pieces[static_cast<std::size_t>(e)] == 0) ++e;
        if (e - s > best_len) {
            best_start = s;
            best_len = e - s;
        }
        s = e;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int p = 0; p < 8; ++p) {
        if (p == best_start) {
            // A piece before the run has already written its colon, so one more completes the
            // "::"; at the very start both are needed.
            out += p == 0 ? "::" : ":";
            // The loop's own increment skips the last zero of the run.
            p += best_len - 1;
            continue;
        }
        std::uint16_t v = pieces[static_cast<std::size_t>(p)];
        std::string digits;
        // The body runs at least once, so a zero piece outside the run still prints "0".
        do {
            digits.insert(digits.begin(), hex[v & 15]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        out += digits;
        if (p != 7) out += ':';
    }
    return out;
}

// Brackets mean IPv6 under any scheme. Otherwise a non-special host keeps its case and escapes,
// while a special one is decoded, lower-cased, checked and, if it ends in a number, rewritten as
// IPv4.
Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return make_error("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return v6;
        return '[' + v6.value() + ']';
    }
    if (!special) {
        std::string out;
        for (const char c : input) {
            const auto u = static_cast<unsigned char>(c);
            if (u != '%' && is_forbidden_domain_char(u)) return make_error("invalid domain character");
            if (u < 0x21 || u > 0x7E) {
                percent_encode(out, u);
            } else {
                out += c;
            }
        }
        return out;
    }
    // Decoding comes before the checks, so an escaped delimiter such as "%2F" is caught as a slash
    // and "%41" ends up as "a".
    const std::string decoded = percent_decode(input);
    std::string domain;
    for (const char c : decoded) {
        // International names would need IDNA mapping; the servers are
        // addressed by IP or ASCII names.
        if (static_cast<unsigned char>(c) >= 0x80) return make_error("invalid international domain name");
        domain += lower(c);
    }
    if (domain.empty()) return make_error("empty host");
    for (const char c : domain) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return make_error("invalid domain character");
    }
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// The percent sign is in neither this set nor the query set, so escapes already in the URL are not
// encoded twice.
bool in_path_set(unsigned char c) {
    return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}';
}

bool in_query_set(unsigned char c, bool special) {
    return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || (special && c == '\'');
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Six characters is the longest form, "%2e%2e"; the length test spares longer segments the
// lower-cased copy.
bool is_double_dot(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    std::string l;
    for (const char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string parse_path(std::string_view in, bool special) {
    // The parts made below are views into this copy, so it must live as long as they do, and its
    // backslashes must be replaced before the split.
    std::string path_text(in);
    if (special) {
        for (char& c : path_text) {
            if (c == '\\') c = '/';
        }
    }
    std::vector<std::string> segments;
    const auto parts = split(path_text, '/');
    // parts[0] is what precedes the first slash: empty for an absolute path.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto seg = parts[i];
        const bool last = i + 1 == parts.size();
        if (is_double_dot(seg)) {
            // Going up from the root has no effect. "/a/../b" drops "a" and gives "/b".
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end leaves an empty segment to keep the trailing slash:
            // "/a/b/.." becomes "/a/".
            if (last) segments.emplace_back();
        } else if (is_single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            for (const char c : seg) {
                if (in_path_set(static_cast<unsigned char>(c))) {
                    percent_encode(encoded, static_cast<unsigned char>(c));
                } else {
                    encoded += c;
                }
            }
            segments.push_back(std::move(encoded));
        }
    }
    std::string out;
    for (const auto& s : segments) out += '/' + s;
    return out.empty() ? "/" : out;
}

}  // namespace

std::string WsUrl::host_header() const { return has_port ? host + ':' + std::to_string(port) : host; }

Result<WsUrl> parse_ws_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (const char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }
    if (input.size() > 0xFFFFFFFFull) return make_error("URLs more than 4 GB are not supported");

    std::size_t colon = std::string::npos;
    if (!input.empty() && is_alpha(input[0])) {
        // The scheme must start with a letter and run unbroken to its colon; any other character
        // ends the search and the text counts as relative.
        for (std::size_t i = 1; i < input.size(); ++i) {
            const char c = input[i];
            if (c == ':') {
                colon = i;
                break;
            }
            if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) break;
        }
    }
    if (colon == std::string::npos) return make_error("relative URL without a base");

    WsUrl url;
    for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(input[i]);
    const bool special = is_special(url.scheme);
    std::string_view rest = std::string_view(input).substr(colon + 1);

    if (special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
    } else {
        // No authority: nothing a WebSocket client could connect to.
        url.target = std::string(rest);
        return url;
    }

    const auto authority_end = rest.find_first_of(special ? "/\\?#" : "/?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

    // User information is dropped, up to the last "@" because it may contain one itself. This must
    // precede the port search, since a password may follow a colon.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host_text = authority;
    std::string_view port_text;
    bool port_given = false;
    {
        const auto bracket = authority.rfind(']');
        const auto port_colon = authority.rfind(':');
        // Only a colon after the closing bracket starts a port: "[::1]:8080" has one, while the
        // last colon of "[::1]" belongs to the address.
        if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
            host_text = authority.substr(0, port_colon);
            port_text = authority.substr(port_colon + 1);
            port_given = true;
        }
    }
    if (host_text.empty() && (special && url.scheme != "file")) return make_error("empty host");
    if (port_given && !port_text.empty()) {
        if (port_text.find_first_not_of("0123456789") != std::string_view::npos) {
            return make_error("invalid port number");
        }
        std::uint32_t value = 0;
        for (const char c : port_text) {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Checking after each digit keeps the sum far from overflow, whatever the length, and
            // still allows leading zeros.
            if (value > 65535) return make_error("invalid port number");
        }
        if (value != default_port(url.scheme)) {
            url.has_port = true;
            url.port = static_cast<std::uint16_t>(value);
        }
    }
    if (!host_text.empty()) {
        auto host = parse_host(host_text, special);
        if (!host) return make_error(host.error());
        url.host = std::move(host.value());
    }
    if (!url.has_port) url.port = default_port(url.scheme);
    url.resolve_host = url.host;
    if (url.resolve_host.size() >= 2 && url.resolve_host.front() == '[') {
        url.resolve_host = url.resolve_host.substr(1, url.resolve_host.size() - 2);
    }

    // The fragment goes first, so a question mark inside it is not taken for the start of a query.
    const auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const auto query = rest.find('?');
    url.target = parse_path(rest.substr(0, query), special);
    if (query != std::string_view::npos) {
        url.target += '?';
        for (const char c : rest.substr(query + 1)) {
            if (in_query_set(static_cast<unsigned char>(c), special)) {
                percent_encode(url.target, static_cast<unsigned char>(c));
            } else {
                url.target += c;
            }
        }
    }
    return url;
}

}  // namespace mabrint::link
