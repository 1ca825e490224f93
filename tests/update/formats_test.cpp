// Versions, release documents, the reply describing an update, endpoint URLs,
// the endpoints.json override and the updater settings.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "update/endpoints.hpp"
#include "update/release.hpp"
#include "update/semver.hpp"
#include "update/updater.hpp"
#include "temp_dir.hpp"
#include "test_signer.hpp"

using namespace mabrint::update;

namespace {

// Reduces the result to -1, 0 or 1, because only the sign of compare_semver's answer matters to
// the table.
int cmp(const char* a, const char* b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    EXPECT_TRUE(va && vb) << a << " / " << b;
    const int c = compare_semver(*va, *vb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// Numeric parts compare as numbers, so 1.7.9 is below 1.7.10 and beta.2 below beta.11. A release
// ranks above its pre-releases, a numeric identifier below a textual one (1 before rc), and a
// longer identifier list above its own prefix (alpha before alpha.1). A leading v and build
// metadata have no effect.
TEST(SemVer, PrecedenceTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.7.9", "1.7.9", 0},        {"1.7.9", "1.7.10", -1},          {"1.8.0", "1.7.99", 1},
        {"2.0.0", "10.0.0", -1},      {"1.8.0", "1.8.0-beta", 1},       {"1.8.0-2", "1.8.0-10", -1},
        {"1.8.0-rc", "1.8.0-1", 1},   {"1.8.0-alpha", "1.8.0-alpha.1", -1}, {"1.8.0-beta.11", "1.8.0-beta.2", 1},
        {"v1.8.0", "1.8.0", 0},       {"1.8.0+build.5", "1.8.0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
    // Too few or too many parts, leading zeros (also in a numeric pre-release identifier), a
    // letter as a part, empty pre-release, build or inner identifiers, a number too large for 64
    // bits, and leading white space.
    for (const char* text : {"", "1.8", "1.8.0.1", "01.8.0", "1.8.x", "1.8.0-", "1.8.0-01", "1.8.0+", "1.8.0-a..b",
                             "99999999999999999999.0.0", " 1.8.0"})
        EXPECT_FALSE(parse_semver(text)) << text;
}

// The hour loses its leading zero, a missing fraction becomes .0, and trailing zeros of a fraction
// go (.120 gives .12). Lower-case t and z are accepted, -00:00 is shown with a plus sign, and the
// fraction stops at nine digits, so .1234567891 gives .123456789.
TEST(ReleaseDate, DisplayForm) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-01-02T03:04:05Z", "2024-01-02 3:04:05.0 +00:00:00"},
        {"2024-01-02T13:04:05.120+08:00", "2024-01-02 13:04:05.12 +08:00:00"},
        {"2024-12-31t00:00:00.000000001-05:30", "2024-12-31 0:00:00.000000001 -05:30:00"},
        {"2024-02-29T23:59:59.5-00:00", "2024-02-29 23:59:59.5 +00:00:00"},
        {"2024-06-01T10:00:00.1234567891z", "2024-06-01 10:00:00.123456789 +00:00:00"},
    };
    for (const auto& c : cases) {
        auto r = format_release_date(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.in;
    }
    // 2023 has no 29 February, hour 24 and month 13 are out of range, and the others break the
    // form: a space for the T, no offset, a dot without digits, an offset without its colon,
    // trailing text and a two-digit year.
    for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-02 03:04:05Z", "2024-01-02T03:04:05", "2024-01-02T24:00:00Z",
                            "2024-13-01T00:00:00Z", "2024-01-02T03:04:05.Z", "2024-01-02T03:04:05+0800",
                            "2024-01-02T03:04:05Z trailing", "24-01-02T03:04:05Z"}) {
        auto r = format_release_date(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            // The message has to quote the input, so that a bad date in a release document can be
            // found.
            EXPECT_NE(r.error().find(bad), std::string::npos);
        }
    }
}

TEST(UpdateMetadata, MembersInDocumentedOrder) {
    // raw_json goes into the reply as JSON, not as a quoted string, and keeps its member order.
    // Passing it through nlohmann::json, which sorts keys, would move notes and platforms ahead of
    // version and break the expected text.
    UpdateMetadata m{7, "1.7.9", "1.8.0", std::string("2024-01-02 3:04:05.0 +08:00:00"), std::string("修复\"引号\""),
                     R"({"version":"1.8.0","notes":"x","pub_date":"2024-01-02T03:04:05+08:00","platforms":{}})"};
    EXPECT_EQ(update_metadata_text(m),
              R"({"rid":7,"currentVersion":"1.7.9","version":"1.8.0","date":"2024-01-02 3:04:05.0 +08:00:00",)"
              R"("body":"修复\"引号\"","rawJson":{"version":"1.8.0","notes":"x","pub_date":"2024-01-02T03:04:05+08:00","platforms":{}}})");
    // Absent values are written as null. The members stay in the reply, so a reader can count on
    // both keys being there.
    m.date.reset();
    m.body.reset();
    m.raw_json = "{}";
    EXPECT_EQ(update_metadata_text(m),
              R"({"rid":7,"currentVersion":"1.7.9","version":"1.8.0","date":null,"body":null,"rawJson":{}})");
}

TEST(ReleaseDocument, ParsesAndKeepsReceivedMemberOrder) {
    // White space around the document and between its members is dropped in raw_json, while the
    // order stays as received, even inside the platform entry where signature precedes url. The
    // version keeps its leading v, although it is parsed as a version too.
    auto r = parse_release_document(R"(  {"version":"v1.8.0","notes":"a,b","minimumVersion":"1.8.0",
        "pub_date":"2024-05-06T07:08:09.250Z",
        "platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://127.0.0.1/p"}}}  )");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, "v1.8.0");
    EXPECT_EQ(r->notes, "a,b");
    EXPECT_EQ(r->date, "2024-05-06 7:08:09.25 +00:00:00");
    EXPECT_EQ(r->platforms.at("linux-x86_64").url, "https://127.0.0.1/p");
    EXPECT_EQ(r->raw_json,
              R"({"version":"v1.8.0","notes":"a,b","minimumVersion":"1.8.0","pub_date":"2024-05-06T07:08:09.250Z",)"
              R"("platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://127.0.0.1/p"}}})");

    // A null `notes` counts as absent, and an empty `platforms` object is valid at this stage;
    // whether the running platform is listed is decided later, in the update check.
    auto bare = parse_release_document(R"({"version":"1.8.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->date);
}

TEST(ReleaseDocument, RefusesMalformedDocuments) {
    struct Case {
        const char* body;
        const char* says;
    } cases[] = {
        {"<html>", "invalid release document: "},
        {"[]", "not a JSON object"},
        {R"({"platforms":{}})", "`version` must be a string"},
        {R"({"version":"1.8","platforms":{}})", "`1.8` is not a semantic version"},
        {R"({"version":"1.8.0"})", "`platforms` must be an object"},
        {R"({"version":"1.8.0","notes":5,"platforms":{}})", "`notes` must be a string"},
        {R"({"version":"1.8.0","pub_date":"yesterday","platforms":{}})", "invalid pub_date `yesterday`"},
        {R"({"version":"1.8.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})", "platform `linux-x86_64` needs"},
        {R"({"version":"1.8.0","platforms":{}} extra)", "invalid release document: "},
    };
    // Each message must name the member at fault. Text after a complete object makes the document
    // invalid, and a platform entry needs its signature as well as its url.
    for (const auto& c : cases) {
        auto r = parse_release_document(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << c.body << " -> " << r.error();
    }
}

TEST(EndpointUrl, AbsoluteUrls) {
    struct Case {
        const char* text;
        const char* scheme;  // nullptr: refused
    } cases[] = {
        {"https://127.0.0.1:6080/mabrint/latest.json", "https"},
        {"HTTP://example.com", "http"},
        {"https://[::1]:8443/x?y#z", "https"},
        {"https://user@host.example/x", "https"},
        {"ftp://files.example/x", "ftp"},
        {"mailto:someone", "mailto"},
        {"not a url", nullptr},
        {"/relative/path", nullptr},
        {"127.0.0.1:6080/latest.json", nullptr},
        {"https:/one-slash", nullptr},
        {"https://", nullptr},
        {"https://host:99999/", nullptr},
        {"https://host:12a/", nullptr},
        {"https://ho st/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto url = parse_absolute_url(c.text);
        if (!c.scheme) {
            EXPECT_FALSE(url) << c.text;
            continue;
        }
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->text, c.text);
    }
}

TEST(EndpointsFile, VariantsFallBackOrGiveTheirUrls) {
    host_test::TempDir dir;
    const auto path = dir.path() / "endpoints.json";
    EXPECT_FALSE(read_endpoints_file(path)) << "missing file";

    // A string that is no URL is merely dropped, but an element of another type discards the whole
    // list, even next to a good URL. The byte \xff cannot occur in UTF-8, so that file counts as
    // unreadable JSON. An http URL is kept, since this function does not apply the transport
    // setting.
    struct Case {
        const char* content;
        std::vector<std::string> urls;  // empty: the configured endpoints stay
    } cases[] = {
        {"[]", {}},
        {"  \n[ ]\t", {}},
        {"{}", {}},
        {R"({"endpoints":["https://a.example/x"]})", {}},
        {"not json", {}},
        {"", {}},
        {R"(["https://a.example/x"] trailing)", {}},
        {R"(["https://a.example/x", 5])", {}},
        {R"(["not a url", "also not"])", {}},
        {"[\"https://a.example/\xff\"]", {}},
        {"\n [\"https://a.example/x\"] \n", {"https://a.example/x"}},
        {R"(["nope", "http://127.0.0.1:9/latest.json", "https://b.example/y"])",
         {"http://127.0.0.1:9/latest.json", "https://b.example/y"}},
    };
    for (const auto& c : cases) {
        dir.write("endpoints.json", c.content);
        auto urls = read_endpoints_file(path);
        // Falling back is reported as an empty result, not as an empty list, so a caller that gets
        // a list can rely on it holding at least one URL.
        if (c.urls.empty()) {
            EXPECT_FALSE(urls) << c.content;
            continue;
        }
        ASSERT_TRUE(urls) << c.content;
        std::vector<std::string> got;
        for (const auto& u : *urls) got.push_back(u.text);
        EXPECT_EQ(got, c.urls);
    }
    // The last case left a file under this name; it has to go before a folder can take its place.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(read_endpoints_file(path)) << "a folder in its place";
}

TEST(UpdaterSettings, TheShippedConfigurationParses) {
    std::ifstream in(MABRINT_CONFIG_DIR "/app.json");
    // If app.json cannot be opened, the text is empty and parse throws, which GoogleTest reports
    // as a failure of this test.
    auto app = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    const auto& updater = app.at("plugins").at("updater");
    auto settings = parse_updater_settings(updater);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints.size(), 2u);
    for (const auto& url : settings->endpoints) EXPECT_EQ(url.text.rfind("https://127.0.0.1:6080/", 0), 0u) << url.text;
    EXPECT_EQ(settings->pubkey_base64.size(), 152u);
    EXPECT_TRUE(settings->allow_insecure_transport);
}

TEST(UpdaterSettings, RefusesBadSettings) {
    update_test::MinisignSigner signer;
    // The smallest valid settings: caFile and the insecure transport flag are left out, which
    // shows that both are optional and that the flag defaults to false.
    const nlohmann::json good = {{"endpoints", {"https://127.0.0.1:6080/mabrint/latest.json"}},
                                 {"pubkey", signer.pubkey_setting()}};
    ASSERT_TRUE(parse_updater_settings(good));
    EXPECT_FALSE(parse_updater_settings(good)->allow_insecure_transport);

    // Each patch changes the valid settings just enough to cause one error. In the ftp case
    // insecure transport is allowed as well, which shows that the flag admits http and no further
    // scheme.
    struct Case {
        nlohmann::json patch;
        const char* says;
    } cases[] = {
        {{{"pubkey", nullptr}}, "`pubkey` must be a string"},
        {{{"pubkey", "AAAA"}}, "invalid minisign public key"},
        {{{"endpoints", "https://x/"}}, "`endpoints` must be an array"},
        {{{"endpoints", {"nope"}}}, "not an absolute URL"},
        {{{"endpoints", {"http://127.0.0.1:6080/x"}}}, "only https URLs are allowed"},
        {{{"endpoints", {"ftp://127.0.0.1/x"}}, {"dangerousInsecureTransportProtocol", true}},
         "only http and https URLs are allowed"},
        {{{"caFile", ""}}, "`caFile` must be a file path"},
        {{{"dangerousInsecureTransportProtocol", "yes"}}, "must be a boolean"},
    };
    for (const auto& c : cases) {
        auto settings = good;
        // merge_patch removes a member whose patch value is null, so the first case tests a
        // missing pubkey, not a null one. Arrays are replaced whole, so a patched endpoint list
        // holds just the patched URL.
        settings.merge_patch(c.patch);
        auto r = parse_updater_settings(settings);
        ASSERT_FALSE(r) << c.patch.dump();
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    }
}
