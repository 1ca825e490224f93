/*
 * Exercises adapter listing, the choice of a MAC address, target parsing and the lookup of the
 * local address. Most tests run on hand-built adapters or on a fixture folder shaped like /sys, so
 * their results do not depend on the machine. Adapters are first listed, then joined with their
 * addresses, and the choice of a MAC works on that joined list. A few tests use the live system
 * and check only what holds on a Linux host with an ordinary loopback interface. The socket tests
 * cover both numeric targets and names that need the resolver.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "host/host_info.hpp"
#include "host/linux/sources.hpp"
#include "host/network.hpp"
#include "temp_dir.hpp"

using namespace mabrint::host;

namespace {

// Builds an adapter with only what the MAC choice looks at. The prefix is fixed at 24 because no
// test using this helper depends on it.
NetworkInterface adapter(std::string name, std::array<std::uint8_t, 6> mac, std::vector<Ipv4Address> addresses) {
    NetworkInterface n;
    n.name = std::move(name);
    n.mac = mac;
    for (const auto& a : addresses) n.ipv4.push_back({a, 24});
    return n;
}

TEST(HostNetwork, MacTextValidityAndVirtualNames) {
    NetworkInterface n;
    n.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    EXPECT_EQ(mac_text(n), "001A2B3C4D5E");

    struct MacCase {
        const char* mac;
        bool valid;
    };
    // The lowest bit of the first byte marks a group address: 01 and 33 have it set and are
    // refused, while 02 and FE have it clear and pass. A locally administered address such as
    // 02FC00000001 is therefore accepted.
    for (const auto& c : std::vector<MacCase>{{"", false},
                                             {"000000000000", false},
                                             {"FFFFFFFFFFFF", false},
                                             {"01005E000001", false},  // group address
                                             {"33FFFFFFFFFF", false},
                                             {"02FC00000001", true},
                                             {"001A2B3C4D5E", true},
                                             {"FEFFFFFFFFFF", true}})
        EXPECT_EQ(is_valid_mac(c.mac), c.valid) << c.mac;

    struct NameCase {
        const char* name;
        bool is_virtual;
    };
    // Names are compared without regard to case, as "Tailscale" and "vethA1B2" show. "lo" is not
    // virtual by its name; it is the all-zero MAC that keeps it from being chosen. The Windows
    // loopback name does count as virtual.
    for (const auto& c : std::vector<NameCase>{{"eth0", false},
                                              {"{4D36E972-E325-11CE-BFC1-08002BE10318}", false},
                                              {"enp3s0", false},
                                              {"lo", false},
                                              {"docker0", true},
                                              {"VirtualBox Host-Only", true},
                                              {"br-1a2b3c", true},
                                              {"vethA1B2", true},
                                              {"tun0", true},
                                              {"Tailscale", true},
                                              {"wg-NordLynx", true},
                                              {"Loopback Pseudo-Interface 1", true}})
        EXPECT_EQ(is_virtual_adapter(c.name), c.is_virtual) << c.name;
}

// An adapter that holds the requested address is preferred. If there is none, or if it is virtual
// or has an unusable MAC, the first adapter that has an IPv4 address, a valid MAC and a name that
// is not virtual is taken instead.
TEST(HostNetwork, MacChoicePrefersTheAdapterHoldingTheAddress) {
    const std::array<std::uint8_t, 6> mac_a{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::array<std::uint8_t, 6> mac_b{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    // The all-zero and the group address are both refused by is_valid_mac, so an adapter carrying
    // either one is skipped even when it holds the requested address.
    const std::array<std::uint8_t, 6> zero{};
    const std::array<std::uint8_t, 6> group{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const Ipv4Address a1{192, 168, 1, 10}, b1{10, 0, 0, 5};
    struct Case {
        const char* name;
        std::vector<NetworkInterface> interfaces;
        std::string ip;
        std::string mac;
    };
    // In the second case eth0 has no address and is passed over, so eth1 is the fallback although
    // it is not first in the list. In "nothing qualifies" veth1 drops out by its name and eth0 by
    // its zero MAC, which leaves "NA".
    const std::vector<Case> cases = {
        {"later adapter holding the ip wins",
         {adapter("eth0", mac_a, {a1}), adapter("eth1", mac_b, {b1})}, "10.0.0.5", "02AABBCCDDEE"},
        {"unknown ip falls back to the first adapter with an address",
         {adapter("eth0", mac_a, {}), adapter("eth1", mac_b, {b1}), adapter("eth2", mac_a, {a1})}, "1.2.3.4",
         "02AABBCCDDEE"},
        {"leading zeros never match",
         {adapter("eth0", mac_a, {a1}), adapter("eth1", mac_b, {Ipv4Address{192, 168, 1, 10}})}, "192.168.001.010",
         "001122334455"},
        {"blanks never match", {adapter("eth0", mac_a, {}), adapter("eth1", mac_b, {a1})}, " 192.168.1.10", "02AABBCCDDEE"},
        {"zero mac at the ip: fallback to another adapter",
         {adapter("eth0", zero, {a1}), adapter("eth1", mac_b, {b1})}, "192.168.1.10", "02AABBCCDDEE"},
        {"group mac at the ip: fallback", {adapter("eth0", group, {a1}), adapter("eth1", mac_b, {b1})}, "192.168.1.10",
         "02AABBCCDDEE"},
        {"virtual adapter holding the ip is passed over",
         {adapter("docker0", mac_b, {a1}), adapter("eth0", mac_a, {b1})}, "192.168.1.10", "001122334455"},
        {"adapters without IPv4 never chosen", {adapter("eth0", mac_a, {})}, "192.168.1.10", "NA"},
        {"nothing qualifies", {adapter("veth1", mac_a, {a1}), adapter("eth0", zero, {b1})}, "10.0.0.5", "NA"},
        {"empty list", {}, "10.0.0.5", "NA"},
    };
    for (const auto& c : cases) EXPECT_EQ(mac_address_from_interfaces(c.interfaces, c.ip), c.mac) << c.name;
}

TEST(HostNetwork, AddressesJoinTheirInterfaceAndMarkTheDefault) {
    std::vector<NetworkInterface> interfaces = {adapter("lo", {}, {}), adapter("eth0", {}, {})};
    // This is fe80::1, a link-local address. Such an address is only meaningful together with an
    // interface, so its row below carries scope id 2.
    Ipv6Address v6{};
    v6[0] = 0xfe;
    v6[1] = 0x80;
    v6[15] = 1;
    // Each row holds a label, an address, a prefix length and a scope id. The row for "gone0" has
    // to be dropped without creating an interface or landing on another one.
    const std::vector<InterfaceAddress> addresses = {
        {"lo", Ipv4Address{127, 0, 0, 1}, 8, 0},
        {"eth0", Ipv4Address{192, 0, 2, 2}, 24, 0},
        {"eth0:1", Ipv4Address{192, 0, 2, 3}, 24, 0},  // an alias label belongs to its device
        {"eth0", v6, 64, 2},
        {"gone0", Ipv4Address{10, 1, 1, 1}, 8, 0},  // no such interface
    };
    // The default address is the one listed under the alias "eth0:1", so eth0 is marked only if
    // the alias was joined to it first.
    attach_addresses(interfaces, addresses, Ipv4Address{192, 0, 2, 3});
    ASSERT_EQ(interfaces[1].ipv4.size(), 2u);
    EXPECT_EQ(ipv4_text(interfaces[1].ipv4[1].address), "192.0.2.3");
    ASSERT_EQ(interfaces[1].ipv6.size(), 1u);
    // Scope ids are kept in a list of their own beside ipv6, one entry per address, so both lists
    // have to grow together.
    EXPECT_EQ(interfaces[1].ipv6_scope_ids, std::vector<std::uint32_t>{2});
    EXPECT_TRUE(interfaces[1].is_default);
    EXPECT_FALSE(interfaces[0].is_default);
    EXPECT_EQ(interfaces[0].ipv4.size(), 1u);

    // No rows are added this time. eth0 still holds the IPv6 address from the first call, so the
    // same vector has to be used and the two calls have to stay in this order.
    attach_addresses(interfaces, {}, v6);
    EXPECT_TRUE(interfaces[1].is_default);
    EXPECT_FALSE(interfaces[0].is_default);
}

TEST(HostNetwork, SysfsInterfacesFromAFixtureFolder) {
    host_test::TempDir sys;
    // Writes the files the kernel offers for one device, each value ending in a line feed as in
    // the real folder. An empty address leaves that file out, which stands for a device without a
    // readable hardware address.
    auto device = [&](const std::string& name, const std::string& index, const std::string& address,
                      const std::string& operstate, const std::string& flags) {
        const std::string dir = "class/net/" + name + "/";
        sys.write(dir + "ifindex", index + "\n");
        if (!address.empty()) sys.write(dir + "address", address + "\n");
        sys.write(dir + "mtu", "1500\n");
        sys.write(dir + "operstate", operstate + "\n");
        sys.write(dir + "flags", flags + "\n");
    };
    // The devices are written out of index order on purpose: the expected list follows ifindex (1,
    // 3, 5, 7), not names or creation order.
    device("wlan0", "3", "02:fc:00:00:00:01", "up", "0x1003");
    device("lo", "1", "00:00:00:00:00:00", "unknown", "0x9");
    device("tun0", "7", "", "dormant", "0x1091");
    device("ib0", "5", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0c:54:b1", "lowerlayerdown", "0x1002");
    // bonding_masters is a plain file that sits among the device folders, so the listing has to
    // skip it.
    sys.write("class/net/bonding_masters", "\n");

    const auto interfaces = linux_host::sysfs_interfaces(sys.str());
    std::vector<std::string> names;
    for (const auto& n : interfaces) names.push_back(n.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "wlan0", "ib0", "tun0"}));
    EXPECT_EQ(mac_text(interfaces[1]), "02FC00000001");
    // The state word becomes its number in the kernel's operstate list: unknown 0, lowerlayerdown
    // 3, dormant 5, up 6.
    EXPECT_EQ(interfaces[1].oper_state, 6);
    // 0x1003 is 0x1 (up), 0x2 (broadcast) and 0x1000 (multicast).
    EXPECT_EQ(interfaces[1].flags, interface_up | interface_broadcast | interface_multicast);
    EXPECT_EQ(interfaces[1].mtu, 1500u);
    EXPECT_EQ(interfaces[0].flags, interface_up | interface_loopback);
    EXPECT_EQ(interfaces[0].oper_state, 0);
    EXPECT_EQ(mac_text(interfaces[2]), "80000208FE80");  // first six bytes of a longer hardware address
    EXPECT_EQ(interfaces[2].oper_state, 3);
    EXPECT_EQ(mac_text(interfaces[3]), "000000000000");  // no hardware address
    // 0x1091 also contains 0x80, the kernel's no-ARP flag. It does not appear in the result, so
    // the raw value is translated bit by bit and not copied.
    EXPECT_EQ(interfaces[3].flags, interface_up | interface_point_to_point | interface_multicast);
    EXPECT_EQ(interfaces[3].oper_state, 5);

    // An unreadable root gives an empty list, not a failure.
    EXPECT_TRUE(linux_host::sysfs_interfaces(sys.str() + "/missing").empty());
}

TEST(HostNetwork, LiveInterfacesCarryLoopbackAndNeverAnInvalidMac) {
    const auto interfaces = linux_host::list_interfaces("/sys");
    const auto lo = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& n) { return n.name == "lo"; });
    // Both ASSERTs have to come before the lines that read lo and its first address, which would
    // otherwise go through an end iterator or into an empty list.
    ASSERT_NE(lo, interfaces.end());
    ASSERT_FALSE(lo->ipv4.empty());
    EXPECT_EQ(ipv4_text(lo->ipv4[0].address), "127.0.0.1");
    EXPECT_EQ(lo->ipv4[0].prefix, 8);

    // The loopback address sits on an adapter with an all-zero MAC: never returned.
    const std::string mac = mac_address_for_ip("127.0.0.1");
    EXPECT_NE(mac, "000000000000");
    // "NA" is a proper result on a machine where no other adapter qualifies, such as a container
    // with only loopback.
    EXPECT_TRUE(mac == "NA" || (std::regex_match(mac, std::regex("[0-9A-F]{12}")) && is_valid_mac(mac))) << mac;
}

// A text without a colon is not a socket address at all; with one, a port that is empty, not a
// number or outside 0 to 65535 gets its own message. Port 0 is accepted. Parsing only sorts
// targets into numeric ones and names, so "example.invalid" parses without being looked up.
TEST(HostNetwork, TargetParsing) {
    struct Case {
        const char* target;
        std::string error;  // empty when it parses
        bool numeric;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {"192.168.1.10:7708", "", true, 7708},
        {"[::1]:80", "", true, 80},
        {"example.invalid:0", "", false, 0},
        {"192.168.001.010:80", "", false, 80},  // not a numeric address: goes to the resolver
        {"192.168.1.10", "invalid socket address", false, 0},
        {"", "invalid socket address", false, 0},
        {"192.168.1.10:abc", "invalid port value", false, 0},
        {"192.168.1.10:", "invalid port value", false, 0},
        {"192.168.1.10:65536", "invalid port value", false, 0},
        {"192.168.1.10:-1", "invalid port value", false, 0},
        {"[::1]:x", "invalid port value", false, 0},
    };
    for (const auto& c : cases) {
        auto parsed = parse_socket_target(c.target);
        // Error cases leave the loop turn here, because the checks below read the parsed value,
        // which exists only on success.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed.ok()) << c.target;
            EXPECT_EQ(parsed.error(), c.error) << c.target;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.target;
        EXPECT_EQ(std::holds_alternative<NumericTarget>(*parsed), c.numeric) << c.target;
        // One generic lambda serves both kinds of target, which works as long as each of them has
        // a member called port.
        const auto port = std::visit([](const auto& t) { return t.port; }, *parsed);
        EXPECT_EQ(port, c.port) << c.target;
    }
}

TEST(HostNetwork, LocalIpTowardsLoopbackSendsNothing) {
    // A UDP peer on loopback: the query must not send it anything.
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation, so the kernel picks a free one and
    // getsockname reads it back. A fixed port could clash with another program.
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // The numeric target and the name cover both ways to an address; "localhost" has to go through
    // the resolver first.
    for (const std::string& target : {"127.0.0.1:" + port, "localhost:" + port}) {
        auto ip = local_ip_for_target(target);
        ASSERT_TRUE(ip.ok()) << target << ": " << ip.error();
        EXPECT_EQ(*ip, "127.0.0.1") << target;
    }
    char byte = 0;
    // This has to run after both lookups. EAGAIN means the queue is empty, while any datagram sent
    // by them would make recv return 0 or more.
    EXPECT_EQ(::recv(peer, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(peer);
}

TEST(HostNetwork, LocalIpFailuresCarryTheErrorText) {
    struct Case {
        std::string target;
        // A regular expression that has to match the whole message. The system's wording may vary,
        // so for system errors only the ending with the number is fixed. The minus sign is allowed
        // because resolver codes are negative in glibc.
        std::string pattern;
    };
    // The last target needs its explicit length of 26: 9 bytes for "localhost", the NUL, 13 for
    // the rest of the name and 3 for ":80". Without it the string would end at the NUL and the
    // case would test a target with no port.
    const std::vector<Case> cases = {
        {"192.168.1.10", "invalid socket address"},
        {"", "invalid socket address"},
        {"192.168.1.10:abc", "invalid port value"},
        {"192.168.1.10:65536", "invalid port value"},
        {"[::1]:80", ".+ \\(os error [0-9]+\\)"},  // an IPv6 peer cannot be reached from the IPv4 socket
        {"no-such-host.invalid:80", ".+ \\(os error -?[0-9]+\\)"},
        {std::string("localhost\0.evil.example:80", 26), "data provided contains a nul byte"},
    };
    for (const auto& c : cases) {
        auto ip = local_ip_for_target(c.target);
        // *ip is evaluated only when this assertion fails, which is exactly when a value exists.
        ASSERT_FALSE(ip.ok()) << c.target << " gave " << *ip;
        EXPECT_TRUE(std::regex_match(ip.error(), std::regex(c.pattern))) << c.target << ": " << ip.error();
    }
}

}  // namespace
