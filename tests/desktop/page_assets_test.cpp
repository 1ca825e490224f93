/*
 * Builds small bundles of Brotli-compressed strings and checks what PageAssets hands out for them:
 * exact path lookup, MIME types, a security policy with hashes and nonces, and an extra drag
 * property in styles and documents. fetch gives the decompressed bytes or nothing, and serve adds
 * a status, a type and headers. The bundles point into strings owned by the test, so those strings
 * must outlive the PageAssets built on them.
 */
#include "desktop/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>

using namespace mabrint::desktop;

namespace {

std::string compress(const std::string& bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
    std::string out(size, '\0');
    // size goes in as the room in the buffer and comes back as the length written, which is why
    // the resize below uses it to cut off the unused tail.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

struct Fixture {
    // Owns the bytes that the bundle's assets point into. Changing the vector or its strings after
    // the constructor could move those bytes, and a copied Fixture would still point into the
    // original's streams.
    std::vector<std::string> streams;
    EmbeddedBundle bundle;

    Fixture() {
        streams = {compress("<html><script>boot()</script><style nonce=\"__MABRINT_STYLE_NONCE__\">b{}</style></html>"),
                   compress("<html><script type=module src=/assets/a.js></script></html>"), compress("PNGDATA"),
                   compress("console.log(1)"), "not brotli"};
        // The index picks the stream, so paths can share one: both logo paths take stream 2 and
        // carry the same pointer and size.
        auto asset = [&](const char* path, int i) {
            return EmbeddedAsset{path, reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size()};
        };
        // Sorted by path, as the packer writes them.
        bundle.assets = {asset("/assets/a.js", 3), asset("/assets/broken.css", 4), asset("/assets/logo-12345678.png", 2),
                         asset("/index.html", 1), asset("/logo.png", 2), asset("/splash.html", 0)};
        // Hashes listed here go into the policy of both pages, those in page_hashes only into that
        // of their own page. So /index.html, with an empty list, gets only FILE, and /splash.html
        // gets INLINE followed by FILE.
        bundle.script_hashes = {"'sha256-FILE'"};
        bundle.page_hashes = {{"/index.html", {}}, {"/splash.html", {"'sha256-INLINE'"}}};
    }
};

}  // namespace

TEST(PageAssets, LookupIsExactAndSharedStreamsMatch) {
    Fixture f;
    PageAssets assets(f.bundle, "default-src 'self';");
    EXPECT_EQ(assets.fetch("/logo.png"), assets.fetch("/assets/logo-12345678.png"));
    EXPECT_EQ(*assets.fetch("/logo.png"), "PNGDATA");
    EXPECT_FALSE(assets.fetch("/LOGO.png"));
    // The fragment is not cut off before the lookup, so this finds nothing although /index.html is
    // in the bundle.
    EXPECT_FALSE(assets.fetch("/index.html#/login"));
    EXPECT_FALSE(assets.fetch("/assets/broken.css"));  // a stream that does not decompress yields nothing
    // An unknown path and a known one whose stream cannot be decompressed give the same status, so
    // a caller cannot tell them apart by it.
    EXPECT_EQ(assets.serve("/nope.js").status, 404);
    EXPECT_EQ(assets.serve("/assets/broken.css").status, 404);
}

// The type follows from the path's extension alone, with no bundle involved. A path without an
// extension gets the general binary type.
TEST(PageAssets, MimeTypes) {
    EXPECT_EQ(mime_type_for("/assets/index-abcdefgh.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/assets/push-worker-abcdefgh.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for("/a.css"), "text/css");
    EXPECT_EQ(mime_type_for("/logo.ico"), "image/x-icon");
    EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

TEST(PageAssets, PolicyCarriesHashesAndFreshNonces) {
    Fixture f;
    // The base policy has no script-src. The expected one starts from the sources of default-src
    // and appends the hashes, because a browser ignores default-src for scripts once a script-src
    // is present; without the copy, 'self' and ipc: would be lost.
    const std::string base =
        "default-src 'self' 'unsafe-inline' 'unsafe-eval' ipc:; img-src 'self' blob: data:; frame-src https://x.example;";
    PageAssets assets(f.bundle, base);

    auto index = assets.serve("/index.html");
    ASSERT_EQ(index.status, 200);
    ASSERT_EQ(index.headers.size(), 1u);
    EXPECT_EQ(index.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(index.headers[0].second,
              "default-src 'self' 'unsafe-inline' 'unsafe-eval' ipc:; img-src 'self' blob: data:; frame-src "
              "https://x.example; script-src 'self' 'unsafe-inline' 'unsafe-eval' ipc: 'sha256-FILE';");

    // The same document is served twice so that the two bodies can be compared for a changed
    // nonce.
    auto splash1 = assets.serve("/splash.html");
    auto splash2 = assets.serve("/splash.html");
    const std::string& policy = splash1.headers[0].second;
    EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' ipc: 'sha256-INLINE' 'sha256-FILE';"),
              std::string::npos);
    std::smatch m;
    // [^;]* keeps the match inside the style-src directive. The captured nonce must then stand in
    // the body where the placeholder was, since a browser applies the style element only if the
    // two agree. The match refers into policy, which must stay unchanged while m is used.
    ASSERT_TRUE(std::regex_search(policy, m, std::regex("style-src [^;]* 'nonce-([A-Za-z0-9+/=]+)'")));
    EXPECT_NE(splash1.body.find("nonce=\"" + m[1].str() + "\""), std::string::npos);
    EXPECT_EQ(splash1.body.find("__MABRINT_STYLE_NONCE__"), std::string::npos);
    EXPECT_NE(splash1.body, splash2.body);  // a new nonce per response

    // Scripts are not documents: no policy header.
    EXPECT_TRUE(assets.serve("/assets/a.js").headers.empty());
    EXPECT_EQ(assets.serve("/assets/a.js").mime, "text/javascript");
}

// The mark repeats the value without the space before it and goes in straight after it: ":
// no-drag" gains ";--mabrint-app-region:no-drag". Text following the value, such as "!important",
// therefore ends up behind the mark. A custom property is used because those inherit in CSS.
TEST(PageAssets, DragRegionDeclarationsGainTheInheritedMark) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {".h{-webkit-app-region:drag}", ".h{-webkit-app-region:drag;--mabrint-app-region:drag}"},
        {".h{color:red;-webkit-app-region: no-drag;x:y}",
         ".h{color:red;-webkit-app-region: no-drag;--mabrint-app-region:no-drag;x:y}"},
        {".h{app-region : drag !important}", ".h{app-region : drag;--mabrint-app-region:drag !important}"},
        {"<body style=\"-webkit-app-region:drag\">", "<body style=\"-webkit-app-region:drag;--mabrint-app-region:drag\">"},
        {".a{-webkit-app-region:drag}.b>*{-webkit-app-region:no-drag}",
         ".a{-webkit-app-region:drag;--mabrint-app-region:drag}.b>*{-webkit-app-region:no-drag;--mabrint-app-region:no-drag}"},
        // Other values, other properties and mere mentions stay as they are.
        {".h{-webkit-app-region:none}", ".h{-webkit-app-region:none}"},
        {".h{--my-app-region:drag}", ".h{--my-app-region:drag}"},
        {".app-region{color:red}", ".app-region{color:red}"},
        {"", ""},
    };
    for (auto& c : cases) {
        // The function edits its argument in place, so it works on a copy and c.in stays intact
        // for the failure message.
        std::string text = c.in;
        mark_drag_regions(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(PageAssets, StyleAndDocumentsAreServedWithDragMarksScriptsAreNot) {
    const std::string css = ".h{-webkit-app-region:drag}";
    // This script holds the very text that would be marked in a stylesheet. It has to come back
    // byte for byte, as a mark would change the value of its string.
    const std::string js = "s='-webkit-app-region:drag'";
    std::vector<std::string> streams = {compress(css), compress(js), compress("<p style=\"app-region:drag\">")};
    EmbeddedBundle bundle;
    auto asset = [&](const char* path, int i) {
        return EmbeddedAsset{path, reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size()};
    };
    bundle.assets = {asset("/a.css", 0), asset("/a.js", 1), asset("/p.html", 2)};
    bundle.page_hashes = {{"/p.html", {}}};
    PageAssets assets(bundle, "default-src 'self';");
    EXPECT_NE(assets.serve("/a.css").body.find("--mabrint-app-region:drag"), std::string::npos);
    EXPECT_NE(assets.serve("/p.html").body.find("--mabrint-app-region:drag"), std::string::npos);
    EXPECT_EQ(assets.serve("/a.js").body, js);
}
