// The opener plug-in ("opener"): URLs, files and folders handed to the
// desktop's default handler, and the page-side handling of external links.
#include <cctype>
#include <cstdio>

#include <boost/asio/post.hpp>

#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/plugin_args.hpp"
#include "desktop/plugins/process_launch.hpp"

namespace mabrint::desktop::plugins {

namespace fs = std::filesystem;
using nlohmann::json;

bool url_allowed(const std::vector<std::string>& patterns, const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string normalised = url;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char ch = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return false;
        normalised[i] = static_cast<char>(std::tolower(ch));
    }
    for (const auto& pattern : patterns)
        if (glob_match(pattern, normalised)) return true;
    return false;
}

std::string opener_link_script() {
    // Listens on the window in the bubbling phase, so the page's own handlers
    // run first and a click they took (preventDefault) is left alone.
    return R"JS((function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var target = e.target;
    var link = target && typeof target.closest === 'function' ? target.closest('a') : null;
    if (!link || typeof link.href !== 'string' || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(link.href); } catch (err) { return; }
    if (url.origin === window.location.origin) return;
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (window.__mabrint__) window.__mabrint__.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";
}

namespace {

// A page may not name the program that opens a thing: that would let it run
// any program on the machine.
bool refuse_with(Invoke& call) {
    if (!find_arg(call.args.get(), "with")) return false;
    call.responder.reject("opening with a named program is not allowed");
    return true;
}

void launch(const std::shared_ptr<PluginContext>& context, Invoke& call, std::string target) {
    context->answer_later(call, [context, target = std::move(target)]() -> Result<json> {
        if (auto st = spawn_detached({context->paths.opener, target}); !st)
            return make_error("failed to open " + target + ": " + st.error());
        return json(nullptr);
    });
}

}  // namespace

void open_outside(PluginContext& context, const std::string& url) {
    if (!url_allowed(context.app.capabilities().opener_scope(), url)) {
        std::fprintf(stderr, "link not opened, outside the opener's scope: %s\n", url.c_str());
        return;
    }
    boost::asio::post(context.io, [opener = context.paths.opener, url] {
        if (auto st = spawn_detached({opener, url}); !st)
            std::fprintf(stderr, "failed to open %s: %s\n", url.c_str(), st.error().c_str());
    });
}

std::map<std::string, PluginCommand> opener_commands(std::shared_ptr<PluginContext> context) {
    std::map<std::string, PluginCommand> commands;
    commands["open_url"] = [context](Invoke& call) {
        auto url = string_arg(call, call.args.get(), "url");
        if (!url) return call.responder.reject(url.error());
        if (refuse_with(call)) return;
        if (!url_allowed(context->app.capabilities().opener_scope(), *url))
            return call.responder.reject("Not allowed to open url " + *url);
        launch(context, call, *url);
    };
    // Local paths follow the file scope: the application's folders and what
    // the user picked in a dialog.
    commands["open_path"] = [context](Invoke& call) {
        auto path = string_arg(call, call.args.get(), "path");
        if (!path) return call.responder.reject(path.error());
        if (refuse_with(call)) return;
        if (!context->scope->allows(*path)) return call.responder.reject("Not allowed to open path " + *path);
        launch(context, call, normalise(*path).string());
    };
    commands["reveal_item_in_dir"] = [context](Invoke& call) {
        std::vector<std::string> paths;
        const json* many = find_arg(call.args.get(), "paths");
        if (many) {
            if (!many->is_array() || many->empty())
                return call.responder.reject(invalid_arg(call, "paths", "expected a list of paths"));
            for (const auto& p : *many) {
                if (!p.is_string()) return call.responder.reject(invalid_arg(call, "paths", "expected a list of paths"));
                paths.push_back(p.get<std::string>());
            }
        } else {
            auto path = string_arg(call, call.args.get(), "path");
            if (!path) return call.responder.reject(path.error());
            paths.push_back(*path);
        }
        for (const auto& p : paths)
            if (!context->scope->allows(p)) return call.responder.reject("Not allowed to open path " + p);
        // The file manager is opened on the folder that holds the first item.
        launch(context, call, normalise(paths.front()).parent_path().string());
    };
    return commands;
}

}  // namespace mabrint::desktop::plugins
