#pragma once
// The dialog plug-in ("dialog") on GTK: message boxes, yes/no questions and
// file choosers, modal to the calling window. Paths the user picks join the
// file scope (managed state `FsScope`, put there by register_framework_plugins).
#include "desktop/app.hpp"

namespace mabrint::desktop::plugins {

// Registers "dialog" with message, ask, confirm, open and save. Main thread.
void register_dialog_plugin(App& app);

}  // namespace mabrint::desktop::plugins
