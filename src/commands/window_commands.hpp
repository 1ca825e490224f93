#pragma once
#include "commands/command_table.hpp"

namespace mabrint::commands {

// show_main_window, show_window, hide_window, focus_window,
// set_window_focusable, set_enabled_window, create_window,
// restore_primary_window, set_window_size_and_zoom, reopen_window_by_label.
void register_window_commands(CommandTable& table);

}  // namespace mabrint::commands
