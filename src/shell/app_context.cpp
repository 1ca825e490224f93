/*
 * Builds the application's settings from two JSON texts, one for the configuration and one for the
 * capability tables. `parse_app_context` checks both, lets `window_from` merge each window with
 * the shared defaults, and assembles the content security policy and asset lists. Missing or
 * mistyped entries surface as JSON exceptions inside, which it turns into an error result. Once
 * built, the context is searched by label through `find_window_config`.
 */
#include "shell/app_context.hpp"

namespace mabrint::shell {

using nlohmann::json;

namespace {

desktop::WindowSpec window_from(const json& w, const json& defaults) {
    // The window's own value wins, then the shared default, then the built-in fallback. With
    // `resizable` false in the defaults and absent from the window, the result is false although
    // the fallback is true.
    auto flag = [&](const char* key, bool fallback) {
        if (w.contains(key)) return w[key].get<bool>();
        if (defaults.contains(key)) return defaults[key].get<bool>();
        return fallback;
    };
    desktop::WindowSpec spec;
    // These five entries are required: `at` throws if one is missing, and `parse_app_context`
    // reports it.
    spec.label = w.at("label").get<std::string>();
    spec.url = w.at("url").get<std::string>();
    spec.title = w.at("title").get<std::string>();
    spec.width = w.at("width").get<double>();
    spec.height = w.at("height").get<double>();
    // Minimum sizes and the background colour come from the window alone; the shared defaults are
    // consulted only for the flags.
    if (w.contains("minWidth")) spec.min_width = w["minWidth"].get<double>();
    if (w.contains("minHeight")) spec.min_height = w["minHeight"].get<double>();
    spec.visible = flag("visible", false);
    spec.center = flag("center", false);
    spec.resizable = flag("resizable", true);
    spec.maximizable = flag("maximizable", true);
    spec.minimizable = flag("minimizable", true);
    spec.closable = flag("closable", true);
    spec.always_on_top = flag("alwaysOnTop", false);
    spec.transparent = flag("transparent", false);
    spec.decorations = flag("decorations", true);
    spec.focus = flag("focus", true);
    spec.focusable = flag("focusable", true);
    spec.skip_taskbar = flag("skipTaskbar", false);
    spec.drag_drop_enabled = flag("dragDropEnabled", true);
    if (w.contains("backgroundColor")) {
        const auto& c = w["backgroundColor"];
        spec.background_color = std::array<std::uint8_t, 4>{c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(),
                                                            c[2].get<std::uint8_t>(), c[3].get<std::uint8_t>()};
    }
    return spec;
}

}  // namespace

Result<AppContext> parse_app_context(std::string_view app_json, std::string_view capabilities_json) {
    // With exceptions switched off, bad JSON yields a discarded value, which gives each text its
    // own error message below.
    json app = json::parse(app_json, nullptr, false);
    json caps = json::parse(capabilities_json, nullptr, false);
    if (app.is_discarded()) return make_error("application configuration is not valid JSON");
    if (caps.is_discarded()) return make_error("capability tables are not valid JSON");
    try {
        auto capabilities = desktop::Capabilities::from_json(caps);
        if (!capabilities) return make_error(capabilities.error());
        AppContext ctx{app.at("productName").get<std::string>(),
                       app.at("version").get<std::string>(),
                       app.at("identifier").get<std::string>(),
                       {},
                       {},
                       std::move(capabilities).value(),
                       app.value("plugins", json::object())};
        // An empty object stands in for absent defaults, so the lookups in `window_from` need no
        // special case.
        const json defaults = app.value("windowDefaults", json::object());
        for (const auto& w : app.at("windows")) ctx.windows.push_back(window_from(w, defaults));
        std::vector<std::pair<std::string, std::vector<std::string>>> directives;
        for (const auto& [name, sources] : app.at("security").at("csp").items())
            directives.emplace_back(name, sources.get<std::vector<std::string>>());
        // Object members come back sorted; the policy keeps its configured order.
        static const char* order[] = {"default-src", "img-src", "font-src", "frame-src"};
        // Listed directives come first in the fixed order, then the rest in sorted order.
        // "default-src", "img-src" and "script-src" keep that sequence, while "font-src" would go
        // before "script-src".
        std::vector<std::pair<std::string, std::vector<std::string>>> ordered;
        for (const char* name : order)
            for (auto& d : directives)
                if (d.first == name) ordered.push_back(d);
        for (auto& d : directives) {
            bool known = false;
            for (const char* name : order) known |= d.first == name;
            if (!known) ordered.push_back(d);
        }
        ctx.csp = desktop::csp_text(ordered);
        // Without this section the asset protocol stays off and both lists are empty.
        const json assets = app.at("security").value("assetProtocol", json::object());
        ctx.asset_protocol = assets.value("enable", false);
        ctx.asset_allow = assets.value("allow", std::vector<std::string>{});
        ctx.asset_deny = assets.value("deny", std::vector<std::string>{});
        return ctx;
    } catch (const json::exception& e) {
        return make_error(std::string("application configuration: ") + e.what());
    }
}

Result<AppContext> build_app_context(const desktop::EmbeddedBundle& bundle) {
    return parse_app_context(bundle.app_config, bundle.capabilities);
}

// The pointer leads into `context.windows`, so it holds only while the context lives and that list
// is unchanged. The first match wins, and null means no window has the label.
const desktop::WindowSpec* find_window_config(const AppContext& context, const std::string& label) {
    for (const auto& w : context.windows)
        if (w.label == label) return &w;
    return nullptr;
}

}  // namespace mabrint::shell
