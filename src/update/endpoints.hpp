#pragma once
// Update endpoint lists: absolute URLs, and the optional run-time override
// file `endpoints.json` in the application data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mabrint::update {

struct Url {
    std::string text;    // as given
    std::string scheme;  // lower case
};

// An absolute URL: a scheme, a colon and the rest; http and https also need
// "//" and a host (with an optional numeric port). Nothing else is accepted.
std::optional<Url> parse_absolute_url(std::string_view text);

// The URLs listed by `endpoints.json` in order, or nothing when the file is
// missing, unreadable, not UTF-8, not a JSON array of strings, empty, or
// holds no string that is an absolute URL; the caller then keeps its own list.
std::optional<std::vector<Url>> read_endpoints_file(const std::filesystem::path& path);

}  // namespace mabrint::update
