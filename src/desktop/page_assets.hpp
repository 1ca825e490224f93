#pragma once
// The page's files, compressed into the executable at build time, and how the
// page scheme answers a path: bytes, content type and, for documents, the
// content-security policy with the script hashes and fresh nonces.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/scheme_response.hpp"

namespace mabrint::desktop {

struct EmbeddedAsset {
    std::string_view path;  // "/assets/index-1a2b3c4d.js"
    const unsigned char* data;  // one brotli stream
    std::size_t size;
};

struct EmbeddedPageHashes {
    std::string_view path;
    std::vector<std::string_view> hashes;  // "'sha256-…'" of each inline script
};

struct EmbeddedBundle {
    std::vector<EmbeddedAsset> assets;  // sorted by path
    std::vector<std::string_view> script_hashes;  // one per script file
    std::vector<EmbeddedPageHashes> page_hashes;  // sorted by path
    std::string_view app_config;  // config/app.json
    std::string_view capabilities;  // config/capabilities.json
};

// Provided by the generated source of the build.
const EmbeddedBundle& embedded_bundle();

class PageAssets {
public:
    // `csp_base`: the configured policy, "directive src src; directive src;".
    PageAssets(const EmbeddedBundle& bundle, std::string csp_base);

    // The decompressed file, or nothing for an unknown path or a bad stream.
    std::optional<std::string> fetch(std::string_view path) const;
    std::vector<std::string_view> paths() const;
    // The script hashes that hold for the page: its inline ones, then the files'.
    std::vector<std::string_view> script_hashes(std::string_view page) const;

    // Answers one request of the page scheme.
    SchemeResponse serve(std::string_view path) const;

    // The policy for one document after hashes and nonces are added.
    std::string policy_for(std::string_view page, std::string* document) const;

private:
    const EmbeddedBundle& bundle_;
    std::string csp_base_;
};

std::string mime_type_for(std::string_view path);

// Builds the policy text from directives in configured order.
std::string csp_text(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives);

// The web engine ignores "-webkit-app-region"; served style text gets an
// inherited custom property beside each such declaration ("drag" or
// "no-drag"), which the bridge script reads to find a press on a drag region.
inline constexpr std::string_view kDragRegionProperty = "--mabrint-app-region";
void mark_drag_regions(std::string& text);

inline constexpr std::string_view kScriptNoncePlaceholder = "__MABRINT_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MABRINT_STYLE_NONCE__";

}  // namespace mabrint::desktop
