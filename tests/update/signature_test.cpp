// Minisign verification of update packages under the configured key.
#include <gtest/gtest.h>

#include "update/base64.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"
#include "test_signer.hpp"

using namespace mabrint::update;
using update_test::base64;
using update_test::MinisignSigner;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Rebuilds a signature file with one line replaced.
std::string with_line(const std::string& signature_base64, std::size_t index, const std::string& line) {
    // The signature setting is itself base64 around a text of four lines: comment, signature,
    // trusted comment, and the signature covering the trusted comment. They are indexed 0 to 3.
    auto decoded = base64_decode(signature_base64);
    std::string text(decoded->begin(), decoded->end());
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Collects just the text that ends in a newline; a last line without one would be lost. The
    // rebuilt text gives each line its newline back.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
}

}  // namespace

TEST(Base64, StrictDecoding) {
    EXPECT_EQ(base64_decode("").value(), std::vector<std::uint8_t>{});
    EXPECT_EQ(base64_decode("TWE=").value(), bytes_of("Ma"));
    EXPECT_EQ(base64_decode("TQ==").value(), bytes_of("M"));
    EXPECT_EQ(base64_decode("TWFu").value(), bytes_of("Man"));
    // Missing padding, padding inside a group, too much padding, data after the padded end, a line
    // break, and a character from the URL-safe alphabet.
    for (const char* bad : {"TWE", "TW=u", "T===", "TWE=TWFu", "TW\nu", "TWF-"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Minisign, PublicKeySetting) {
    MinisignSigner signer;
    const auto setting = signer.pubkey_setting();
    auto key = decode_minisign_public_key(setting);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key_id, signer.key_id);

    // In turn: no base64 at all, a comment without a key line, a first line that lacks the comment
    // prefix, and a key line that decodes to just two bytes.
    for (const std::string& bad : {std::string("not base64"), base64("untrusted comment: x\n"),
                                  base64("no comment line\nRWQ=\n"), base64("untrusted comment: x\nRWQ=\n")})
        EXPECT_FALSE(decode_minisign_public_key(bad)) << bad;
}

TEST(Minisign, VerifiesBothAlgorithmsAndRefusesTampering) {
    MinisignSigner signer, other;
    const std::string package = "#!/bin/sh\necho new version\n";
    const auto key = decode_minisign_public_key(signer.pubkey_setting()).value();

    // Runs every case for both signature forms: ED signs a hash of the package, Ed the package
    // itself.
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        const auto sig = signer.sign(package, prehashed, "timestamp:1\tfile:pkg");
        auto ok = verify_minisign(bytes_of(package), sig, key);
        ASSERT_TRUE(ok) << ok.error();
        // On success the result is the trusted comment without its prefix.
        EXPECT_EQ(*ok, "timestamp:1\tfile:pkg");

        struct Case {
            std::string data;
            std::string signature;
            const char* says;
        } cases[] = {
            {package + "x", sig, "the update package signature is invalid"},
            {package, other.sign(package, prehashed), "another key than the configured public key"},
            {package, with_line(sig, 2, "trusted comment: timestamp:2\tfile:pkg"), "trusted comment is invalid"},
            {package, with_line(sig, 0, "a comment without its prefix"), "invalid minisign signature"},
            {package, with_line(sig, 1, "AAAA"), "malformed signature line"},
            {package, with_line(sig, 3, base64(std::string(64, 'x'))), "trusted comment is invalid"},
            {package, "%%%", "invalid minisign signature"},
        };
        for (const auto& c : cases) {
            auto r = verify_minisign(bytes_of(c.data), c.signature, key);
            ASSERT_FALSE(r) << c.says;
            EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
        }
    }
}

TEST(Minisign, SameKeyIdButAnotherKeyIsRefused) {
    MinisignSigner signer, impostor;
    // With equal key IDs the comparison of IDs passes and the signature itself has to fail. The
    // message is therefore the one for an invalid signature, not the one about another key.
    impostor.key_id = signer.key_id;
    const auto key = decode_minisign_public_key(signer.pubkey_setting()).value();
    auto r = verify_minisign(bytes_of("pkg"), impostor.sign("pkg"), key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the update package signature is invalid");
}

TEST(Minisign, UnknownAlgorithmIsRefused) {
    MinisignSigner signer;
    const auto key = decode_minisign_public_key(signer.pubkey_setting()).value();
    const auto sig = signer.sign("pkg");
    auto file = base64_decode(sig).value();
    const std::string text(file.begin(), file.end());
    // The signature is on the second line: from just after the first newline up to the next one.
    const auto start = text.find('\n') + 1;
    auto raw = base64_decode(text.substr(start, text.find('\n', start) - start)).value();
    // The decoded line begins with the two-byte algorithm name, so this turns it into EX while the
    // key ID and signature bytes stay as they were.
    raw[1] = 'X';
    auto r = verify_minisign(bytes_of("pkg"), with_line(sig, 1, base64(std::string(raw.begin(), raw.end()))), key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid minisign signature: unsupported algorithm");
}

TEST(Minisign, OnlyVerifiedPackagesExist) {
    MinisignSigner signer;
    const auto key = decode_minisign_public_key(signer.pubkey_setting()).value();
    // A package object comes out of verify_package when the signature matches the bytes; one extra
    // byte gives an error and no object.
    auto good = verify_package(bytes_of("pkg"), signer.sign("pkg"), key);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->bytes(), bytes_of("pkg"));
    EXPECT_FALSE(verify_package(bytes_of("pkg!"), signer.sign("pkg"), key));
}
