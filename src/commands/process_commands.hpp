#pragma once
#include "commands/command_table.hpp"

namespace mabrint::commands {

// Readiness flags and process commands: check_db_ready, set_login_ready,
// check_login_ready, open_new_window, close_app.
void register_process_commands(CommandTable& table);

}  // namespace mabrint::commands
