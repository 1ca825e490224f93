#pragma once
#include "commands/command_table.hpp"

namespace mabrint::commands {

// Readiness flags and process commands: check_db_ready, set_login_ready,
// check_login_ready, open_new_window, close_app.
void register_process_commands(CommandTable& table);

// Starts another instance of the running executable with no arguments and
// does not wait for it.
Status start_new_instance();

}  // namespace mabrint::commands
