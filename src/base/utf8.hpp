#pragma once
// The one UTF-8 reader and writer every library uses: the peer's frames, the
// database's texts, the host's files and the page's replies must agree on what
// well-formed text is.
#include <cstddef>
#include <string>
#include <string_view>

namespace mabrint::utf8 {

// U+FFFD, which stands for what cannot be read.
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Step {
    std::size_t length;  // bytes of the sequence, or of its ill-formed part
    bool valid;
};

// The sequence at `at`. An ill-formed one is as long as its maximal ill-formed
// subpart (at least one byte), so that a lenient reader puts one U+FFFD for it,
// as the WHATWG decoder does. Overlong forms, surrogates and values above
// U+10FFFF are ill-formed.
inline Step next_sequence(std::string_view bytes, std::size_t at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) return {1, true};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range; later ones are 80..BF
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t j = at + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        if (j >= bytes.size()) return {j - at, false};
        const auto b = static_cast<unsigned char>(bytes[j]);
        if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) return {j - at, false};
    }
    return {need + 1, true};
}

// The code point of a valid sequence that `next_sequence` measured.
inline char32_t code_point(std::string_view bytes, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (length == 1) return lead;
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    return cp;
}

inline bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Step step = next_sequence(bytes, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

// Each maximal ill-formed subpart becomes one U+FFFD.
inline std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Step step = next_sequence(bytes, i);
        if (step.valid)
            out.append(bytes.substr(i, step.length));
        else
            out.append(replacement);
        i += step.length;
    }
    return out;
}

// Appends `cp`, which must be a scalar value (no surrogate, at most U+10FFFF).
inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace mabrint::utf8
