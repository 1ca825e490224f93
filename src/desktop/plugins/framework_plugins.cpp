/*
 * Connects the built-in plug-ins to the application and gives them a common way to run slow work.
 * One file scope is found or created first, because the context holds it and most command tables
 * capture that context. Commands then hand their work to the context, which answers the call when
 * it finishes.
 */
#include "desktop/plugins/framework_plugins.hpp"

#include <boost/asio/post.hpp>

namespace mabrint::desktop::plugins {

PluginContext::PluginContext(App& a, PluginPaths p, std::shared_ptr<FsScope> s)
    : app(a), paths(std::move(p)), scope(std::move(s)), io(boost::asio::make_strand(a.runtime().blocking_pool())) {}

void PluginContext::answer_later(Invoke& call, std::function<Result<nlohmann::json>()> work) {
    // The responder is copied into the task because `call` is only a reference here and the task
    // runs later.
    boost::asio::post(io, [responder = call.responder, work = std::move(work)] {
        auto result = work();
        if (result)
            responder.resolve(std::move(result).value());
        else
            responder.reject(result.error());
    });
}

void register_framework_plugins(App& app, const PluginPaths& paths, const std::function<void(App&)>& register_dialog) {
    auto scope = app.states().get<FsScope>();
    // An existing scope is reused, so grants already made on it stay in force and other holders
    // see the same object.
    if (!scope) {
        scope = std::make_shared<FsScope>(app.capabilities().fs_scope(), paths);
        app.states().manage(scope);
    }
    auto context = std::make_shared<PluginContext>(app, paths, scope);

    app.register_plugin("process", process_commands(app));
    if (register_dialog)
        register_dialog(app);
    else
        app.register_plugin("dialog", {});
    app.register_plugin("fs", fs_commands(context));
    app.register_plugin("os", os_commands(context));
    app.register_plugin("autostart", autostart_commands(context));
    app.register_plugin("opener", opener_commands(context));
    app.set_open_outside_hook([context](const std::string& uri) { open_outside(*context, uri); });
    // Registered so the name exists; no window is granted any of its commands.
    app.register_plugin("http", {});
    app.register_plugin("store", store_commands(context));
    app.register_plugin("path", path_commands(context));
}

}  // namespace mabrint::desktop::plugins
