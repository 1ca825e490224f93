#include "host/os_error.hpp"

#include <cstring>

namespace mabrint::host {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in buffer.
    std::string message = strerror_r(code, buffer, sizeof buffer);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '\t'))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace mabrint::host
