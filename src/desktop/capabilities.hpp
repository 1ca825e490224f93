#pragma once
// Which framework and plug-in commands each window's page may call, and the
// path and URL scopes the file and opener plug-ins may touch.
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace mabrint::desktop {

class Capabilities {
public:
    // Reads the grant table: {"grants": [{"windows": [...], "commands": ["plugin:fs|read_file", ...]}], ...}.
    static Result<Capabilities> from_json(const nlohmann::json& doc);

    // Whether a call named `command` from window `label` may run; own commands
    // (no "plugin:" prefix) pass for local pages without a lookup.
    bool allows(const std::string& command, const std::string& label, bool local) const;

    // The refusal text for a call that `allows` refused.
    static std::string refusal(const std::string& command);

    const std::vector<std::string>& fs_scope() const { return fs_scope_; }
    const std::vector<std::string>& opener_scope() const { return opener_scope_; }

private:
    std::unordered_map<std::string, std::set<std::string>> grants_;
    std::vector<std::string> fs_scope_;
    std::vector<std::string> opener_scope_;
};

}  // namespace mabrint::desktop
