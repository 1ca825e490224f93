// Adapters from sysfs and getifaddrs; local addresses from connected UDP sockets.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "host/linux/sources.hpp"
#include "host/os_error.hpp"

namespace mabrint::host::linux_host {
namespace fs = std::filesystem;

namespace {

// An unreadable file gives nothing, while a file of only blanks and line feeds gives an empty
// text; number_attribute turns both into nothing.
std::optional<std::string> attribute(const fs::path& path) {
    auto content = read_small_file(path.string());
    if (!content) return std::nullopt;
    while (!content->empty() && (content->back() == '\n' || content->back() == ' ')) content->pop_back();
    return content;
}

// Parses strictly: the whole attribute must be one number that fits T, or the result is empty and
// the caller picks the default.
template <class T>
std::optional<T> number_attribute(const fs::path& path, int base = 10) {
    auto text = attribute(path);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    // from_chars does not accept a 0x prefix, so "0x1003" is cut to "1003" and read as 4099.
    if (base == 16 && (digits.starts_with("0x") || digits.starts_with("0X"))) digits.remove_prefix(2);
    T value{};
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The end check refuses a number with anything after it, such as "12ab" in base 10; ec covers
    // empty text and values out of range.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "aa:bb:cc:dd:ee:ff"; longer hardware addresses keep their first six bytes,
// shorter or missing ones leave zeros.
std::array<std::uint8_t, 6> parse_hardware_address(std::string_view text) {
    std::array<std::uint8_t, 6> mac{};
    std::size_t i = 0;
    // Each step covers two digits and one separator, which is not checked: "aa:bb" is read at 0
    // and 3, then the loop ends because no full pair is left.
    for (std::size_t pos = 0; i < mac.size() && pos + 2 <= text.size(); pos += 3, ++i) {
        unsigned byte = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + pos + 2, byte, 16);
        // One unreadable pair discards the whole address, so the result is all zeros and never a
        // mix of real and missing bytes.
        if (ec != std::errc() || ptr != text.data() + pos + 2) return {};
        mac[i] = static_cast<std::uint8_t>(byte);
    }
    return mac;
}

std::uint8_t prefix_of(const void* mask, std::size_t length) {
    if (!mask) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(mask);
    unsigned bits = 0;
    for (std::size_t i = 0; i < length; ++i) bits += std::popcount(static_cast<unsigned>(bytes[i]));
    return static_cast<std::uint8_t>(bits);
}

// Owns one UDP descriptor and closes it on every way out of a function. Copying is barred because
// two owners would close the same number twice. Creation can fail, so callers check fd() before
// using it.
class Socket {
public:
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    explicit Socket(int family) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Fills storage large enough for either family and reports through length how much of it is in
// use; bind and connect need that pair together. The rest stays zero, the IPv6 scope included.
// Address bytes are already in network order, so only the port is converted.
sockaddr_storage socket_address(const IpAddress& address, std::uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        std::memcpy(&sin->sin_addr, v4->data(), 4);
        length = sizeof(sockaddr_in);
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        std::memcpy(&sin6->sin6_addr, std::get<Ipv6Address>(address).data(), 16);
        length = sizeof(sockaddr_in6);
    }
    return storage;
}

// Local address of a UDP socket bound to the unspecified address of `family`
// and connected to `peer`; nothing is sent.
std::optional<IpAddress> local_address_towards(int family, const IpAddress& peer) {
    // Connecting a UDP socket makes the kernel choose a route and with it the source address,
    // which getsockname then reads. The peer must be of the given family. Any failing step, such
    // as no route, gives nothing.
    Socket socket(family);
    if (socket.fd() < 0) return std::nullopt;
    socklen_t length = 0;
    // Port 0 leaves the choice of the local port to the kernel.
    const sockaddr_storage any = socket_address(
        family == AF_INET ? IpAddress{Ipv4Address{}} : IpAddress{Ipv6Address{}}, 0, length);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), length) != 0) return std::nullopt;
    // This overwrites length with the peer's size, so bind must be done with it by now.
    const sockaddr_storage to = socket_address(peer, 1, length);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), length) != 0) return std::nullopt;
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return std::nullopt;
    // The family in the returned storage tells which address layout to read.
    if (local.ss_family == AF_INET) {
        Ipv4Address v4{};
        std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, 4);
        return v4;
    }
    Ipv6Address v6{};
    std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr, 16);
    return v6;
}

}  // namespace

// Only a readable ifindex is required. Other attributes fall back one by one: a zero hardware
// address, an MTU of 0, flags of 0 and an empty state text. A missing folder gives an empty list.
std::vector<NetworkInterface> sysfs_interfaces(const std::string& sys_root) {
    std::vector<NetworkInterface> interfaces;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(sys_root) / "class" / "net", ec)) {
        const fs::path dir = entry.path();
        const auto index = number_attribute<std::uint32_t>(dir / "ifindex");
        if (!index) continue;  // not a network device (bonding_masters, for one)
        NetworkInterface interface;
        interface.index = *index;
        interface.name = dir.filename();
        if (const auto address = attribute(dir / "address")) interface.mac = parse_hardware_address(*address);
        interface.mtu = number_attribute<std::uint32_t>(dir / "mtu").value_or(0);
        interface.oper_state = oper_state_from_text(attribute(dir / "operstate").value_or(""));
        interface.flags = flags_from_link_flags(number_attribute<std::uint32_t>(dir / "flags", 16).value_or(0));
        interfaces.push_back(std::move(interface));
    }
    // Directory order is unspecified; sorting by index gives callers a repeatable order.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
    return interfaces;
}

// The system's list has one entry per address, so an interface with several addresses appears
// several times under the same name. When the call fails there is no list to free and the result
// is empty.
std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Interfaces without an address can be listed with a null ifa_addr.
        if (!entry->ifa_addr || !entry->ifa_name) continue;
        InterfaceAddress address;
        address.name = entry->ifa_name;
        if (entry->ifa_addr->sa_family == AF_INET) {
            Ipv4Address v4{};
            std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
            address.address = v4;
            address.prefix = entry->ifa_netmask
                                 ? prefix_of(&reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr, 4)
                                 : 0;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            Ipv6Address v6{};
            std::memcpy(v6.data(), &sin6->sin6_addr, 16);
            address.address = v6;
            // Link-local IPv6 addresses are unique only within one link; the scope id says which.
            address.scope_id = sin6->sin6_scope_id;
            address.prefix = entry->ifa_netmask
                                 ? prefix_of(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask)->sin6_addr, 16)
                                 : 0;
        } else {
            // Other families, such as the link-layer entries Linux adds, are left out; hardware
            // addresses come from sysfs instead.
            continue;
        }
        addresses.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return addresses;
}

std::optional<IpAddress> default_local_address() {
    // Private and unique-local destinations that serve only to pick the route.
    if (auto v4 = local_address_towards(AF_INET, Ipv4Address{10, 254, 254, 254})) return v4;
    Ipv6Address unique_local;
    // Filling first and then setting the first byte gives fdff:ffff and so on, which lies in the
    // unique-local range fd00::/8.
    unique_local.fill(0xFF);
    unique_local[0] = 0xFD;
    return local_address_towards(AF_INET6, unique_local);
}

std::vector<NetworkInterface> list_interfaces(const std::string& sys_root) {
    auto interfaces = sysfs_interfaces(sys_root);
    attach_addresses(interfaces, interface_addresses(),
                     default_local_address().value_or(IpAddress{Ipv4Address{127, 0, 0, 1}}));
    return interfaces;
}

namespace {

Result<std::vector<IpAddress>> resolve(const HostTarget& target) {
    // The resolver would read a name cut short at the first NUL.
    if (target.host.find('\0') != std::string::npos) return make_error("data provided contains a nul byte");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(target.host.c_str(), nullptr, &hints, &list);
    // For EAI_SYSTEM the real cause is in errno, which has to be read before another call changes
    // it. Other codes have their own texts.
    if (rc == EAI_SYSTEM) return os_error(errno);
    if (rc != 0) return make_error(std::string(::gai_strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    std::vector<IpAddress> addresses;
    // No service was passed, so the entries carry no port; local_ip_for_target adds the target's
    // own.
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            Ipv4Address v4{};
            std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
            addresses.emplace_back(v4);
        } else if (entry->ai_family == AF_INET6) {
            Ipv6Address v6{};
            std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
            addresses.emplace_back(v6);
        }
    }
    ::freeaddrinfo(list);
    return addresses;
}

}  // namespace

// A numeric target skips the resolver; a name may yield several peers, which are tried in order
// until one connects. The answer is the source address the kernel picked for that peer.
Result<std::string> local_ip_for_target(std::string_view target_text) {
    auto target = parse_socket_target(target_text);
    if (!target) return make_error(target.error());

    std::vector<IpAddress> peers;
    std::uint16_t port = 0;
    if (const auto* numeric = std::get_if<NumericTarget>(&*target)) {
        peers.push_back(numeric->address);
        port = numeric->port;
    } else {
        const auto& host = std::get<HostTarget>(*target);
        auto resolved = resolve(host);
        if (!resolved) return make_error(resolved.error());
        peers = std::move(*resolved);
        port = host.port;
    }

    // The socket is IPv4 only, so connecting to an IPv6 peer fails and the loop moves on to the
    // next one.
    Socket socket(AF_INET);
    if (socket.fd() < 0) return os_error(errno);
    socklen_t length = 0;
    const sockaddr_storage any = socket_address(Ipv4Address{}, 0, length);
    // The error is built from errno before the Socket destructor runs, so its close cannot change
    // the code reported.
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), length) != 0) return os_error(errno);

    // This comes after bind, so a socket failure is reported ahead of an empty address list.
    if (peers.empty()) return make_error("could not resolve to any addresses");
    int last_error = 0;
    bool connected = false;
    for (const auto& peer : peers) {
        const sockaddr_storage to = socket_address(peer, port, length);
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), length) == 0) {
            connected = true;
            break;
        }
        // Kept because later calls may change errno. When no peer connects, the caller sees the
        // reason the last one failed.
        last_error = errno;
    }
    if (!connected) return os_error(last_error);

    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return os_error(errno);
    Ipv4Address v4{};
    std::memcpy(v4.data(), &local.sin_addr, 4);
    return ipv4_text(v4);
}

}  // namespace mabrint::host::linux_host
