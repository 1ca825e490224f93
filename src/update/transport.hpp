#pragma once
// HTTP(S) GET for the updater over libcurl. Certificate and host-name checks
// are always on; an extra trusted CA file may be added to the system roots.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace mabrint::update {

struct TransportOptions {
    std::optional<std::chrono::milliseconds> timeout;  // whole request; none: no limit of its own
    std::optional<std::string> ca_file;                // PEM, trusted beside the system roots
    bool allow_http = false;                            // plain http as well as https (redirects too)
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Told about the body as it arrives (on the calling thread).
struct BodyObserver {
    // Once, before the first chunk (or at the end for an empty body);
    // the announced length, when the server gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> chunk;
};

// Blocking. Fails with the transfer's error text; any status is an answer.
Result<HttpResponse> http_get(const std::string& url, const TransportOptions& options,
                              const BodyObserver* observer = nullptr);

}  // namespace mabrint::update
