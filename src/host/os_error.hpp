#pragma once
// Operating-system failures reach the page as "{message} (os error {code})".
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mabrint::host {

std::string os_error_text(int code);
inline Error os_error(int code) { return make_error(os_error_text(code)); }

// A path or name with an embedded NUL would be cut short by the system call;
// such input is refused instead.
inline constexpr std::string_view nul_in_path_text = "strings passed to WinAPI cannot contain NULs";

}  // namespace mabrint::host
