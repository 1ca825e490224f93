#pragma once
// The key-value and trade-record commands over the shared Database.
namespace mabrint::commands {

class CommandTable;

void register_store_commands(CommandTable& table);

}  // namespace mabrint::commands
