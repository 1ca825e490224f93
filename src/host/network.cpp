/*
 * Works on interface records and target text supplied by the caller. attach_addresses fills the
 * address lists of records that already carry names, and mac_address_from_interfaces reads such
 * lists to choose a MAC, with a name filter and a MAC filter deciding which adapters count. Two
 * converters turn link state text and link flag bits into the codes the records store. Separately,
 * parse_socket_target reads a target as a numeric address first and falls back to a host name with
 * a port.
 */
#include "host/network.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace mabrint::host {

std::string ipv4_text(const Ipv4Address& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string mac_text(const NetworkInterface& interface) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : interface.mac) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// Looks for each word anywhere in the lower-cased name, so "Docker0" and "br-12ab" match while
// "eth0" does not. A short word added here also catches longer names that contain it.
bool is_virtual_adapter(std::string_view name) {
    static constexpr std::string_view words[] = {
        "virtual", "vmware", "vmnet",    "vbox",      "docker",    "veth",     "br-",   "virbr",     "wsl",
        "loopback", "tunnel", "tun",     "tap",       "utun",      "tailscale", "wireguard", "zerotier", "nordlynx"};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

bool is_valid_mac(std::string_view mac) {
    if (mac.empty() || mac == "000000000000" || mac == "FFFFFFFFFFFF") return false;
    unsigned first = 0;
    const auto [ptr, ec] = std::from_chars(mac.data(), mac.data() + std::min<std::size_t>(2, mac.size()), first, 16);
    if (ec != std::errc() || ptr != mac.data() + std::min<std::size_t>(2, mac.size())) return false;
    // The lowest bit of the first octet marks a group address, which cannot identify one adapter:
    // "01..." gives 1 and is refused, "02..." gives 2 and passes.
    return (first & 0x01) == 0;
}

std::string mac_address_from_interfaces(const std::vector<NetworkInterface>& interfaces, std::string_view ip) {
    for (const auto& interface : interfaces) {
        if (is_virtual_adapter(interface.name)) continue;
        for (const auto& entry : interface.ipv4) {
            if (ipv4_text(entry.address) != ip) continue;
            std::string mac = mac_text(interface);
            // A matching adapter with an unusable MAC does not end the search; later ones are
            // still tried before the looser pass below.
            if (is_valid_mac(mac)) return mac;
        }
    }
    for (const auto& interface : interfaces) {
        if (interface.ipv4.empty() || is_virtual_adapter(interface.name)) continue;
        std::string mac = mac_text(interface);
        if (is_valid_mac(mac)) return mac;
    }
    return "NA";
}

void attach_addresses(std::vector<NetworkInterface>& interfaces, const std::vector<InterfaceAddress>& addresses,
                      const IpAddress& default_address) {
    auto find = [&](const std::string& name) -> NetworkInterface* {
        for (auto& interface : interfaces)
            if (interface.name == name) return &interface;
        return nullptr;
    };
    for (const auto& entry : addresses) {
        NetworkInterface* owner = find(entry.name);
        if (!owner) {
            // The full name is tried first; only then is a label cut at its first colon, so
            // "eth0:1" is cut at index 4 and leaves "eth0".
            const std::size_t colon = entry.name.find(':');
            if (colon != std::string::npos) owner = find(entry.name.substr(0, colon));
        }
        if (!owner) continue;
        if (const auto* v4 = std::get_if<Ipv4Address>(&entry.address)) {
            if (entry.prefix <= 32) owner->ipv4.push_back({*v4, entry.prefix});
        } else if (entry.prefix <= 128) {
            owner->ipv6.push_back({std::get<Ipv6Address>(entry.address), entry.prefix});
            // Pushed together with the address, so that equal indexes in the two IPv6 lists
            // describe the same entry.
            owner->ipv6_scope_ids.push_back(entry.scope_id);
        }
    }
    // Runs after all addresses are attached, because it searches the finished lists. The mark is
    // overwritten either way, and two interfaces holding the same default address both get it.
    for (auto& interface : interfaces) {
        if (const auto* v6 = std::get_if<Ipv6Address>(&default_address))
            interface.is_default = std::any_of(interface.ipv6.begin(), interface.ipv6.end(),
                                               [&](const Ipv6Entry& e) { return e.address == *v6; });
        else
            interface.is_default = std::any_of(interface.ipv4.begin(), interface.ipv4.end(), [&](const Ipv4Entry& e) {
                return e.address == std::get<Ipv4Address>(default_address);
            });
    }
}

std::uint8_t oper_state_from_text(std::string_view operstate) {
    static constexpr std::string_view states[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                                  "testing", "dormant",    "up"};
    // The index is the returned code, so the order of the table must match the numbering of
    // oper_state: "down" gives 2, "up" gives 6. Unlisted text gives 0, the same as "unknown".
    for (std::uint8_t i = 0; i < std::size(states); ++i)
        if (operstate == states[i]) return i;
    return 0;
}

// The system's bit positions differ from the record's, so each bit is translated: on Linux, up
// plus loopback is 0x09 and becomes 0x05. Other bits are dropped.
std::uint32_t flags_from_link_flags(std::uint32_t link_flags) {
    std::uint32_t flags = 0;
    if (link_flags & IFF_UP) flags |= interface_up;
    if (link_flags & IFF_BROADCAST) flags |= interface_broadcast;
    if (link_flags & IFF_LOOPBACK) flags |= interface_loopback;
    if (link_flags & IFF_POINTOPOINT) flags |= interface_point_to_point;
    if (link_flags & IFF_MULTICAST) flags |= interface_multicast;
    return flags;
}

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "65536" parses but fails the range test; a number too big for unsigned fails through ec.
    if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<NumericTarget> parse_numeric(std::string_view target) {
    // inet_pton reads a C string, so a NUL would hide whatever follows it in the host.
    if (target.find('\0') != std::string_view::npos) return std::nullopt;
    if (target.starts_with('[')) {
        // In "[::1]:80" the match is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
        const std::size_t close = target.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        const std::string host(target.substr(1, close - 1));
        const auto port = parse_port(target.substr(close + 2));
        Ipv6Address v6{};
        if (!port || inet_pton(AF_INET6, host.c_str(), v6.data()) != 1) return std::nullopt;
        return NumericTarget{v6, *port};
    }
    const std::size_t colon = target.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string host(target.substr(0, colon));
    const auto port = parse_port(target.substr(colon + 1));
    Ipv4Address v4{};
    if (!port || inet_pton(AF_INET, host.c_str(), v4.data()) != 1) return std::nullopt;
    return NumericTarget{v4, *port};
}

}  // namespace

Result<SocketTarget> parse_socket_target(std::string_view target) {
    // A failed numeric reading is not yet an error: "example.com:80" becomes a host target here,
    // while "[::1]:99999" fails again below on its port.
    if (auto numeric = parse_numeric(target)) return SocketTarget{*numeric};
    const std::size_t colon = target.rfind(':');
    if (colon == std::string_view::npos) return make_error("invalid socket address");
    const auto port = parse_port(target.substr(colon + 1));
    if (!port) return make_error("invalid port value");
    return SocketTarget{HostTarget{std::string(target.substr(0, colon)), *port}};
}

}  // namespace mabrint::host
