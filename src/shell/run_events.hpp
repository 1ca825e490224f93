#pragma once
#include <string>

#include "desktop/app.hpp"

namespace mabrint::shell {

// A close request never closes a window; the label decides what happens instead.
void on_close_requested(desktop::App& app, const std::string& label);

}  // namespace mabrint::shell
