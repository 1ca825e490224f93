#pragma once
// One identity for every window and instance: the program class and
// application id, plus a desktop entry whose "new window" action starts
// another instance (the desktop's counterpart of a taskbar jump list).
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace mabrint::shell {

inline constexpr const char* kAppUserModelId = "Mabrint.Mabrint";

// The desktop entry text for the executable at `exe`.
std::string desktop_entry_text(const std::string& exe, const std::string& product_name);
// Writes $XDG_DATA_HOME/applications/<identifier>.desktop (replacing an older one).
Status setup_jump_list(const std::string& identifier, const std::string& product_name);

}  // namespace mabrint::shell
