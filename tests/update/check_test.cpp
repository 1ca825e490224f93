// The update check and package download against a local HTTPS server with a
// certificate from a test CA made at run time.
#include <gtest/gtest.h>

#include "update/release.hpp"
#include "update/updater.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "test_signer.hpp"

using namespace mabrint::update;
using namespace std::chrono_literals;
using nlohmann::json;
using update_test::Route;
using update_test::TestServer;

namespace {

// GoogleTest builds a new fixture for each test, so routes, the endpoints.json file and the
// request log never carry over from one test to the next. The PKI is the exception: the server and
// ca_file() both take it from the same shared function, which is why the CA written to disk
// matches the certificate being served.
struct UpdateCheck : ::testing::Test {
    host_test::TempDir dir;
    TestServer server{&update_test::shared_test_pki()};
    update_test::MinisignSigner signer;
    // 200,003 bytes. The tail differs from the filler, so a body that is cut short or has its end
    // out of place does not compare equal to the original.
    std::string package = std::string(200000, 'p') + "end";

    // Writes the CA each time it is called, always under the same name, so building settings
    // several times in one test is harmless.
    std::string ca_file() const { return dir.write("ca.pem", update_test::shared_test_pki().ca_pem).string(); }

    // Gives raw JSON so that a test can erase or change a key before parsing. Insecure transport
    // is switched on here, so a test about refusing http has to switch it off itself.
    json settings_json(std::vector<std::string> endpoints) const {
        return {{"endpoints", endpoints}, {"pubkey", signer.pubkey_setting()}, {"caFile", ca_file()},
                {"dangerousInsecureTransportProtocol", true}};
    }
    UpdaterSettings settings(std::vector<std::string> endpoints) const {
        // ASSERT_TRUE cannot be used in a function that returns a value, hence the EXPECT_TRUE.
        auto s = parse_updater_settings(settings_json(std::move(endpoints)));
        EXPECT_TRUE(s) << s.error();
        return *s;
    }
    // A release document whose entry for the running platform points at /pkg and carries a real
    // signature of `package`. Tests that serve other bytes there, or swap the signature, get a
    // download that fails verification. The windows entry is filler with a signature that is just
    // "x".
    json release(const std::string& version) const {
        return {{"version", version},
                {"notes", "修复若干问题,提升稳定性"},
                {"pub_date", "2025-03-04T05:06:07.890+08:00"},
                {"minimumVersion", "1.7.0"},
                {"platforms",
                 {{current_platform(), {{"url", server.url("/pkg")}, {"signature", signer.sign(package)}}},
                  {"windows-x86_64", {{"url", server.url("/setup.exe")}, {"signature", "x"}}}}}};
    }
    // Runs the check as if version 1.7.9 were installed. The endpoints.json path lies in the
    // test's own folder and does not exist unless the test writes it; once written, its URLs can
    // take the place of `endpoints`.
    mabrint::Result<CheckOutcome> check(const std::vector<std::string>& endpoints,
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
        return check_for_update(settings(endpoints), "1.7.9", dir.path() / "endpoints.json", timeout);
    }
};

}  // namespace

TEST_F(UpdateCheck, OffersOnlyNewerReleases) {
    // The same version, a lower patch, a pre-release of the installed version (which sorts before
    // 1.7.9) and an older minor. Each gives a successful result with an empty `update`, not an
    // error.
    for (const char* version : {"1.7.9", "1.7.8", "1.7.9-rc.1", "0.9.0"}) {
        server.set("/latest.json", {200, release(version).dump()});
        auto r = check({server.url("/latest.json")});
        ASSERT_TRUE(r) << version << ": " << r.error();
        EXPECT_FALSE(r->update) << version;
    }
    // 10 is greater than 9 as a number, although "1.7.10" sorts before "1.7.9" as text, so this
    // case fails if versions are compared as strings.
    server.set("/latest.json", {200, release("1.7.10").dump()});
    auto r = check({server.url("/latest.json")});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->update);
    const Update& u = *r->update;
    EXPECT_EQ(u.current_version, "1.7.9");
    EXPECT_EQ(u.version, "1.7.10");
    // Compared with the pub_date that was sent, the hour loses its leading zero, the fraction .890
    // loses its trailing zero and the offset gains a seconds part.
    EXPECT_EQ(u.date, "2025-03-04 5:06:07.89 +08:00:00");
    EXPECT_EQ(u.body, "修复若干问题,提升稳定性");
    EXPECT_EQ(u.download_url, server.url("/pkg"));
    // release() signs the package a second time here, so the comparison also relies on the signer
    // giving the same signature for the same bytes.
    EXPECT_EQ(json::parse(u.raw_json), release("1.7.10"));
}

TEST_F(UpdateCheck, DocumentWithoutDateOrNotes) {
    auto doc = release("2.0.0");
    // Both members are optional. Without them the update is still offered, and its fields are
    // empty optionals, not empty strings.
    doc.erase("pub_date");
    doc.erase("notes");
    server.set("/latest.json", {200, doc.dump()});
    auto r = check({server.url("/latest.json")});
    // error() is read only when the result failed; a result that succeeded without an update gets
    // the fixed text instead.
    ASSERT_TRUE(r && r->update) << (r ? "no update" : r.error());
    EXPECT_FALSE(r->update->date);
    EXPECT_FALSE(r->update->body);
}

TEST_F(UpdateCheck, NoContentMeansNoUpdate) {
    // An empty body is not valid JSON, so the 204 status has to be recognised before any parsing.
    // Otherwise this answer would count as a failing endpoint.
    server.set("/latest.json", {204, ""});
    auto r = check({server.url("/latest.json")});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->update);
}

TEST_F(UpdateCheck, FailingEndpointsAreSkippedInOrder) {
    server.set("/broken.json", {200, "<html>maintenance</html>"});
    server.set("/latest.json", {200, release("1.8.0").dump()});
    // The first endpoint has no route, the second answers 200 with a body that is not JSON, and
    // the third is good. Neither a failed request nor an unreadable document ends the search, and
    // the request log shows one attempt per endpoint in list order.
    auto r = check({server.url("/missing.json"), server.url("/broken.json"), server.url("/latest.json")});
    ASSERT_TRUE(r && r->update) << (r ? "no update" : r.error());
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/missing.json", "/broken.json", "/latest.json"}));
}

TEST_F(UpdateCheck, MalformedDocumentsFailWithTheLastReason) {
    struct Case {
        Route route;
        const char* says;
    } cases[] = {
        {{200, "not json"}, "invalid release document: "},
        {{200, R"({"version":"1.8.0"})"}, "`platforms` must be an object"},
        {{200, R"({"version":"soon","platforms":{}})"}, "`soon` is not a semantic version"},
        {{500, "oops"}, "the server answered with status 500"},
    };
    // With a single endpoint its failure is the final one, so the message must begin with the
    // fixed text and that URL and also contain the reason. Comparing rfind(text, 0) with 0 tests
    // for a prefix, because the search may match at position 0 and nowhere else.
    for (const auto& c : cases) {
        server.set("/latest.json", c.route);
        auto r = check({server.url("/latest.json")});
        ASSERT_FALSE(r) << c.says;
        EXPECT_EQ(r.error().rfind("Could not fetch a valid release JSON from the remote (" + server.url("/latest.json"), 0),
                  0u)
            << r.error();
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    }
}

TEST_F(UpdateCheck, NewerReleaseWithoutThisPlatformFails) {
    auto doc = release("1.8.0");
    // The document is still valid and newer than 1.7.9, so the failure comes from looking up the
    // platform. The whole message is compared, which shows that it lacks the "Could not fetch"
    // prefix used for failing endpoints.
    doc["platforms"].erase(current_platform());
    server.set("/latest.json", {200, doc.dump()});
    auto r = check({server.url("/latest.json")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the platform `" + current_platform() + "` was not found in the response `platforms` object");
}

TEST_F(UpdateCheck, TimeLimitEndsASlowRequest) {
    // The 20 s delay is far beyond the 200 ms limit. The other route's 300 ms also exceeds that
    // limit, so the second check could not succeed if the same limit applied to it.
    server.set("/slow.json", {200, release("1.8.0").dump(), 20s});
    server.set("/latest.json", {200, release("1.8.0").dump(), 300ms});
    auto r = check({server.url("/slow.json")}, 200ms);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    // Without a limit of its own the slower answer still arrives.
    auto unlimited = check({server.url("/latest.json")});
    ASSERT_TRUE(unlimited && unlimited->update) << (unlimited ? "no update" : unlimited.error());
}

TEST_F(UpdateCheck, CertificateAndHostNameChecksStayOn) {
    server.set("/latest.json", {200, release("1.8.0").dump()});
    // Without caFile nothing vouches for the test CA. Both settings that ask for lax certificate
    // checks are turned on, and the request must fail on the certificate all the same.
    auto untrusted = settings_json({server.url("/latest.json")});
    untrusted.erase("caFile");
    untrusted["dangerousAcceptInvalidCerts"] = true;
    untrusted["dangerousAcceptInvalidHostnames"] = true;
    auto r = check_for_update(parse_updater_settings(untrusted).value(), "1.7.9", dir.path() / "none.json", std::nullopt);
    ASSERT_FALSE(r) << "a certificate from an unknown CA was accepted";
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();

    // A certificate from the trusted CA, but for another address.
    auto other_pki = update_test::make_test_pki("IP:127.0.0.2");
    TestServer wrong_name(&other_pki);
    wrong_name.set("/latest.json", {200, release("1.8.0").dump()});
    auto trusted_ca = settings_json({wrong_name.url("/latest.json")});
    // Trusting the CA that issued this certificate lets the chain check pass, which leaves the
    // address mismatch as the reason for the failure.
    trusted_ca["caFile"] = dir.write("other-ca.pem", other_pki.ca_pem).string();
    r = check_for_update(parse_updater_settings(trusted_ca).value(), "1.7.9", dir.path() / "none.json", std::nullopt);
    ASSERT_FALSE(r) << "a certificate for another host name was accepted";
    EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
}

TEST_F(UpdateCheck, EndpointsFileReplacesTheConfiguredList) {
    server.set("/configured.json", {200, release("1.8.0").dump()});
    server.set("/override.json", {200, release("1.9.0").dump()});
    const std::vector<std::string> configured{server.url("/configured.json")};

    // The two routes offer different versions, so the version found tells which list was used. No
    // file, an empty array, a non-array, broken JSON or an array without one usable URL keeps the
    // configured list; a mixed array drops the bad entry and uses the good one.
    struct Case {
        std::string file;  // empty: no file
        const char* version;
    } cases[] = {
        {"", "1.8.0"},
        {"[]", "1.8.0"},
        {"{\"a\":1}", "1.8.0"},
        {"garbage", "1.8.0"},
        {"[\"not a url\"]", "1.8.0"},
        {"[\"not a url\", \"" + server.url("/override.json") + "\"]", "1.9.0"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's file, which would otherwise still be there in a case that
        // writes none. Removing a file that does not exist is not an error.
        std::filesystem::remove(dir.path() / "endpoints.json");
        if (!c.file.empty()) dir.write("endpoints.json", c.file);
        auto r = check(configured);
        ASSERT_TRUE(r && r->update) << c.file << ": " << (r ? "no update" : r.error());
        EXPECT_EQ(r->update->version, c.version) << c.file;
    }
}

TEST_F(UpdateCheck, PlainHttpEndpointOnlyWhenTheSettingAllowsIt) {
    TestServer plain(nullptr);
    plain.set("/latest.json", {200, release("1.8.0").dump()});
    // The configured URL has no route on the HTTPS server, so an update can only come from the
    // plain server named in the file.
    dir.write("endpoints.json", json::array({plain.url("/latest.json")}).dump());
    auto r = check({server.url("/configured.json")});
    ASSERT_TRUE(r && r->update) << (r ? "no update" : r.error());

    // endpoints.json still holds the http URL. With the setting off, the check fails with an error
    // naming that URL and does not go back to the configured list.
    auto strict = settings_json({server.url("/configured.json")});
    strict["dangerousInsecureTransportProtocol"] = false;
    r = check_for_update(parse_updater_settings(strict).value(), "1.7.9", dir.path() / "endpoints.json", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "update endpoint `" + plain.url("/latest.json") + "` is refused: only https URLs are allowed");
    // The one request belongs to the first check, so the refusal came before the plain server was
    // contacted.
    EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(UpdateCheck, DownloadReportsProgressAndVerifies) {
    server.set("/latest.json", {200, release("1.8.0").dump()});
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        // A chunked answer does not announce its size, so `started` gets an empty length; the
        // other form announces 200,003 bytes.
        server.set("/pkg", {200, package, 0ms, chunked});
        auto r = check({server.url("/latest.json")});
        ASSERT_TRUE(r && r->update);
        std::vector<std::string> seen;
        // Starts at a value that neither case expects, so a callback that is not called, or passes
        // the wrong length, shows up below.
        std::optional<std::uint64_t> length = 12345;
        std::size_t received = 0;
        DownloadEvents events;
        events.started = [&](std::optional<std::uint64_t> l) {
            seen.push_back("Started");
            length = l;
        };
        events.progress = [&](std::size_t n) {
            // The number of pieces depends on the transfer, so a run of progress calls is recorded
            // once and the sizes are summed separately. back() needs a non-empty list and
            // therefore relies on `started` having been called first.
            if (seen.back() != "Progress") seen.push_back("Progress");
            received += n;
        };
        events.finished = [&] { seen.push_back("Finished"); };
        auto package_result = r->updater.download(*r->update, events);
        ASSERT_TRUE(package_result) << package_result.error();
        EXPECT_EQ(std::string(package_result->bytes().begin(), package_result->bytes().end()), package);
        EXPECT_EQ(seen, (std::vector<std::string>{"Started", "Progress", "Finished"}));
        EXPECT_EQ(received, package.size());
        if (chunked)
            EXPECT_FALSE(length);
        else
            EXPECT_EQ(length, package.size());
    }
}

TEST_F(UpdateCheck, DownloadRefusesBadPackages) {
    update_test::MinisignSigner stranger;
    struct Case {
        std::string signature;
        Route route;
        const char* says;
    } cases[] = {
        {signer.sign(package), {200, package + "tampered"}, "the update package signature is invalid"},
        {stranger.sign(package), {200, package}, "another key than the configured public key"},
        {signer.sign(package), {404, "gone"}, "failed to download the update: the server answered with status 404"},
    };
    for (const auto& c : cases) {
        auto doc = release("1.8.0");
        doc["platforms"][current_platform()]["signature"] = c.signature;
        server.set("/latest.json", {200, doc.dump()});
        server.set("/pkg", c.route);
        auto r = check({server.url("/latest.json")});
        // The check still succeeds in each case: the signature from the document is not verified
        // until the package is downloaded.
        ASSERT_TRUE(r && r->update);
        bool finished = false, started = false;
        DownloadEvents events;
        events.started = [&](auto) { started = true; };
        events.finished = [&] { finished = true; };
        auto downloaded = r->updater.download(*r->update, events);
        ASSERT_FALSE(downloaded) << c.says;
        EXPECT_NE(downloaded.error().find(c.says), std::string::npos) << downloaded.error();
        // `finished` stands for a verified package, not for the last byte received: in the first
        // two cases the whole body arrives and it still must not be called.
        EXPECT_FALSE(finished);
        EXPECT_EQ(started, c.route.status == 200) << "an error page is no download";
    }
}
