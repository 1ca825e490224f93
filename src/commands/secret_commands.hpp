#pragma once
#include "commands/command_table.hpp"

namespace mabrint::commands {

// secret_seal {plain} -> token, secret_open {sealed} -> plain text.
void register_secret_commands(CommandTable& table);

}  // namespace mabrint::commands
