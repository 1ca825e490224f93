/*
 * Builds the command table by passing one fresh table through each group's register function.
 * Process and window commands are registered unconditionally; the other groups join only when
 * their build macro is nonzero, so without it their names stay unknown to the dispatcher and their
 * headers are not needed.
 */
#include "commands/dispatcher.hpp"
#include "commands/process_commands.hpp"
#include "commands/window_commands.hpp"
#if MABRINT_HAVE_STORE
#include "commands/secret_commands.hpp"
#include "commands/store_commands.hpp"
#endif
#if MABRINT_HAVE_LINK
#include "commands/link_commands.hpp"
#endif
#if MABRINT_HAVE_HOST
#include "commands/host_commands.hpp"
#endif
#if MABRINT_HAVE_UPDATE
#include "commands/update_commands.hpp"
#endif

namespace mabrint::commands {

std::shared_ptr<CommandTable> build_command_table() {
    auto table = std::make_shared<CommandTable>();
    register_process_commands(*table);
    register_window_commands(*table);
#if MABRINT_HAVE_STORE
    register_store_commands(*table);
    register_secret_commands(*table);
#endif
#if MABRINT_HAVE_LINK
    register_link_commands(*table);
#endif
#if MABRINT_HAVE_HOST
    register_host_commands(*table);
#endif
#if MABRINT_HAVE_UPDATE
    register_update_commands(*table);
#endif
    return table;
}

}  // namespace mabrint::commands
