#pragma once
#include <string>
#include <utility>
#include <vector>

namespace mabrint::desktop {

// One answer of the page scheme.
struct SchemeResponse {
    int status = 200;
    std::string mime;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace mabrint::desktop
