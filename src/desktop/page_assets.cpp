/*
 * Answers a page request from a bundle of compressed files. serve maps the path to an asset, fetch
 * finds and unpacks it, and HTML gets a policy header from policy_for, which also writes the
 * nonces into the document. CSS and HTML text then passes through mark_drag_regions before it is
 * returned. Nothing is cached: each request unpacks the file again and, where placeholders are
 * present, draws new nonces.
 */
#include "desktop/page_assets.hpp"

#include <cctype>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace mabrint::desktop {

namespace {

// Runs the decoder until it stops asking for output room. Each round drains the buffer into the
// string, so the unpacked size need not be known. A truncated stream ends the loop asking for more
// input and so, like a corrupt one, gives nothing.
std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    std::size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buffer[1 << 16];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // Output pointer and room start afresh each round, while avail_in and next_in carry the
        // read position on.
        std::size_t avail_out = sizeof buffer;
        uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buffer, sizeof buffer - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string nonce() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    unsigned char b64[32];
    // Base64 turns 16 bytes into 24 characters, and EVP_EncodeBlock adds a terminating zero that n
    // leaves out, so 25 of the 32 bytes are used.
    int n = EVP_EncodeBlock(b64, bytes, sizeof bytes);
    return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits at semicolons, then at spaces. "img-src a  b;;" gives one directive, img-src with a and
// b: repeated spaces add no words and an empty part is dropped.
Directives parse_policy(const std::string& text) {
    Directives out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && part[i] == ' ') ++i;
            std::size_t j = part.find(' ', i);
            if (j == std::string::npos) j = part.size();
            if (j > i) words.push_back(part.substr(i, j - i));
            i = j;
        }
        if (words.empty()) continue;
        std::string name = words.front();
        words.erase(words.begin());
        out.emplace_back(std::move(name), std::move(words));
    }
    return out;
}

// Finds the named directive or appends it. A new one starts with a copy of default-src's sources,
// because a browser stops consulting default-src once the specific directive exists. The returned
// reference holds only until the next append to d.
std::vector<std::string>& directive(Directives& d, const std::string& name) {
    for (auto& [n, sources] : d)
        if (n == name) return sources;
    std::vector<std::string> fallback;
    for (auto& [n, sources] : d)
        if (n == "default-src") fallback = sources;
    d.emplace_back(name, std::move(fallback));
    return d.back().second;
}

// `from` must not be empty, as an empty match is found at every position.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping the inserted text keeps a replacement that contains `from` from being matched
        // again.
        pos += to.size();
    }
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string csp_text(const Directives& directives) {
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) out += " " + s;
    }
    if (!out.empty()) out += ";";
    return out;
}

std::string mime_type_for(std::string_view path) {
    // Matching is case-sensitive. Each suffix includes its dot, so ".js" does not match "a.mjs"
    // and the row order does not matter.
    static const std::pair<std::string_view, std::string_view> table[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".png", "image/png"},
        {".ico", "image/x-icon"},     {".svg", "image/svg+xml"},   {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},       {".webp", "image/webp"},
        {".woff", "font/woff"},       {".woff2", "font/woff2"},    {".ttf", "font/ttf"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},     {".map", "application/json"},
    };
    for (const auto& [ext, mime] : table)
        if (ends_with(path, ext)) return std::string(mime);
    return "application/octet-stream";
}

void mark_drag_regions(std::string& text) {
    constexpr std::string_view property = "app-region";
    std::size_t at = 0;
    while ((at = text.find(property, at)) != std::string::npos) {
        std::size_t start = at;
        // Moves back over the vendor prefix, so the boundary test looks at the character before
        // the whole property name.
        if (start >= 8 && text.compare(start - 8, 8, "-webkit-") == 0) start -= 8;
        // Rules out longer names: in "my-app-region" the character before the match is "-", so it
        // is skipped.
        const bool boundary = start == 0 || std::string_view("{; \t\r\n\"'").find(text[start - 1]) != std::string_view::npos;
        std::size_t i = at + property.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        if (!boundary || i >= text.size() || text[i] != ':') {
            at += property.size();
            continue;
        }
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        std::size_t end = i;
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        const std::string value = text.substr(i, end - i);
        if (value != "drag" && value != "no-drag") {
            at = end;
            continue;
        }
        // "app-region: drag" becomes "app-region: drag;--mabrint-app-region:drag". A semicolon or
        // brace that followed the value now closes the added declaration.
        const std::string mark = ";" + std::string(kDragRegionProperty) + ":" + value;
        text.insert(end, mark);
        // The mark itself contains the searched name, so the scan resumes behind it.
        at = end + mark.size();
    }
}

// The bundle is kept by reference and must outlive this object; the views that paths and
// script_hashes return point to the bundle's text as well.
PageAssets::PageAssets(const EmbeddedBundle& bundle, std::string csp_base)
    : bundle_(bundle), csp_base_(std::move(csp_base)) {}

std::optional<std::string> PageAssets::fetch(std::string_view path) const {
    // The binary search relies on the assets being sorted by path. It yields the first path not
    // less than the wanted one, hence the equality test after it.
    auto it = std::lower_bound(bundle_.assets.begin(), bundle_.assets.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == bundle_.assets.end() || it->path != path) return std::nullopt;
    return decompress(it->data, it->size);
}

std::vector<std::string_view> PageAssets::paths() const {
    std::vector<std::string_view> out;
    for (const auto& a : bundle_.assets) out.push_back(a.path);
    return out;
}

std::vector<std::string_view> PageAssets::script_hashes(std::string_view page) const {
    std::vector<std::string_view> out;
    for (const auto& p : bundle_.page_hashes)
        if (p.path == page) out = p.hashes;
    out.insert(out.end(), bundle_.script_hashes.begin(), bundle_.script_hashes.end());
    return out;
}

std::string PageAssets::policy_for(std::string_view page, std::string* document) const {
    Directives d = parse_policy(csp_base_);
    // This reference points into d. The style-src lookup below may append and move the elements,
    // so script sources must all be added before it.
    auto& scripts = directive(d, "script-src");
    for (auto h : script_hashes(page)) scripts.emplace_back(h);
    // One nonce serves every script placeholder in the document, and the policy names it only if
    // there was a placeholder to replace. With a null document only the hashes are added.
    if (document && document->find(kScriptNoncePlaceholder) != std::string::npos) {
        std::string n = nonce();
        replace_all(*document, kScriptNoncePlaceholder, n);
        scripts.push_back("'nonce-" + n + "'");
    }
    if (document && document->find(kStyleNoncePlaceholder) != std::string::npos) {
        std::string n = nonce();
        replace_all(*document, kStyleNoncePlaceholder, n);
        directive(d, "style-src").push_back("'nonce-" + n + "'");
    }
    return csp_text(d);
}

SchemeResponse PageAssets::serve(std::string_view path) const {
    SchemeResponse res;
    std::string p(path.empty() ? "/" : path);
    if (p == "/") p = "/index.html";
    auto body = fetch(p);
    if (!body) {
        res.status = 404;
        res.mime = "text/plain";
        return res;
    }
    res.mime = mime_type_for(p);
    if (res.mime == "text/html") {
        // policy_for edits the body in place, so it has to run before the body is moved into the
        // response.
        res.headers.emplace_back("Content-Security-Policy", policy_for(p, &*body));
    }
    if (res.mime == "text/css" || res.mime == "text/html") mark_drag_regions(*body);
    res.body = std::move(*body);
    return res;
}

}  // namespace mabrint::desktop
