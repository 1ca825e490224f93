/*
 * Inverts the grant document into a map from command name to window labels, so a later check needs
 * just one map lookup and one set lookup.
 */
#include "desktop/capabilities.hpp"

namespace mabrint::desktop {

Result<Capabilities> Capabilities::from_json(const nlohmann::json& doc) {
    Capabilities caps;
    if (!doc.is_object() || !doc.contains("grants") || !doc["grants"].is_array())
        return make_error("capabilities: missing grants");
    for (const auto& grant : doc["grants"]) {
        if (!grant.is_object() || !grant.contains("windows") || !grant.contains("commands"))
            return make_error("capabilities: malformed grant");
        std::set<std::string> windows;
        for (const auto& w : grant["windows"]) windows.insert(w.get<std::string>());
        for (const auto& c : grant["commands"]) {
            // Grants add up: a command listed for window "a" in one grant and "b" in another ends
            // with both labels.
            auto& set = caps.grants_[c.get<std::string>()];
            set.insert(windows.begin(), windows.end());
        }
    }
    // Both scopes are optional and stay empty when absent, unlike the grants.
    if (doc.contains("fsScope"))
        for (const auto& p : doc["fsScope"]) caps.fs_scope_.push_back(p.get<std::string>());
    if (doc.contains("openerScope"))
        for (const auto& p : doc["openerScope"]) caps.opener_scope_.push_back(p.get<std::string>());
    return caps;
}

bool Capabilities::allows(const std::string& command, const std::string& label, bool local) const {
    if (!local) return false;  // no grant holds for remote pages
    // Searching back from position 0 can match only at the start, making this a prefix test.
    if (command.rfind("plugin:", 0) != 0) return true;
    auto it = grants_.find(command);
    // Names and labels must match exactly; a command without a grant is refused.
    return it != grants_.end() && it->second.count(label) > 0;
}

std::string Capabilities::refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

}  // namespace mabrint::desktop
