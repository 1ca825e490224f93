#pragma once
// The build-time configuration of the application: identity, configured
// windows, security policy and capability tables, read from the files
// embedded in the executable.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/window_host.hpp"

namespace mabrint::shell {

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<desktop::WindowSpec> windows;  // in table order
    std::string csp;
    desktop::Capabilities capabilities;
    nlohmann::json plugins;  // plug-in settings by name
};

// Reads the embedded configuration; an error names what is wrong.
Result<AppContext> build_app_context(const desktop::EmbeddedBundle& bundle);
Result<AppContext> parse_app_context(std::string_view app_json, std::string_view capabilities_json);

// The first configured window with exactly this label.
const desktop::WindowSpec* find_window_config(const AppContext& context, const std::string& label);

}  // namespace mabrint::shell
