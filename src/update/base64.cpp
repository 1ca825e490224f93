/*
 * Decodes Base64 four characters at a time through a reverse lookup table built at compile time.
 * Padding is counted up front, which decides both where '=' may stand and how many bytes the last
 * block yields.
 */
#include "update/base64.hpp"

#include <array>
#include <string>

namespace mabrint::update {

namespace {

// Characters outside the alphabet keep -1, which the decoder takes as a refusal; '=' is among
// them.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto kTable = make_table();

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return make_error("invalid Base64: length " + std::to_string(text.size()));
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t block = 0;
        const bool last = i + 4 == text.size();
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            std::int8_t v = kTable[static_cast<unsigned char>(c)];
            // With one '=' only index 3 of the last block may hold it, with two also index 2; it
            // adds zero bits.
            if (c == '=' && last && j >= 4 - padding) v = 0;
            if (v < 0) return make_error("invalid Base64: unexpected character at " + std::to_string(i + j));
            block = block << 6 | static_cast<std::uint32_t>(v);
        }
        // "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000, and padding 2 leaves the single byte 0x4D.
        out.push_back(static_cast<std::uint8_t>(block >> 16));
        if (!last || padding < 2) out.push_back(static_cast<std::uint8_t>(block >> 8));
        if (!last || padding < 1) out.push_back(static_cast<std::uint8_t>(block));
    }
    return out;
}

}  // namespace mabrint::update
