/*
 * Serves local files by path: serve asks allows first, then opens the normalised path and reads
 * the whole file into the response. A refused path gives 403 and a missing one 404, each with a
 * plain-text reason.
 */
#include "desktop/plugins/asset_protocol.hpp"

#include <fstream>
#include <iterator>

#include "desktop/page_assets.hpp"

namespace mabrint::desktop::plugins {

AssetProtocol::AssetProtocol(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                             const PluginPaths& paths)
    : allow_(allow, paths), deny_(deny, paths) {}

std::string AssetProtocol::refusal(const std::string& path) {
    return "asset protocol not configured to allow the path: " + path;
}

// A zero byte is refused because system calls end a path there, so the file opened could differ
// from the name that was judged.
bool AssetProtocol::allows(const std::string& path) const {
    // Relative paths name nothing definite; the scope judges normalised ones.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    return allow_.allows(path) && !deny_.allows(path);
}

SchemeResponse AssetProtocol::serve(const std::string& path) const {
    SchemeResponse res;
    res.mime = "text/plain";
    if (!allows(path)) {
        res.status = 403;
        res.body = refusal(path);
        return res;
    }
    std::error_code ec;
    const auto file = normalise(path);
    std::ifstream in;
    // Directories and failed lookups leave the stream closed, and so end as 404.
    if (std::filesystem::is_regular_file(file, ec)) in.open(file, std::ios::binary);
    if (!in.is_open()) {
        res.status = 404;
        res.body = "file not found: " + path;
        return res;
    }
    res.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        res.status = 500;
        res.body = "cannot read " + path;
        return res;
    }
    // Set last, so the error answers above keep text/plain.
    res.mime = mime_type_for(file.string());
    return res;
}

}  // namespace mabrint::desktop::plugins
