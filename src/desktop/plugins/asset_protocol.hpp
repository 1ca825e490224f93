#pragma once
// The local-file scheme ("asset:"): a page may load a file of the machine
// whose path the configured scope allows; anything else is refused.
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/plugins/fs_scope.hpp"
#include "desktop/plugins/plugin_paths.hpp"
#include "desktop/scheme_response.hpp"

namespace mabrint::desktop::plugins {

class AssetProtocol {
public:
    // `allow` and `deny` use the file scope's pattern dialect; deny wins.
    AssetProtocol(const std::vector<std::string>& allow, const std::vector<std::string>& deny, const PluginPaths& paths);

    bool allows(const std::string& path) const;
    // Answers one request for the decoded absolute `path`.
    SchemeResponse serve(const std::string& path) const;

    static std::string refusal(const std::string& path);

private:
    FsScope allow_;
    FsScope deny_;
};

}  // namespace mabrint::desktop::plugins
