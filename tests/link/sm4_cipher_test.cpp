/*
 * Checks SM4 message encryption against a published block, by round trips and at the edges of its
 * padding. Messages are padded to whole 16-byte blocks and each block is encrypted independently,
 * so the first block of a padded result is the plain encryption of the first 16 input bytes. The
 * helper raw_block relies on that to build ciphertext whose decrypted last byte a test can choose
 * freely.
 */
#include "link/sm4_cipher.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mabrint::link {
namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    // Each pair of digits becomes one byte, so "fe" gives 254. The cast stores values above 127 in
    // a char, and std::stoi throws on a pair that does not start with a hex digit.
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The text must hold at least 32 digits, because 16 bytes are read without a check of the length.
CipherKey key_of(const std::string& hex) {
    const std::string bytes = from_hex(hex);
    CipherKey key{};
    for (std::size_t i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(bytes[i]);
    return key;
}

const CipherKey standard_key = key_of("0123456789abcdeffedcba9876543210");

TEST(Sm4Cipher, MatchesTheStandardsExampleBlock) {
    // GB/T 32907-2016, example 1: plaintext equals the key.
    const std::string plain = from_hex("0123456789abcdeffedcba9876543210");
    auto cipher = encrypt_message(plain, standard_key);
    ASSERT_TRUE(cipher.ok());
    ASSERT_EQ(cipher->size(), 32u);  // the block plus a whole block of padding
    EXPECT_EQ(cipher->substr(0, 16), from_hex("681edf34d206965e86b3e94f536e4246"));
    auto back = decrypt_message(*cipher, standard_key);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), plain);
}

TEST(Sm4Cipher, PaddingGrowsToTheNextMultipleOfSixteenAndRoundTrips) {
    for (std::size_t length = 0; length <= 48; ++length) {
        std::string plain;
        for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>('a' + i % 26);
        auto cipher = encrypt_message(plain, standard_key);
        ASSERT_TRUE(cipher.ok());
        // A full block still gains another one: 15 bytes become 16, 16 become 32 and 48 become 64.
        EXPECT_EQ(cipher->size(), (length / 16 + 1) * 16) << "length " << length;
        auto back = decrypt_message(*cipher, standard_key);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.value(), plain) << "length " << length;
    }
}

// Encrypts one raw block (no padding) by taking the first block of a padded run.
std::string raw_block(const std::string& sixteen) { return encrypt_message(sixteen, standard_key)->substr(0, 16); }

TEST(Sm4Cipher, EmptyPlaintextIsOneBlockOfSixteens) {
    auto cipher = encrypt_message("", standard_key);
    ASSERT_TRUE(cipher.ok());
    // With nothing to encrypt, the padding fills the block: sixteen bytes of value 16.
    EXPECT_EQ(cipher.value(), raw_block(std::string(16, '\x10')));
}

// No block depends on the one before it or on a starting value, so a repeated block shows up as a
// repeat in the ciphertext.
TEST(Sm4Cipher, EqualBlocksGiveEqualCiphertextBlocks) {
    const std::string block = "0123456789ABCDEF";
    auto cipher = encrypt_message(block + block, standard_key);
    ASSERT_TRUE(cipher.ok());
    EXPECT_EQ(cipher->substr(0, 16), cipher->substr(16, 16));
}

TEST(Sm4Cipher, CiphertextLengthMustBeAMultipleOfSixteen) {
    for (const std::size_t length : {1u, 15u, 17u, 31u}) {
        const auto out = decrypt_message(std::string(length, 'x'), standard_key);
        ASSERT_FALSE(out.ok()) << length;
        EXPECT_EQ(out.error(), "Invalid encrypted data length");
    }
    // Zero is a multiple of sixteen, so empty input decrypts to empty text, although encrypting
    // empty text gives a full block.
    const auto empty = decrypt_message("", standard_key);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(Sm4Cipher, PaddingIsRemovedByTheLastByteAlone) {
    struct Case {
        std::string plain_block;
        std::size_t expected_length;
    };
    const Case cases[] = {
        {std::string(15, 'a') + '\x00', 16},                    // 0: nothing removed
        {std::string(15, 'a') + '\x11', 16},                    // 17: nothing removed
        {std::string(15, 'a') + '\xff', 16},                    // 255: nothing removed
        {std::string(12, 'a') + "xyz" + '\x04', 12},            // 4: four bytes go although three are not 4
        {std::string(15, 'a') + '\x10', 0},                     // 16: the whole block goes
        {std::string(15, 'a') + '\x01', 15},
    };
    for (const auto& c : cases) {
        // Taking one raw block leaves out the padding that encryption added, so the crafted last
        // byte is the one that decryption reads as a padding length.
        auto out = decrypt_message(raw_block(c.plain_block), standard_key);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->size(), c.expected_length);
        EXPECT_EQ(*out, c.plain_block.substr(0, c.expected_length));
    }
}

TEST(Sm4Cipher, AnotherKeyDoesNotDecryptToThePlaintext) {
    auto cipher = encrypt_message("{\"id\":1}", standard_key);
    const auto other = decrypt_message(*cipher, key_of("00112233445566778899aabbccddeeff"));
    // A wrong key is not reported as an error, since the length is valid and an odd last byte
    // merely removes nothing. The caller gets different bytes and has to notice that itself.
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value(), "{\"id\":1}");
}

}  // namespace
}  // namespace mabrint::link
