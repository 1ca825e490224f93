/*
 * Checks the cryptographic building blocks of the session setup: the SM4 block cipher, the
 * derivation of its key, RSA decryption with OAEP, base64, and the loading of the shared text.
 * Fixed vectors pin the results to other implementations where a round trip alone would also pass
 * if both directions shared a mistake. The other tests cover round trips, sizes and the refusal of
 * malformed input. The RSA tests read the demo key files from the simulator's directory.
 */
#include <gtest/gtest.h>

#include "crypto.hpp"
#include "support/sim_client.hpp"

namespace mabrint::sim {
namespace {

// Reads two digits at a time; a single digit left over at the end is ignored, and text that does
// not start with a hex digit makes stoi throw.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The text must hold 32 hex digits: fewer leave zero bytes at the end of the key, and more would
// run past it, as the copy does not check the length.
Sm4Key key_from_hex(const std::string& hex) {
    std::string raw = from_hex(hex);
    Sm4Key key{};
    std::copy(raw.begin(), raw.end(), key.begin());
    return key;
}

// GB/T 32907-2016, example 1: key = plaintext = 0123456789abcdeffedcba9876543210.
TEST(SimSm4, MatchesTheStandardExampleBlock) {
    Sm4Cipher cipher(key_from_hex("0123456789abcdeffedcba9876543210"));
    std::string out = cipher.encrypt(from_hex("0123456789abcdeffedcba9876543210"));
    ASSERT_EQ(out.size(), 32u);  // one data block and one block of padding
    EXPECT_EQ(out.substr(0, 16), from_hex("681edf34d206965e86b3e94f536e4246"));
}

TEST(SimSm4, PadsWithPkcs7AndRoundTrips) {
    Sm4Cipher cipher(session_key_from_text("0123456789abcdef"));
    struct Case {
        std::size_t plain;
        std::size_t cipher;
    };
    // Padding adds 1 to 16 bytes, never none. So 15 bytes grow to 16, but 16 grow to 32, an empty
    // text becomes one block, and 300 becomes 304.
    for (Case c : {Case{0, 16}, Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{17, 32}, Case{300, 304}}) {
        std::string plain(c.plain, 'x');
        // Multiplying by 7 gives a spread of byte values, zero included, so a cipher that treated
        // its input as a C string would fail.
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
        std::string sealed = cipher.encrypt(plain);
        EXPECT_EQ(sealed.size(), c.cipher) << "plain length " << c.plain;
        auto opened = cipher.decrypt(sealed);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
    // ECB: equal aligned blocks give equal ciphertext blocks.
    std::string twice = cipher.encrypt(std::string(32, 'a'));
    EXPECT_EQ(twice.substr(0, 16), twice.substr(16, 16));
}

TEST(SimSm4, RefusesBadLengthsAndForeignKeys) {
    Sm4Cipher cipher(session_key_from_text("0123456789abcdef"));
    // Ciphertext is a whole number of 16-byte blocks and at least one, because even an empty text
    // is padded to a block. That is why length 0 is refused too.
    for (std::size_t n : {0u, 1u, 15u, 17u, 31u}) {
        auto r = cipher.decrypt(std::string(n, 'a'));
        EXPECT_FALSE(r.ok()) << n;
    }
    Sm4Cipher other(session_key_from_text("fedcba9876543210"));
    auto foreign = other.decrypt(cipher.encrypt(R"({"cmd":"15"})"));
    // A wrong key mostly shows as bad padding, but the garbage can end in valid padding by chance.
    // The test therefore accepts a successful decryption as long as the text differs.
    EXPECT_TRUE(!foreign.ok() || *foreign != R"({"cmd":"15"})");
}

TEST(SimKeyDerivation, WritesBytesReversedInDecimalAroundTheSharedText) {
    // Server bytes 1,2,3 -> "321"; client bytes 10,200 -> "20010".
    std::string text = derive_key_text({1, 2, 3}, "ABCDEFGHIJ", {10, 200});
    EXPECT_EQ(text, "1a9b0478d5f215e2d4940d876cf674c86a95762bca13f0d402a2a936f39cfd0e");  // sha256("321ABCDEFGHIJ20010")
    Sm4Key key = session_key_from_text(text);
    // The key is the first 16 characters of the hex text, used as they are and not decoded into 8
    // bytes.
    EXPECT_EQ(std::string(key.begin(), key.end()), "1a9b0478d5f215e2");
}

TEST(SimRsa, OpensOaepSha256MadeByAnotherImplementation) {
    // Made with: openssl pkeyutl -encrypt -pubin -inkey demo-rsa-public.pem
    //   -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256
    const std::string sealed =
        "iodMH+Vem+0LBqGjDF26ZWFq2eEQI+BF0pHc/OHUezR0VkTM8LDOCmKEePbKwwidLha2jouBMHZ6n9U3Yem3hDPjUn7HFHG5tko5XHuzsu1/"
        "cE2fycD4m3ets/HSWBQVEEypytalCC4T98AIgRYQcpyqgQS9XqHAWpfv1xUWc4r551Gsg99GLyLM3A3wQoq2uyWmsGXulauFZnFYKxzdOnc"
        "eAwwEJCg2RMHHPzyGxnteS2s3vKUZxFeaB6gR0lse3tp4jy677ubRpLgn0VnVAOKnMLUkW++O2ztZeJAU6hshpEwCUWaFCQW3Ca6rySssAt5"
        "9r0pbD1PyEaU2VglRvg==";
    auto pem = read_text_file(MABRINT_SIM_DIR "/keys/demo-rsa-private.pem");
    ASSERT_TRUE(pem.ok());
    auto key = RsaKey::private_from_pem(*pem);
    ASSERT_TRUE(key.ok()) << key.error();
    auto cipher = base64_decode(sealed);
    ASSERT_TRUE(cipher.ok());
    auto plain = key->oaep_decrypt(*cipher);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), "clientrandom8");

    // Tampered ciphertext is refused, not mis-read.
    (*cipher)[10] ^= 1;
    // One changed bit garbles the decrypted block, so the OAEP check fails and an error comes back
    // in place of some other plaintext.
    EXPECT_FALSE(key->oaep_decrypt(*cipher).ok());
}

TEST(SimDemoMaterial, PublicKeyIsSpkiPemWithShortLinesAndTextHasTenCharacters) {
    auto pem = read_text_file(MABRINT_SIM_DIR "/keys/demo-rsa-public.pem");
    ASSERT_TRUE(pem.ok());
    // rfind with position 0 can match just at the start, so this tests for a prefix without
    // searching the whole text.
    EXPECT_EQ(pem->rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    std::size_t start = 0;
    while (start < pem->size()) {
        std::size_t end = pem->find('\n', start);
        // Lets the last line count even when the file does not end with a newline.
        if (end == std::string::npos) end = pem->size();
        EXPECT_LE(end - start, 64u);
        start = end + 1;
    }
    EXPECT_EQ(testing::demo_shared_text().size(), 10u);
    // The pair belongs together.
    auto sealed = testing::demo_public_key().oaep_encrypt({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(sealed.ok());
    auto priv = RsaKey::private_from_pem(read_text_file(MABRINT_SIM_DIR "/keys/demo-rsa-private.pem").value());
    ASSERT_TRUE(priv.ok());
    auto opened = priv->oaep_decrypt(*sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SimBase64, RoundTripsAndRefusesMalformedText) {
    // Lengths 0 to 4 cover the three endings of base64: no padding, two signs for one spare byte
    // and one sign for two.
    for (const Bytes& b : {Bytes{}, Bytes{0}, Bytes{0, 1}, Bytes{0, 1, 2}, Bytes{255, 254, 253, 252}}) {
        auto back = base64_decode(base64_encode(b));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, b);
    }
    // The first text is not a multiple of four characters long; the second has the right length
    // but a character outside the alphabet.
    EXPECT_FALSE(base64_decode("abc").ok());
    EXPECT_FALSE(base64_decode("ab!d").ok());
}

TEST(SimSharedText, RefusesAnythingButTenPrintableCharacters) {
    auto dir = ::testing::TempDir();
    struct Case {
        std::string content;
        bool ok;
    };
    // One newline at the end is tolerated, as editors add it, and does not count towards the ten.
    // The last case has ten characters but one is a space, which is refused.
    for (const Case& c : {Case{"ABCDEFGHIJ", true}, Case{"ABCDEFGHIJ\n", true}, Case{"ABCDEFGHI", false},
                          Case{"ABCDEFGHIJK", false}, Case{"ABCDE GHIJ", false}}) {
        std::string path = dir + "/shared.txt";
        // Binary mode writes the newline as it is on all platforms, and reopening for writing
        // empties the file left by the previous case.
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(c.content.data(), 1, c.content.size(), f);
        std::fclose(f);
        EXPECT_EQ(load_shared_text(path).ok(), c.ok) << c.content;
    }
}

}  // namespace
}  // namespace mabrint::sim
