#pragma once
// The part of the WHATWG URL parser that the link needs: absolute URLs with an
// authority, normalised the way browsers do before the handshake is addressed.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mabrint::link {

struct WsUrl {
    std::string scheme;        // lower case
    std::string host;          // as serialised: lower case, IPv4 in dotted decimal, IPv6 in brackets
    std::string resolve_host;  // what the resolver is given (IPv6 without brackets)
    bool has_port = false;     // an explicit port other than the scheme's default
    std::uint16_t port = 0;    // the port to connect to; 0 when the scheme has no default and none is given
    std::string target;        // path and query, what the request line carries
    std::string host_header() const;
};

// Errors are the parser's messages ("relative URL without a base", "invalid port number", ...).
Result<WsUrl> parse_ws_url(std::string_view input);

}  // namespace mabrint::link
