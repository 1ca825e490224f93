/*
 * Reads a file to its end rather than by its reported size, which is zero for many /proc files.
 */
#include <fstream>
#include <sstream>

#include "host/linux/sources.hpp"

namespace mabrint::host::linux_host {

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

}  // namespace mabrint::host::linux_host
