#pragma once
// Network identity: the interface records, the MAC choice and the parsing of
// a "host:port" target. Pure; the machine sources live in linux/.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace mabrint::host {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

struct Ipv4Entry {
    Ipv4Address address{};
    std::uint8_t prefix = 0;
};

struct Ipv6Entry {
    Ipv6Address address{};
    std::uint8_t prefix = 0;
};

// Interface flag bits.
inline constexpr std::uint32_t interface_up = 0x01;
inline constexpr std::uint32_t interface_broadcast = 0x02;
inline constexpr std::uint32_t interface_loopback = 0x04;
inline constexpr std::uint32_t interface_point_to_point = 0x08;
inline constexpr std::uint32_t interface_multicast = 0x10;

struct NetworkInterface {
    std::uint32_t index = 0;
    std::string name;
    std::array<std::uint8_t, 6> mac{};  // all zero when the link has no hardware address
    std::vector<Ipv4Entry> ipv4;
    std::vector<Ipv6Entry> ipv6;
    std::vector<std::uint32_t> ipv6_scope_ids;
    std::uint32_t flags = 0;
    std::uint8_t oper_state = 0;  // 0 unknown, 1 not present, 2 down, 3 lower layer down, 4 testing, 5 dormant, 6 up
    std::uint32_t mtu = 0;
    bool is_default = false;
};

// One address of an interface as the system lists it.
struct InterfaceAddress {
    std::string name;  // an IPv4 label such as "eth0:1" belongs to "eth0"
    IpAddress address;
    std::uint8_t prefix = 0;
    std::uint32_t scope_id = 0;
};

std::string ipv4_text(const Ipv4Address& address);
std::string mac_text(const NetworkInterface& interface);
bool is_virtual_adapter(std::string_view name);
bool is_valid_mac(std::string_view mac);

// The MAC text of the adapter holding `ip` (compared as dotted-decimal text,
// byte for byte), else of the first adapter with an IPv4 address; virtual
// adapters and invalid MACs are passed over; "NA" when none qualifies.
std::string mac_address_from_interfaces(const std::vector<NetworkInterface>& interfaces, std::string_view ip);

// Adds each address to the interface of its name, in list order, and marks
// the interface holding `default_address`.
void attach_addresses(std::vector<NetworkInterface>& interfaces, const std::vector<InterfaceAddress>& addresses,
                      const IpAddress& default_address);

std::uint8_t oper_state_from_text(std::string_view operstate);
std::uint32_t flags_from_link_flags(std::uint32_t link_flags);

// A target for the local-address query: a numeric socket address, or a host
// to resolve with its port.
struct NumericTarget {
    IpAddress address;
    std::uint16_t port = 0;
};
struct HostTarget {
    std::string host;
    std::uint16_t port = 0;
};
using SocketTarget = std::variant<NumericTarget, HostTarget>;

// Fails with "invalid socket address" (no colon) or "invalid port value".
Result<SocketTarget> parse_socket_target(std::string_view target);

}  // namespace mabrint::host
