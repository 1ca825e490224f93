#pragma once
#include "desktop/app.hpp"
#include "shell/app_context.hpp"

namespace mabrint::shell {

// Plug-ins in registration order; each makes its page commands known to the app.
void register_plugins(desktop::App& app, const AppContext& context);
// The shared states every command may ask for.
void register_states(desktop::App& app, const AppContext& context);
// Runs once the event loop is ready and the configured windows exist.
void setup_app(desktop::App& app, const AppContext& context);

}  // namespace mabrint::shell
