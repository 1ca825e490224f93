#pragma once
// Host-information and file commands.
namespace mabrint::commands {

class CommandTable;

void register_host_commands(CommandTable& table);

}  // namespace mabrint::commands
