#pragma once
// The trading-server link's commands (ws_*) and the broker-configuration request.
namespace mabrint::commands {

class CommandTable;

void register_link_commands(CommandTable& table);

}  // namespace mabrint::commands
